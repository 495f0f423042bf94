#pragma once

#include "line/serialdevice.h"
#include "net/udpendpoint.h"
#include "relay/relayfigures.h"
#include "relay/serverlookup.h"
#include "subscription/streamsubscription.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class SnapshotBoard;

Q_DECLARE_LOGGING_CATEGORY(relayLog)

// The stream relayed to a serial line with nobody watching: subscribed at start (the first
// heartbeat at once, then one a second), every datagram from the server written whole to the
// line, the line reopened every second while it is missing, one log line per event and a
// statistics line every minute. The subscription keeps running while the line is away and the
// server is silent, since both come back.
class StreamRelay : public QObject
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
    // The line by its path, or by the window's port number when the path is empty; false (and
    // nothing changed) when the number or the settings are refused.
    bool setLine(const QString &path, qint16 number, const QString &settings);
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
    // Every tick, with status().
    void statusChanged(const QString &status);
    void stopped();
    // Every datagram taken from the server, as it goes to the line.
    void datagramTaken(const QByteArray &datagram);

private:
    enum class LineState { Unopened, Open, Away };

    void tick();
    void noteHeartbeat();
    void openLine();
    void handleDatagram(const QByteArray &datagram);
    void handleStreamError(UdpEndpoint::ErrorCode number, const QString &description);
    void handleLineLost();
    void handleLatched(const QHostAddress &address);
    void handleServerMoved(const QHostAddress &from, const QHostAddress &to);
    void hintAtStranger();
    void hintAtEcho();
    // Datagrams that went to the line, for the status's rate.
    qint64 relayedSoFar() const;
    void logStatistics();
    void publishStatus();
    RelaySnapshot::Output lineFigures() const;

    UdpEndpoint endpoint;
    StreamSubscription subscription{endpoint};
    SerialDevice device;
    ServerLookup lookup;
    QElapsedTimer sinceLookup;
    QTimer ticker;
    QTimer statisticsTimer;
    QString host;
    qint32 port = 0;
    bool subscribed = false;
    bool everOpened = false;
    bool lineWasOpen = false;
    bool framesSinceOpen = false;
    bool strangerHinted = false;
    bool echoHinted = false;
    QString lastStreamError;
    LineState line = LineState::Unopened;
    bool withoutLine = false;
    qint64 taken = 0;
    QElapsedTimer sinceFrame;
    bool silent = false;
    QElapsedTimer sinceStatistics;
    qint64 lineAway = 0;
    qint64 relayedAtStatistics = 0;
    qint64 relayedAtTick = 0;
    qint64 tickRate = 0;
    qint64 droppedAtStatistics = 0;
    qint64 lineAwayAtStatistics = 0;
    SnapshotBoard *statusBoard = nullptr;
    RelayFigures figures;
    // What the status shows that changes only with the line's settings.
    RelaySnapshot::Output lineShown;
    QDateTime subscribedSince;
    QHostAddress latchedAddress;
};
