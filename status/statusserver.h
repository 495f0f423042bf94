#pragma once

#include <QAbstractHttpServer>

class GuardedTcpServer;
class SnapshotBoard;

// The read-only endpoint: the page, its JSON, the metrics and the picture, each rendered from
// the latest snapshot on the board when asked. GET and HEAD only. Lives in the status thread.
class StatusServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    explicit StatusServer(const SnapshotBoard &board, QObject *parent = nullptr);

    // The port listened on, 0 when the address cannot be bound (errorString() says why).
    quint16 listenOn(const QHostAddress &address, quint16 port);
    QString errorString() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    const SnapshotBoard &board;
    GuardedTcpServer *tcpServer;
};
