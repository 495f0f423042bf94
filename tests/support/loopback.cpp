/*
 * Builds UDP sockets on separate loopback addresses, as Qt objects or plain descriptors. Both
 * server variants look for a port number usable on the program's address and the server's,
 * retrying up to 200 times.
 */
#include "tests/support/loopback.h"

#include <QUdpSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace Loopback {

QHostAddress programAddress()
{
    return QHostAddress(QStringLiteral("127.0.0.1"));
}

QHostAddress serverAddress()
{
    return QHostAddress(QStringLiteral("127.0.0.2"));
}

QHostAddress strangerAddress()
{
    return QHostAddress(QStringLiteral("127.0.0.3"));
}

std::unique_ptr<QUdpSocket> serverSocket(bool evenPort)
{
    for (int tries = 0; tries < 200; ++tries) {
        QUdpSocket local;
        if (!local.bind(programAddress(), 0, QAbstractSocket::DontShareAddress)
            || (evenPort && local.localPort() % 2 != 0))
            continue;
        auto server = std::make_unique<QUdpSocket>();
        if (server->bind(serverAddress(), local.localPort(), QAbstractSocket::DontShareAddress))
            return server;
    }
    return nullptr;
}

sockaddr_in socketAddress(const QHostAddress &address, quint16 port)
{
    sockaddr_in place{};
    place.sin_family = AF_INET;
    place.sin_port = htons(port);
    place.sin_addr.s_addr = htonl(address.toIPv4Address());
    return place;
}

int plainSocket(const QHostAddress &address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = socketAddress(address, port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int plainServerSocket(quint16 *port)
{
    for (int tries = 0; tries < 200; ++tries) {
        // The probe socket is already closed here, so the number is free but not reserved.
        const quint16 candidate = freePort();
        const int fd = plainSocket(serverAddress(), candidate);
        if (candidate != 0 && fd >= 0) {
            *port = candidate;
            return fd;
        }
    }
    return -1;
}

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(programAddress(), 0, QAbstractSocket::DontShareAddress);
    // Zero when the bind failed, since the probe then has no port.
    return probe.localPort();
}

} // namespace Loopback
