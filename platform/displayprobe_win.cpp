/*
 * Reports a display unconditionally, so callers need no platform test.
 */
#include "platform/displayprobe.h"

bool DisplayProbe::available()
{
    return true;
}
