#include "relay/streamrelay.h"

#include "status/snapshotboard.h"
#include "system/logtext.h"

#include <QCoreApplication>

Q_LOGGING_CATEGORY(relayLog, "vexilo.relay", QtInfoMsg)

namespace {

// 127.0.0.2:23231, or [::1]:23231.
QString hostAndPort(const QHostAddress &address, quint16 port)
{
    const QString text = address.toString();
    return (address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + text + u']' : text) + u':'
        + QString::number(port);
}

// The endpoint's texts name the host as given; quoted here, so that a host with a line end or an
// escape sequence in it leaves the line one line.
QString withHostQuoted(QString description, const QString &host)
{
    if (!host.isEmpty())
        description.replace(host, LogText::quoted(host));
    return description;
}

} // namespace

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
    connect(&endpoint, &UdpEndpoint::addressLatched, this, &StreamRelay::handleLatched);
    connect(&lookup, &ServerLookup::moved, this, &StreamRelay::handleServerMoved);
}

void StreamRelay::setServer(const QString &serverHost, qint32 serverPort)
{
    host = serverHost;
    port = serverPort;
    lookup.setHost(serverHost);
}

void StreamRelay::setLatching(bool on)
{
    endpoint.setLatching(on);
}

void StreamRelay::setBindAddress(const QHostAddress &address)
{
    endpoint.setBindAddress(address);
}

