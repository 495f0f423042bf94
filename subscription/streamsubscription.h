#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class UdpEndpoint;

// A subscription to a stream server on an endpoint: opened on the server's host and port (one
// number, remote and local), a heartbeat whenever the owner's tick asks for one while open, the
// goodbye when it ends, and every datagram from the server handed on whole. Only the server's
// datagrams get here: the endpoint drops the others and reads in bounded batches.
class StreamSubscription : public QObject
{
    Q_OBJECT

public:
    explicit StreamSubscription(UdpEndpoint &endpoint, QObject *parent = nullptr);

    // Closes the endpoint and opens it again on the server; sends nothing. A failure comes later
    // through the endpoint's Error.
    void open(const QString &host, qint32 port);
    // The heartbeat when the endpoint is open; false (and nothing sent) otherwise.
    bool heartbeat();
    // The goodbye when the endpoint is open, then closed in any case; whether it said goodbye.
    bool close();
    bool isOpen() const;

Q_SIGNALS:
    void datagramArrived(const QByteArray &datagram);
    // After the datagrams that were waiting together: the moment to do what may wait for all of
    // them, such as drawing.
    void batchEnded();

private:
    UdpEndpoint &endpoint;
};
