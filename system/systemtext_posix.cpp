/*
 * Returns fixed POSIX wording; the environment variable is shown by name, not looked up.
 */
#include "system/systemtext.h"

QString SystemText::stopRequests()
{
    return QStringLiteral("SIGINT (Ctrl+C), SIGTERM or SIGHUP");
}

QString SystemText::builtInPortName()
{
    return QStringLiteral("/dev/ttyS<n-1>");
}

QString SystemText::settingsHome()
{
    return QStringLiteral("$XDG_CONFIG_HOME/vexilo for an installed copy");
}
