#pragma once

#include <QByteArrayView>
#include <QtGlobal>

class QHostAddress;

// Decides whose datagrams an endpoint delivers; the endpoint itself drops only its own. Asked on
// the endpoint's thread, for every datagram read while it is open.
class SenderFilter
{
public:
    virtual ~SenderFilter() = default;

    // At every Connect and Close: whatever was learnt about the last server is forgotten.
    virtual void restart() = 0;
    // The local port is bound and the server's datagrams may come.
    virtual void serverOpened(const QHostAddress &server, quint16 serverPort) = 0;
    virtual bool accepts(const QHostAddress &sender, quint16 senderPort, QByteArrayView datagram)
        = 0;
};
