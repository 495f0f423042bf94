/*
 * Packs a sender's address and port into a plain comparable key, and rebuilds the address from it.
 */
#include "net/directtaker.h"

#include <QHostAddress>

#include <algorithm>

SenderKey SenderKey::of(const QHostAddress &address, quint16 port)
{
    SenderKey key;
    key.port = port;
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        // Highest byte first: 0x0A000002 becomes 10, 0, 0, 2; the other twelve bytes stay zero, so
        // equal senders compare equal.
        key.address[0] = quint8(ipv4 >> 24);
        key.address[1] = quint8(ipv4 >> 16);
        key.address[2] = quint8(ipv4 >> 8);
        key.address[3] = quint8(ipv4);
        return key;
    }
    key.ipv6 = true;
    const Q_IPV6ADDR ipv6 = address.toIPv6Address();
    std::copy(std::begin(ipv6.c), std::end(ipv6.c), key.address.begin());
    return key;
}

QHostAddress SenderKey::hostAddress() const
{
    if (!ipv6)
        return QHostAddress(quint32(address[0]) << 24 | quint32(address[1]) << 16
            | quint32(address[2]) << 8 | quint32(address[3]));
    // Reads all sixteen bytes as IPv6, so IPv4 keys must have returned above.
    return QHostAddress(address.data());
}
