#include "status/clientguard.h"

#include <QTcpSocket>

ClientGuard::ClientGuard(QTcpSocket *guarded)
    : QObject(guarded)
    , socket(guarded)
{
    deadline.setSingleShot(true);
    deadline.setInterval(kRequestTime);
    connect(&deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    connect(socket, &QTcpSocket::readyRead, this, &ClientGuard::handleReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &ClientGuard::handleBytesWritten);
    deadline.start();
}

void ClientGuard::handleReadyRead()
{
    // The server reads everything at each readyRead, so what is there now is new.
    received += socket->bytesAvailable();
    if (received <= kMaxRequestBytes)
        return;
    // The server reads next, from the same signal: it finds nothing, and the socket closes once
    // that read is over (closed now, the read would complain of a closed device).
    socket->skip(socket->bytesAvailable());
    QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
}

void ClientGuard::handleBytesWritten()
{
    if (socket->bytesToWrite() > 0)
        return;
    // A kept-alive connection gets the same time for its next request, and no longer when idle.
    received = 0;
    deadline.start();
}
