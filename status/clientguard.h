#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QTcpSocket;

// Drops a client whose request grows beyond kMaxRequestBytes or takes longer than kRequestTime:
// it watches the socket's bytes before the HTTP server reads them, and starts over when a
// response has gone out whole. Lives as the socket's child.
class ClientGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxRequestBytes = 8192;
    static constexpr std::chrono::milliseconds kRequestTime{5000};

    // Must be made before the HTTP server connects to the socket, so it sees each read first.
    explicit ClientGuard(QTcpSocket *socket);

private:
    void handleReadyRead();
    void handleBytesWritten();

    QTcpSocket *socket;
    QTimer deadline;
    qint64 received = 0;
};
