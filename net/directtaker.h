#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>

class QHostAddress;

// A datagram's sender as the system reports it, compared without making an address object: an
// IPv4 address mapped into IPv6 counts as the IPv4 one.
struct SenderKey
{
    std::array<quint8, 16> address{};
    quint16 port = 0;
    bool ipv6 = false;

    static SenderKey of(const QHostAddress &address, quint16 port);
    QHostAddress hostAddress() const;
    friend bool operator==(const SenderKey &a, const SenderKey &b)
    {
        return a.port == b.port && a.ipv6 == b.ipv6 && a.address == b.address;
    }
};

// Takes an endpoint's datagrams on a thread that reads its socket, where that can be done
// without the program's event loop; what it declines goes the usual way, in order, through the
// endpoint's DataArrival.
class DirectTaker
{
public:
    virtual ~DirectTaker() = default;
    // What takeDirect() did: the whole datagram, or a part of it that the taker marks for the
    // event loop, which is then given the datagram with that mark; a mark of 0 means nothing was
    // done, and the reading goes back to the event loop.
    struct Taken
    {
        bool whole = false;
        quint64 mark = 0;
    };
    // On the reading thread.
    virtual Taken takeDirect(QByteArrayView datagram, const SenderKey &sender) = 0;
    // On the endpoint's thread, as a datagram waits to be read: whether it may be offered on the
    // reading thread again.
    virtual bool wantsDirect() = 0;
};
