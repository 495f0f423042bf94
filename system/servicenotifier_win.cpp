#include "system/servicenotifier.h"

// Windows has no service manager listening on a socket: the notifier stays inactive.
bool ServiceNotifier::openSocket()
{
    return false;
}

void ServiceNotifier::closeSocket() { }

bool ServiceNotifier::send(const QByteArray &message)
{
    Q_UNUSED(message);
    return false;
}
