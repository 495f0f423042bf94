#pragma once

#include <QList>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <optional>
#include <utility>

class QUdpSocket;

// The relay program as a service manager runs it: no display and no platform plugin named, its
// log (standard error) kept, stopped by a signal, killed if a test leaves it running.
class RelayProgram
{
public:
    explicit RelayProgram(QString program)
        : program(std::move(program))
    { }
    RelayProgram(const RelayProgram &) = delete;
    RelayProgram &operator=(const RelayProgram &) = delete;
    ~RelayProgram();

    // The program (or another, a copy of it elsewhere); configHome, when given, as
    // XDG_CONFIG_HOME.
    void start(const QStringList &arguments, const QString &other = QString(),
        const QString &configHome = QString());
    QString log();
    // Whether a log line holding text, or matching the pattern, has come within the wait.
    bool waitForLog(const QString &text, std::chrono::milliseconds wait = std::chrono::seconds(5));
    bool waitForLog(const QRegularExpression &pattern,
        std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Sends the signal and returns the exit code, -1 when it did not exit normally in time.
    int stop(int signalNumber = SIGTERM);

    QProcess process;
    QString logged;
    // Set before start, as a service manager would.
    QList<std::pair<QString, QString>> extraEnvironment;
    // A program that sets up the relay's surroundings and then becomes the relay (exec), so the
    // process is the relay's; the relay's path and arguments follow its own.
    QStringList wrapper;

private:
    template <typename Found> bool waitUntil(Found found, std::chrono::milliseconds wait);

    QString program;
};

// The first heartbeat that reaches the stream server's socket within the wait: its sender is the
// relay's address for the stream.
std::optional<QNetworkDatagram> awaitHeartbeat(QUdpSocket &server, std::chrono::milliseconds wait);
