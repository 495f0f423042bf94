#pragma once

#include "net/udpendpoint.h"

#include <QString>

// The endpoint on a server's host and port, one number remote and local, as a subscription opens
// it.
inline void openEndpoint(UdpEndpoint &endpoint, const QString &host, qint32 port)
{
    endpoint.setRemoteHost(host);
    endpoint.setRemotePort(port);
    endpoint.setLocalPort(port);
    endpoint.Connect();
}
