#pragma once

#include <QHostAddress>
#include <QString>
#include <QThread>

class SnapshotBoard;
class StatusServer;

// The status endpoint in a thread of its own, so no client ever holds up a datagram: the relay
// only publishes snapshots to the board, the thread renders them.
class StatusService
{
public:
    explicit StatusService(const SnapshotBoard &board);
    ~StatusService();
    StatusService(const StatusService &) = delete;
    StatusService &operator=(const StatusService &) = delete;

    // Listening once this returns: the port bound (the free one chosen for 0), or 0 with
    // errorString() saying why.
    quint16 start(const QHostAddress &address, quint16 port);
    QString errorString() const;

private:
    const SnapshotBoard &board;
    QThread thread;
    StatusServer *server = nullptr;
    QString error;
};
