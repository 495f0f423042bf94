#include "status/statusservice.h"

#include "status/statusserver.h"

StatusService::StatusService(const SnapshotBoard &snapshots)
    : board(snapshots)
{
    thread.setObjectName(QStringLiteral("status"));
}

StatusService::~StatusService()
{
    if (server)
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

quint16 StatusService::start(const QHostAddress &address, quint16 port)
{
    thread.start();
    server = new StatusServer(board);
    server->moveToThread(&thread);
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        server,
        [this, &bound, &address, port] {
            bound = server->listenOn(address, port);
            if (bound == 0)
                error = server->errorString();
        },
        Qt::BlockingQueuedConnection);
    return bound;
}

QString StatusService::errorString() const
{
    return error;
}
