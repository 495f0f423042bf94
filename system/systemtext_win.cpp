/*
 * Returns fixed Windows wording; %APPDATA% is shown by name, not expanded, and the doubled
 * backslash prints as one.
 */
#include "system/systemtext.h"

QString SystemText::stopRequests()
{
    return QStringLiteral("Ctrl+C, Ctrl+Break or closing the console");
}

QString SystemText::builtInPortName()
{
    return QStringLiteral("COMn");
}

QString SystemText::settingsHome()
{
    return QStringLiteral("%APPDATA%\\Vexilo when that folder cannot be written");
}
