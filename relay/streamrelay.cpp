/*
 * Carries datagrams from a UDP subscription to a serial line and keeps both ends going from one
 * timer. A datagram passes from the endpoint through the subscription's signal to handleDatagram,
 * which writes it to the device at once. A fault on either side is only noted and logged; the next
 * tick does the reopening. The server and the line are set before start, which opens both. The
 * members subscribed, silent and line remember what was last reported, so a lasting condition
 * gives one log line, not one per tick.
 */
#include "relay/streamrelay.h"

#include <QCoreApplication>

Q_LOGGING_CATEGORY(relayLog, "vexilo.relay", QtInfoMsg)

StreamRelay::StreamRelay(QObject *parent)
    : QObject(parent)
{
    ticker.setInterval(kTickInterval);
    statisticsTimer.setInterval(kStatisticsInterval);
    connect(&ticker, &QTimer::timeout, this, &StreamRelay::tick);
    connect(&statisticsTimer, &QTimer::timeout, this, &StreamRelay::logStatistics);
    connect(
        &subscription, &StreamSubscription::datagramArrived, this, &StreamRelay::handleDatagram);
    // The first heartbeat goes out as soon as the endpoint can send: at once for an address,
    // after the lookup for a name.
    connect(&endpoint, &UdpEndpoint::opened, this, &StreamRelay::noteHeartbeat);
    connect(&endpoint, &UdpEndpoint::Error, this, &StreamRelay::handleStreamError);
    connect(&device, &SerialDevice::lineLost, this, &StreamRelay::handleLineLost);
}

void StreamRelay::setServer(const QString &serverHost, qint32 serverPort)
{
    host = serverHost;
    port = serverPort;
}

bool StreamRelay::setLine(const QString &path, qint16 number, const QString &settings)
{
    if (path.isEmpty()) {
        // Number and settings can each be refused, and the number is set first, so the old one is
        // kept to be put back when the settings fail.
        const qint16 before = device.CommPort();
        if (!device.setCommPort(number))
            return false;
        if (!device.setSettings(settings)) {
            device.setCommPort(before);
            return false;
        }
        device.setDevicePath(QString());
        return true;
    }
    // Settings go first here because only they can be refused; the path is still untouched when
    // this returns false.
    if (!device.setSettings(settings))
        return false;
    device.setDevicePath(path);
    return true;
}

QString StreamRelay::lineName() const
{
    return device.devicePath(device.CommPort());
}

void StreamRelay::start()
{
    sinceStatistics.start();
    openLine();
    subscription.open(host, port);
    ticker.start();
    statisticsTimer.start();
}

void StreamRelay::stop()
{
    // The timers stop first, so no later tick reopens the stream or the line closed below.
    ticker.stop();
    statisticsTimer.stop();
    if (subscription.close())
        qCInfo(relayLog).noquote() << "goodbye sent to" << host;
    if (device.PortOpen())
        device.setPortOpen(false);
    // Logged after the line is closed, so that a datagram finished during the close can still be
    // counted.
    logStatistics();
    Q_EMIT stopped();
}

void StreamRelay::tick()
{
    // A name still being looked up is left alone: open() begins by closing the endpoint, so
    // calling it every second would disturb a lookup that takes longer than that.
    if (subscription.isOpen())
        noteHeartbeat();
    else if (endpoint.State() != UdpEndpoint::StateCode::ResolvingHost)
        subscription.open(host, port);

    if (!device.PortOpen())
        openLine();

    // The division drops the fraction: 4999 ms gives 4 and passes, 5000 ms gives 5 and reaches the
    // limit.
    const qint64 silentSeconds = sinceFrame.elapsed() / 1000;
    if (subscribed && !silent && silentSeconds >= kSilenceLimit.count()) {
        silent = true;
        qCInfo(relayLog).noquote() << QStringLiteral("no frames for %1 s").arg(silentSeconds);
    }
}

