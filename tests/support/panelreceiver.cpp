/*
 * Binds to a port the system picks, then records datagrams as the event loop reports them.
 */
#include "tests/support/panelreceiver.h"

#include <QHostAddress>

PanelReceiver::PanelReceiver(const QString &address)
{
    bound = socket.bind(QHostAddress(address), 0);
    clock.start();
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
        // One signal can stand for several datagrams, so the queue is emptied each time.
        while (socket.hasPendingDatagrams()) {
            QByteArray datagram(socket.pendingDatagramSize(), '\0');
            socket.readDatagram(datagram.data(), datagram.size());
            datagrams.append(datagram);
            arrivals.append(clock.elapsed());
        }
    });
}
