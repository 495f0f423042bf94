#pragma once

#include "net/senderfilter.h"

#include <QHostAddress>

#include <functional>

// Whose datagrams are the server's: those from the server's address (any port: some servers send
// from another port than the one they listen on) and, once latched, from its second address: a
// server with several addresses may answer from another one than the address typed. Until the
// first datagram has been taken after the endpoint opened, a frame that comes from the server's
// port number at another address latches that address until the next Connect or Close, unless
// latching is switched off. Everything else is counted and dropped.
class ServerSenders : public SenderFilter
{
public:
    struct Sender
    {
        QHostAddress address;
        quint16 port = 0;
    };
    using Latched = std::function<void(const QHostAddress &address)>;

    // Told of every address taken as the server's second one.
    explicit ServerSenders(Latched latched = {});

    // On by default; off, only the server's own address is ever accepted. Takes effect at the
    // next Connect.
    void setLatching(bool on);
    // Datagrams dropped because they came from neither of the server's addresses.
    qint64 foreignDatagrams() const { return foreign; }
    // The first stranger since Connect whose datagram was a frame: a null address until then.
    Sender firstStranger() const { return stranger; }

    void restart() override;
    void serverOpened(const QHostAddress &server, quint16 serverPort) override;
    bool accepts(const QHostAddress &sender, quint16 senderPort, QByteArrayView datagram) override;

private:
    Latched notifyLatched;
    QHostAddress server;
    quint16 serverPort = 0;
    // The server's second address, learnt from its first frame; null until then.
    QHostAddress latched;
    bool anyDelivered = false;
    bool latching = true;
    bool latchingNow = true;
    Sender stranger;
    qint64 foreign = 0;
};
