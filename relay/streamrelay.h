#pragma once

#include "net/udpendpoint.h"
#include "outputs/output.h"
#include "relay/relayfigures.h"
#include "relay/serverlookup.h"
#include "subscription/streamsubscription.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class SnapshotBoard;

Q_DECLARE_LOGGING_CATEGORY(relayLog)

// The stream relayed to its outputs (serial lines) with nobody watching: subscribed at start (the
// first heartbeat at once, then one a second), every datagram from the server handed to each
// output, which writes it whole in its format, a line reopened every second while it is missing,
// one log line per event and a statistics line every minute. The subscription keeps running while
// the line is away and the server is silent, since both come back.
class StreamRelay : public QObject, private DirectTaker
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickInterval{1000};
    static constexpr std::chrono::seconds kSilenceLimit{5};
    static constexpr std::chrono::seconds kStatisticsInterval{60};
    // While the stream is silent, the server's name is looked up again this often.
    static constexpr std::chrono::seconds kLookupInterval{10};

    explicit StreamRelay(QObject *parent = nullptr);

    void setServer(const QString &host, qint32 port);
    // One more place for the stream, before start(); each datagram goes to every one, in order.
    void addOutput(std::unique_ptr<Output> output);
    // Off: frames only from the address given, none latched from another one.
    void setLatching(bool on);
    // The one local address to bind, a null address for every one.
    void setBindAddress(const QHostAddress &address);

    // Where the relay leaves its figures for the status endpoint, after every datagram and tick;
    // none by default.
    void setStatusBoard(SnapshotBoard *board);
    // No serial line at all: the stream is only recorded, so nothing is opened or retried.
    void setWithoutLine();

    void start();
    // The goodbye; the datagram on its way to the line finished (within its own time on the
    // line), what waits dropped, the line closed; the statistics; then stopped().
    void stop();

    QString lineName() const;
    // What the relay is doing, in one line for the service manager.
    QString status() const;

Q_SIGNALS:
    // The endpoint is open for the first time, and the line open or being retried.
    void ready();
    // Every tick, with status(), while anything is connected to it.
    void statusChanged(const QString &status);
    void stopped();
    // Every datagram taken from the server, as it goes to the line.
    void datagramTaken(const QByteArray &datagram);

private:
    // On the endpoint's reading thread: the datagram written to the one output at once, while
    // nothing about it needs the relay's own thread (see updateDirect()).
    Taken takeDirect(QByteArrayView datagram, const SenderKey &sender) override;
    bool wantsDirect() override;
    // What takeDirect() may assume, after each datagram the relay handled and each change.
    void updateDirect();
    // Since the last frame, handled here or directly.
    qint64 msSinceFrame() const;
    void tick();
    void noteHeartbeat();
    void handleDatagram(const QByteArray &datagram);
    void handleStreamError(UdpEndpoint::ErrorCode number, const QString &description);
    void handleOutputLog(QtMsgType type, const QString &text);
    void handleLatched(const QHostAddress &address);
    void handleServerMoved(const QHostAddress &from, const QHostAddress &to);
    void hintAtStranger();
    void hintAtEcho();
    // Datagrams that went to the line, for the status's rate.
    qint64 relayedSoFar() const;
    void logStatistics();
    void publishStatus();
    static RelaySnapshot::Output shown(const Output::Figures &figures);

    UdpEndpoint endpoint;
    StreamSubscription subscription{endpoint};
    std::vector<std::unique_ptr<Output>> outputs;
    // Outputs served last for the datagram at hand; kept to spare an allocation per datagram.
    std::vector<Output *> backlogged;
    ServerLookup lookup;
    QElapsedTimer sinceLookup;
    QTimer ticker;
    QTimer statisticsTimer;
    QString host;
    qint32 port = 0;
    bool subscribed = false;
    bool everOpened = false;
    bool framesSinceOpen = false;
    bool strangerHinted = false;
    bool echoHinted = false;
    QString lastStreamError;
    bool withoutLine = false;
    qint64 taken = 0;
    QElapsedTimer sinceFrame;
    bool silent = false;
    QElapsedTimer sinceStatistics;
    qint64 relayedAtTick = 0;
    qint64 tickRate = 0;
    // Per output, what the last statistics line counted.
    std::vector<Output::Figures> atStatistics;
    SnapshotBoard *statusBoard = nullptr;
    RelayFigures figures;
    QDateTime subscribedSince;
    QHostAddress latchedAddress;

    // A stream that nothing else wants each frame of (no recording, no status endpoint) may be
    // written to its outputs from the endpoint's reading thread.
    bool directAllowed = false;
    std::mutex directMutex;
    // Under directMutex: frames flow from a sender the relay itself took the last frame from.
    bool directSteady = false;
    SenderKey directSender;
    // Under directMutex, per output: datagrams handed to this thread for it and not shown yet;
    // while any waits, no later one is written to it from the reading thread.
    std::vector<int> waitingHere;
    // When the last frame was written directly, in nanoseconds of the steady clock.
    std::atomic<qint64> lastDirectFrame{0};
};
