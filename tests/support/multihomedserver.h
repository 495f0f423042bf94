#pragma once

#include <QHostAddress>
#include <QUdpSocket>

#include <array>
#include <memory>

// A stream server's host with three addresses, 127.0.0.2 to 127.0.0.4, each holding the same port
// number (free on the program's 127.0.0.1 as well), and 127.0.0.2 to 127.0.0.4 also each holding
// a second, ephemeral port. The 127/8 addresses stand in for a host with several addresses.
class MultiHomedServer
{
public:
    static constexpr int kFirstHost = 2;
    static constexpr int kLastHost = 4;

    MultiHomedServer()
    {
        for (int tries = 0; tries < 200 && !onPort[kFirstHost]; ++tries) {
            QUdpSocket local;
            if (!local.bind(address(1), 0, QAbstractSocket::DontShareAddress))
                continue;
            bool all = true;
            for (int host = kFirstHost; host <= kLastHost && all; ++host) {
                onPort[host] = std::make_unique<QUdpSocket>();
                all = onPort[host]->bind(
                    address(host), local.localPort(), QAbstractSocket::DontShareAddress);
            }
            if (!all)
                onPort = {};
        }
        for (int host = kFirstHost; host <= kLastHost; ++host) {
            onOtherPort[host] = std::make_unique<QUdpSocket>();
            if (!onOtherPort[host]->bind(address(host), 0, QAbstractSocket::DontShareAddress))
                onOtherPort[host].reset();
        }
    }

    // 127.0.0.<host>.
    static QHostAddress address(int host)
    {
        return QHostAddress(QStringLiteral("127.0.0.%1").arg(host));
    }

    bool isValid() const
    {
        for (int host = kFirstHost; host <= kLastHost; ++host) {
            if (!onPort[host] || !onOtherPort[host])
                return false;
        }
        return true;
    }
    quint16 port() const { return onPort[kFirstHost]->localPort(); }
    // The socket of 127.0.0.<host> on the shared port number, or on its ephemeral port.
    QUdpSocket &socket(int host, bool sharedPort) const
    {
        return sharedPort ? *onPort[host] : *onOtherPort[host];
    }

private:
    std::array<std::unique_ptr<QUdpSocket>, kLastHost + 1> onPort;
    std::array<std::unique_ptr<QUdpSocket>, kLastHost + 1> onOtherPort;
};

// A port number that nothing on this machine holds on any IPv4 address; 0 when none was found.
inline quint16 portFreeEverywhere()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress))
        return 0;
    return probe.localPort();
}
