#pragma once

#include <QTcpServer>

// The listening socket under the HTTP server: at most kMaxClients connections at once (one more
// is closed at once), each under a ClientGuard.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int kMaxClients = 16;

    explicit GuardedTcpServer(QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int clients = 0;
};
