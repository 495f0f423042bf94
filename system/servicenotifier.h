#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// Tells the service manager how the program is doing, over the datagram socket that
// NOTIFY_SOCKET names: readiness, a one-line status and, when WATCHDOG_USEC asks for it, a
// watchdog ping from the event loop at half the interval, so a hung loop is noticed. Without
// NOTIFY_SOCKET nothing is sent.
class ServiceNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ServiceNotifier(QObject *parent = nullptr);
    ~ServiceNotifier() override;

    bool isActive() const;
    // Zero when no watchdog is asked for, or when it is meant for another process.
    std::chrono::microseconds watchdogInterval() const;

    // READY=1 with the status; sent once.
    void notifyReady(const QString &status);
    // Sent only when it differs from the last status sent.
    void setStatus(const QString &status);
    void notifyStopping();

private:
    // The system's part: the socket NOTIFY_SOCKET names, where the system has a service manager.
    bool openSocket();
    void closeSocket();
    bool send(const QByteArray &message);
    void sendWatchdog();

    int socketFd = -1;
    QByteArray address;
    std::chrono::microseconds watchdog{0};
    QTimer watchdogTimer;
    QString lastStatus;
    bool ready = false;
};
