#pragma once

#include "subscription/serversenders.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class UdpEndpoint;

// A subscription to a stream server on an endpoint: opened on the server's host and port (one
// number, remote and local), a heartbeat whenever the owner's tick asks for one while open, the
// goodbye when it ends, and every datagram from the server handed on whole. Which senders are the
// server is decided here (ServerSenders, asked by the endpoint for every datagram); only the
// server's datagrams get through, read in the endpoint's bounded batches.
class StreamSubscription : public QObject
{
    Q_OBJECT

public:
    explicit StreamSubscription(UdpEndpoint &endpoint, QObject *parent = nullptr);
    ~StreamSubscription() override;

    // Closes the endpoint and opens it again on the server; sends nothing. A failure comes later
    // through the endpoint's Error.
    void open(const QString &host, qint32 port);
    // The heartbeat when the endpoint is open; false (and nothing sent) otherwise.
    bool heartbeat();
    // The goodbye when the endpoint is open, then closed in any case; whether it said goodbye.
    bool close();
    bool isOpen() const;

    // On by default; off, only the server's own address is ever accepted. Takes effect at the
    // next Connect.
    void setLatching(bool on);
    // Datagrams dropped because they came from neither of the server's addresses.
    qint64 foreignDatagrams() const;
    // The first stranger since Connect whose datagram was a frame: a null address until then.
    ServerSenders::Sender firstStranger() const;

Q_SIGNALS:
    void datagramArrived(const QByteArray &datagram);
    // After the datagrams that were waiting together: the moment to do what may wait for all of
    // them, such as drawing.
    void batchEnded();
    // An address taken as the server's second one.
    void addressLatched(const QHostAddress &address);

private:
    UdpEndpoint &endpoint;
    ServerSenders senders{[this](const QHostAddress &address) { Q_EMIT addressLatched(address); }};
};
