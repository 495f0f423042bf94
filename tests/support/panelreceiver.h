#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QUdpSocket>

// A network panel's controller on a loopback address: every datagram it got, and when.
class PanelReceiver
{
public:
    explicit PanelReceiver(const QString &address = QStringLiteral("127.0.0.2"));

    bool isBound() const { return bound; }
    quint16 port() const { return socket.localPort(); }

    QList<QByteArray> datagrams;
    // Milliseconds since the receiver was made, one per datagram.
    QList<qint64> arrivals;

private:
    QUdpSocket socket;
    QElapsedTimer clock;
    bool bound = false;
};
