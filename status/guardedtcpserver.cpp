/*
 * Takes in a new connection, or drops it over the limit, before the HTTP server sees it.
 */
#include "status/guardedtcpserver.h"

#include "status/clientguard.h"

#include <QTcpSocket>

GuardedTcpServer::GuardedTcpServer(QObject *parent)
    : QTcpServer(parent)
{ }

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (clients >= kMaxClients) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++clients;
    // Connected only after the limit check, so a refused socket never lowers the count.
    connect(socket, &QObject::destroyed, this, [this] { --clients; });
    new ClientGuard(socket);
    addPendingConnection(socket);
}
