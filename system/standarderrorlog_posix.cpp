/*
 * Leaves Qt's message handler in place and reports that none was installed.
 */
#include "system/standarderrorlog.h"

bool StandardErrorLog::install()
{
    return false;
}