bool StreamRelay::setLine(const QString &path, qint16 number, const QString &settings)
{
    if (path.isEmpty()) {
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
    if (!device.setSettings(settings))
        return false;
    device.setDevicePath(path);
    return true;
}

QString StreamRelay::lineName() const
{
    return device.devicePath(device.CommPort());
}

void StreamRelay::setStatusBoard(SnapshotBoard *board)
{
    statusBoard = board;
}

void StreamRelay::setWithoutLine()
{
    withoutLine = true;
}

void StreamRelay::start()
{
    // The device's settings "57600,n,8,1" as the command line gives them: speed and 8n1.
    const QStringList settings = device.Settings().split(u',');
    lineShown.name = lineName();
    lineShown.kind = QStringLiteral("serial");
    lineShown.format = QStringLiteral("raw");
    lineShown.speed = settings.value(0).toLongLong();
    lineShown.framing = settings.value(2) + settings.value(1) + settings.value(3);
    publishStatus();
    sinceStatistics.start();
    sinceLookup.start();
    if (!withoutLine)
        openLine();
    subscription.open(host, port);
    ticker.start();
    statisticsTimer.start();
}

void StreamRelay::stop()
{
    ticker.stop();
    statisticsTimer.stop();
    lookup.cancel();
    if (subscription.close())
        qCInfo(relayLog).noquote() << "goodbye sent to" << LogText::quoted(host);
    if (device.PortOpen())
        device.setPortOpen(false);
    logStatistics();
    Q_EMIT stopped();
}

void StreamRelay::tick()
{
    if (subscription.isOpen())
        noteHeartbeat();
    else if (endpoint.State() != UdpEndpoint::StateCode::ResolvingHost)
        subscription.open(host, port);

    if (!withoutLine && !device.PortOpen())
        openLine();

    const qint64 silentSeconds = sinceFrame.elapsed() / 1000;
    if (subscribed && !silent && silentSeconds >= kSilenceLimit.count()) {
        silent = true;
        qCInfo(relayLog).noquote() << QStringLiteral("no frames for %1 s").arg(silentSeconds);
    }
    if (subscribed && silent && sinceLookup.hasExpired(qint64(kLookupInterval.count()) * 1000)) {
        sinceLookup.start();
        lookup.lookUp(endpoint.serverAddress());
    }
    if (!framesSinceOpen)
        hintAtStranger();
    hintAtEcho();

    tickRate = relayedSoFar() - relayedAtTick;
    relayedAtTick = relayedSoFar();
    figures.tick();
    publishStatus();
    Q_EMIT statusChanged(status());
}

qint64 StreamRelay::relayedSoFar() const
{
    if (withoutLine)
        return taken;
    return device.writtenDatagrams();
}

QString StreamRelay::status() const
{
    if (line != LineState::Open && !withoutLine)
        return lineWasOpen
            ? QStringLiteral("line lost, reopening")
            : QStringLiteral("line %1 cannot be opened, retrying").arg(LogText::quoted(lineName()));
    if (!subscribed)
        return lastStreamError.isEmpty()
            ? QStringLiteral("looking up %1").arg(LogText::quoted(host))
            : QStringLiteral("stream: %1; trying again").arg(withHostQuoted(lastStreamError, host));
    if (!framesSinceOpen)
        return QStringLiteral("heartbeats to %1, no frames yet")
            .arg(hostAndPort(endpoint.serverAddress(), quint16(port)));
    if (silent)
        return QStringLiteral("no frames for %1 s").arg(sinceFrame.elapsed() / 1000);
    if (withoutLine)
        return QStringLiteral("recording %1 frames/s").arg(tickRate);
    return QStringLiteral("relaying %1 frames/s to %2")
        .arg(tickRate)
        .arg(LogText::quoted(lineName()));
}

void StreamRelay::noteHeartbeat()
{
    subscription.heartbeat();
    qCDebug(relayLog) << "heartbeat";
    if (subscribed)
        return;
    subscribed = true;
    subscribedSince = QDateTime::currentDateTimeUtc();
    framesSinceOpen = false;
    lastStreamError.clear();
    sinceFrame.start();
    silent = false;
    const QHostAddress local = endpoint.localAddress();
    const bool everywhere = local == QHostAddress::AnyIPv4 || local == QHostAddress::AnyIPv6
        || local == QHostAddress::Any;
    qCInfo(relayLog).noquote() << QStringLiteral("heartbeats to %1 from %2")
                                      .arg(hostAndPort(endpoint.serverAddress(), quint16(port)),
                                          everywhere ? QStringLiteral("port %1").arg(port)
                                                     : hostAndPort(local, quint16(port)));
    if (!everOpened) {
        everOpened = true;
        Q_EMIT ready();
    }
}

void StreamRelay::openLine()
{
    if (device.setPortOpen(true)) {
        qCInfo(relayLog).noquote()
            << (line == LineState::Unopened ? "serial line opened:" : "serial line back:")
            << LogText::quoted(lineName()) << device.Settings();
        line = LineState::Open;
        lineWasOpen = true;
        return;
    }
    // Logged once; the tick tries again every second until the device is there.
    if (line != LineState::Away)
        qCWarning(relayLog).noquote()
            << QStringLiteral("serial line %1 cannot be opened: %2; trying again every second")
                   .arg(LogText::quoted(lineName()), device.errorString());
    line = LineState::Away;
}

void StreamRelay::handleLineLost()
{
    line = LineState::Away;
    qCWarning(relayLog).noquote() << QStringLiteral(
        "serial line %1 lost: %2; trying again every second")
                                         .arg(LogText::quoted(lineName()), device.errorString());
}

void StreamRelay::handleDatagram(const QByteArray &datagram)
{
    // The line first: the bookkeeping can wait until the bytes are on their way.
    if (withoutLine) {
        ++taken;
    } else if (!device.PortOpen()) {
        ++lineAway;
    } else {
        const qint64 droppedBefore = device.droppedDatagrams();
        device.setOutput(datagram);
        if (device.droppedDatagrams() != droppedBefore)
            qCDebug(relayLog) << device.droppedDatagrams() - droppedBefore
                              << "older datagrams dropped at the line for a newer one";
    }
    Q_EMIT datagramTaken(datagram);
    sinceFrame.start();
    if (!framesSinceOpen) {
        framesSinceOpen = true;
        qCInfo(relayLog).noquote()
            << "frames from" << hostAndPort(endpoint.senderAddress(), endpoint.senderPort());
    }
    if (silent) {
        silent = false;
        qCInfo(relayLog) << "frames again";
    }
    if (statusBoard) {
        figures.take(datagram);
        publishStatus();
    }
}

void StreamRelay::handleLatched(const QHostAddress &address)
{
    latchedAddress = address;
    qCInfo(relayLog).noquote() << QStringLiteral(
        "latched %1 as the server's second address (--latch off accepts only %2)")
                                      .arg(address.toString(), endpoint.serverAddress().toString());
}

void StreamRelay::hintAtStranger()
{
    const UdpEndpoint::Sender stranger = endpoint.firstStranger();
    if (strangerHinted || stranger.address.isNull())
        return;
    strangerHinted = true;
    qCWarning(relayLog).noquote() << QStringLiteral(
        "frames from %1 are not from the server %2; is that the server's other "
        "address?")
                                         .arg(hostAndPort(stranger.address, stranger.port),
                                             endpoint.serverAddress().toString());
}

void StreamRelay::hintAtEcho()
{
    if (echoHinted || endpoint.ownDatagrams() == 0)
        return;
    echoHinted = true;
    qCWarning(relayLog).noquote() << QStringLiteral(
        "heartbeats to %1 come back to this relay: it is talking to itself; "
        "is the server on another address of this machine?")
                                         .arg(hostAndPort(endpoint.serverAddress(), quint16(port)));
}

void StreamRelay::handleServerMoved(const QHostAddress &from, const QHostAddress &to)
{
    qCWarning(relayLog).noquote() << QStringLiteral("server %1 moved from %2 to %3; subscribing "
                                                    "there")
                                         .arg(
                                             LogText::quoted(host), from.toString(), to.toString());
    subscribed = false;
    subscribedSince = QDateTime();
    subscription.open(host, port);
}

void StreamRelay::handleStreamError(UdpEndpoint::ErrorCode, const QString &description)
{
    subscription.close();
    subscribed = false;
    subscribedSince = QDateTime();
    lookup.cancel();
    // A lasting fault (a port held by another program, a name that does not resolve) is logged
    // once, not every second the tick tries again.
    if (description != lastStreamError)
        qCWarning(relayLog).noquote() << QStringLiteral("stream: %1; trying again every second")
                                             .arg(withHostQuoted(description, host));
    lastStreamError = description;
}

void StreamRelay::logStatistics()
{
    const double seconds = double(sinceStatistics.restart()) / 1000.0;
    // Only what reached the line whole counts as relayed.
    const qint64 relayed = device.writtenDatagrams();
    const double rate = seconds > 0 ? double(relayed - relayedAtStatistics) / seconds : 0.0;
    relayedAtStatistics = relayed;
    // A minute that lost datagrams is a warning, so that the journal's warnings show the losses.
    const bool lost
        = device.droppedDatagrams() != droppedAtStatistics || lineAway != lineAwayAtStatistics;
    droppedAtStatistics = device.droppedDatagrams();
    lineAwayAtStatistics = lineAway;
    const QString text
        = QStringLiteral("relayed %1 frames, %2 bytes; dropped at the line %3, while the line "
                         "was away %4; from strangers ignored %5; %6 frames/s")
              .arg(relayed)
              .arg(device.writtenBytes())
              .arg(device.droppedDatagrams())
              .arg(lineAway)
              .arg(endpoint.foreignDatagrams())
              .arg(rate, 0, 'f', 1);
    if (lost)
        qCWarning(relayLog).noquote() << text;
    else
        qCInfo(relayLog).noquote() << text;
}

void StreamRelay::publishStatus()
{
    if (!statusBoard)
        return;
    RelaySnapshot snapshot;
    snapshot.version = QCoreApplication::applicationVersion();
    snapshot.server
        = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
    if (!latchedAddress.isNull())
        snapshot.latched = latchedAddress.toString();
    snapshot.subscribedSince = subscribedSince;
    snapshot.ignored.strangers = endpoint.foreignDatagrams();
    figures.fill(snapshot);
    // Recording only: no line to show.
    if (!withoutLine)
        snapshot.outputs.append(lineFigures());
    statusBoard->publish(std::move(snapshot));
}

RelaySnapshot::Output StreamRelay::lineFigures() const
{
    RelaySnapshot::Output output = lineShown;
    output.up = line == LineState::Open;
    if (output.up)
        output.state = QStringLiteral("ON");
    else if (line == LineState::Unopened)
        output.state = QStringLiteral("not opened yet");
    else
        output.state
            = (lineWasOpen ? QStringLiteral("lost: ") : QStringLiteral("cannot be opened: "))
            + device.errorString();
    output.framesWritten = device.writtenDatagrams();
    output.bytesWritten = device.writtenBytes();
    output.droppedNewer = device.droppedDatagrams();
    output.droppedAway = lineAway;
    const qint64 rate = device.lineBytesPerSecond();
    output.lineAgeSeconds = rate > 0 && output.up
        ? double(device.backlogBytes() + device.aheadBytes()) / double(rate)
        : 0.0;
    return output;
}