void StreamRelay::noteHeartbeat()
{
    subscription.heartbeat();
    qCDebug(relayLog) << "heartbeat";
    // Later heartbeats end here. A stream error clears the flag, so the part below runs again once
    // the stream is back.
    if (subscribed)
        return;
    subscribed = true;
    // With the old text forgotten, the same fault is logged again if it returns after a working
    // spell.
    lastStreamError.clear();
    // Silence is counted from the subscription, so a server that never sends a frame is reported
    // too.
    sinceFrame.start();
    silent = false;
    qCInfo(relayLog).noquote() << QStringLiteral("subscribed to %1 port %2 from %3")
                                      .arg(endpoint.serverAddress().toString())
                                      .arg(port)
                                      .arg(endpoint.localAddress().toString());
}

void StreamRelay::openLine()
{
    if (device.setPortOpen(true)) {
        // The wording depends on the state before this success: Unopened gives "opened", while
        // Away, after a failed try or a loss, gives "back".
        qCInfo(relayLog).noquote()
            << (line == LineState::Unopened ? "serial line opened:" : "serial line back:")
            << lineName() << device.Settings();
        line = LineState::Open;
        return;
    }
    // Logged once; the tick tries again every second until the device is there.
    if (line != LineState::Away)
        qCWarning(relayLog).noquote()
            << QStringLiteral("serial line %1 cannot be opened: %2; trying again every second")
                   .arg(lineName(), device.errorString());
    line = LineState::Away;
}

void StreamRelay::handleLineLost()
{
    // Marked Away here, so the failed retries in openLine add no second warning.
    line = LineState::Away;
    qCWarning(relayLog).noquote() << QStringLiteral(
        "serial line lost: %1: %2; trying again every second")
                                         .arg(lineName(), device.errorString());
}

void StreamRelay::handleDatagram(const QByteArray &datagram)
{
    // The line first: the bookkeeping can wait until the bytes are on their way.
    if (!device.PortOpen()) {
        // These datagrams are counted and dropped; none is kept for when the line returns.
        ++lineAway;
    } else {
        const qint64 droppedBefore = device.droppedDatagrams();
        device.setOutput(datagram);
        if (device.droppedDatagrams() != droppedBefore)
            qCDebug(relayLog) << device.droppedDatagrams() - droppedBefore
                              << "older datagrams dropped at the line for a newer one";
    }
    // Restarted even while the line is away, since silence concerns the server alone.
    sinceFrame.start();
    if (silent) {
        silent = false;
        qCInfo(relayLog) << "frames again";
    }
}

void StreamRelay::handleStreamError(UdpEndpoint::ErrorCode, const QString &description)
{
    // Leaves the endpoint closed, which is what makes a later tick open it again.
    subscription.close();
    subscribed = false;
    // A lasting fault (a port held by another program, a name that does not resolve) is logged
    // once, not every second the tick tries again.
    if (description != lastStreamError)
        qCWarning(relayLog).noquote() << "stream:" << description << "; trying again every second";
    lastStreamError = description;
}

void StreamRelay::logStatistics()
{
    // Time really elapsed, not the nominal minute, because stop() also logs, at whatever moment it
    // comes.
    const double seconds = double(sinceStatistics.restart()) / 1000.0;
    // Only what reached the line whole counts as relayed.
    const qint64 relayed = device.writtenDatagrams();
    // Only the rate covers the time since the last statistics: a total that went from 15000 to
    // 18000 in 60 s gives 50.0. Zero elapsed time gives 0.0 instead of a division by zero.
    const double rate = seconds > 0 ? double(relayed - relayedAtStatistics) / seconds : 0.0;
    relayedAtStatistics = relayed;
    qCInfo(relayLog).noquote() << QStringLiteral(
        "relayed %1 frames, %2 bytes; dropped at the line %3, while the line "
        "was away %4; from strangers ignored %5; %6 frames/s")
                                      .arg(relayed)
                                      .arg(device.writtenBytes())
                                      .arg(device.droppedDatagrams())
                                      .arg(lineAway)
                                      .arg(endpoint.foreignDatagrams())
                                      .arg(rate, 0, 'f', 1);
}
