#include "tests/support/loopback.h"

#include <QUdpSocket>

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

} // namespace Loopback
