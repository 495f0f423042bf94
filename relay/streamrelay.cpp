/*
 * Takes datagrams from a subscribed server and writes them to the outputs, while a one-second tick
 * sends heartbeats, reopens the stream, notices silence and has the server's name looked up again.
 * A datagram normally reaches handleDatagram() on the relay's thread. In a steady stream the
 * endpoint's reading thread may write it first through takeDirect(), and a bit mask then tells
 * handleDatagram() which outputs already have it. The two threads share the fields under
 * directMutex, which updateDirect() refreshes. Outputs, the status board and listeners to
 * datagramTaken() belong before start(), which decides once whether direct writes are allowed.
 */
#include "relay/streamrelay.h"

#include "status/snapshotboard.h"
#include "system/logtext.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include <algorithm>
#include <chrono>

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
    // Replacing an empty string would insert the quoted text between all the characters.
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
    connect(&subscription, &StreamSubscription::addressLatched, this, &StreamRelay::handleLatched);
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
    subscription.setLatching(on);
}

void StreamRelay::setBindAddress(const QHostAddress &address)
{
    endpoint.setBindAddress(address);
}

void StreamRelay::addOutput(std::unique_ptr<Output> output)
{
    connect(output.get(), &Output::logged, this, &StreamRelay::handleOutputLog);
    outputs.push_back(std::move(output));
}

// The first output added stands for the relay; without outputs the name is empty.
QString StreamRelay::lineName() const
{
    return outputs.empty() ? QString() : outputs.front()->figures().device;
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
    // The board has a first snapshot before anything is opened, so a page asked for early finds
    // the server's name.
    publishStatus();
    sinceStatistics.start();
    sinceLookup.start();
    for (const auto &output : outputs)
        output->start();
    atStatistics.assign(outputs.size(), Output::Figures{});
    // Fixed for the whole run: a board set or a recorder connected later would miss the frames
    // written directly. The limit of 64 comes from the mask, which has one bit per output in a
    // quint64.
    directAllowed = !outputs.empty() && outputs.size() <= 64 && !statusBoard && !withoutLine
        && !isSignalConnected(QMetaMethod::fromSignal(&StreamRelay::datagramTaken));
    // Sized before the endpoint gets its taker, because takeDirect() indexes it by output without
    // checking the length.
    waitingHere.assign(outputs.size(), 0);
    if (directAllowed)
        endpoint.setDirectTaker(this);
    subscription.open(host, port);
    ticker.start();
    statisticsTimer.start();
}

void StreamRelay::stop()
{
    // No direct write starts after this; one under way ends first.
    directAllowed = false;
    updateDirect();
    ticker.stop();
    statisticsTimer.stop();
    lookup.cancel();
    if (subscription.close())
        qCInfo(relayLog).noquote() << "goodbye sent to" << LogText::quoted(host);
    for (const auto &output : outputs)
        output->stop();
    // Comes after the outputs have stopped, so the last line includes what they wrote or dropped
    // while stopping.
    logStatistics();
    Q_EMIT stopped();
}

void StreamRelay::tick()
{
    // An open stream gets its heartbeat, a closed one is opened again. While the host is still
    // being resolved neither happens, and the lookup is left to finish.
    if (subscription.isOpen())
        noteHeartbeat();
    else if (endpoint.State() != UdpEndpoint::StateCode::ResolvingHost)
        subscription.open(host, port);

    for (const auto &output : outputs)
        output->tick();

    // Whole seconds, rounded down: 4999 ms counts as 4 and is not yet silence, 5000 ms counts as 5
    // and is.
    const qint64 silentSeconds = msSinceFrame() / 1000;
    if (subscribed && !silent && silentSeconds >= kSilenceLimit.count()) {
        silent = true;
        updateDirect();
        qCInfo(relayLog).noquote() << QStringLiteral("no frames for %1 s").arg(silentSeconds);
    }
    // The clock runs from start() or the last lookup, not from the beginning of the silence. A
    // stream that falls silent after a minute is therefore looked up in the same tick, then again
    // once more than 10 s have passed.
    if (subscribed && silent && sinceLookup.hasExpired(qint64(kLookupInterval.count()) * 1000)) {
        sinceLookup.start();
        lookup.lookUp(endpoint.serverAddress());
    }
    // Strangers matter only until the server's first frame; after that the address is evidently
    // right.
    if (!framesSinceOpen)
        hintAtStranger();
    hintAtEcho();

    // The difference over one tick serves as frames per second because the tick interval is one
    // second.
    tickRate = relayedSoFar() - relayedAtTick;
    relayedAtTick = relayedSoFar();
    figures.tick();
    publishStatus();
    // The line is made only for a listener: without a service manager nobody reads it.
    if (isSignalConnected(QMetaMethod::fromSignal(&StreamRelay::statusChanged)))
        Q_EMIT statusChanged(status());
}

// Sums over the outputs, so a stream of 10 frames/s on two lines counts 20. A relay that only
// records counts the datagrams it took instead.
qint64 StreamRelay::relayedSoFar() const
{
    if (withoutLine)
        return taken;
    qint64 relayed = 0;
    for (const auto &output : outputs)
        relayed += output->figures().framesWritten;
    return relayed;
}

QString StreamRelay::status() const
{
    // The first line that is not open speaks for all.
    for (const auto &output : outputs) {
        const Output::Figures figures = output->figures();
        if (figures.state != Output::State::Away)
            continue;
        // An output that was open before has lost its line; one with no successful opening has
        // probably a wrong name or no device, so it is named.
        return figures.opens > 0 ? QStringLiteral("line lost, reopening")
                                 : QStringLiteral("line %1 cannot be opened, retrying")
                                       .arg(LogText::quoted(figures.device));
    }
    // The checks go from the earliest stage to the last: not subscribed, no frame yet, silent,
    // running. An earlier stage hides the later ones, whose figures would mean nothing yet.
    if (!subscribed)
        return lastStreamError.isEmpty()
            ? QStringLiteral("looking up %1").arg(LogText::quoted(host))
            : QStringLiteral("stream: %1; trying again").arg(withHostQuoted(lastStreamError, host));
    if (!framesSinceOpen)
        return QStringLiteral("heartbeats to %1, no frames yet")
            .arg(hostAndPort(endpoint.serverAddress(), quint16(port)));
    if (silent)
        return QStringLiteral("no frames for %1 s").arg(msSinceFrame() / 1000);
    if (withoutLine)
        return QStringLiteral("recording %1 frames/s").arg(tickRate);
    return QStringLiteral("relaying %1 frames/s to %2")
        .arg(tickRate)
        .arg(LogText::quoted(lineName()));
}

// Called when the endpoint opens and then by each tick while the subscription is open. The first
// call after an opening also resets the state of the stream; later calls end after the heartbeat.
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
    // Silence is counted from the subscription on, so a server that never answers is reported as
    // silent too.
    sinceFrame.start();
    silent = false;
    updateDirect();
    const QHostAddress local = endpoint.localAddress();
    // A socket bound to all interfaces has no single local address worth logging, so only the port
    // is named.
    const bool everywhere = local == QHostAddress::AnyIPv4 || local == QHostAddress::AnyIPv6
        || local == QHostAddress::Any;
    qCInfo(relayLog).noquote() << QStringLiteral("heartbeats to %1 from %2")
                                      .arg(hostAndPort(endpoint.serverAddress(), quint16(port)),
                                          everywhere ? QStringLiteral("port %1").arg(port)
                                                     : hostAndPort(local, quint16(port)));
    // Once in the relay's life: reopening after an error or a move does not emit ready() again.
    if (!everOpened) {
        everOpened = true;
        Q_EMIT ready();
    }
}

void StreamRelay::handleOutputLog(QtMsgType type, const QString &text)
{
    // The output's message keeps its level, except that critical and fatal ones become warnings.
    // Logging a fatal one as such would end the program.
    switch (type) {
    case QtDebugMsg:
        qCDebug(relayLog).noquote() << text;
        break;
    case QtWarningMsg:
    case QtCriticalMsg:
    case QtFatalMsg:
        qCWarning(relayLog).noquote() << text;
        break;
    case QtInfoMsg:
        qCInfo(relayLog).noquote() << text;
        break;
    }
}

void StreamRelay::handleDatagram(const QByteArray &datagram)
{
    // The line first: the bookkeeping can wait until the bytes are on their way.
    // A line that has frames waiting only queues this one, so it comes after the lines that
    // write at once.
    // Outputs the endpoint's reading thread wrote this datagram to already are left out.
    const quint64 writtenThere = endpoint.isHandedOver() ? endpoint.handedOverMark() : 0;
    backlogged.clear();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Output *output = outputs[i].get();
        // Bit i stands for outputs[i]. With three outputs and the mask 101 in binary, outputs 0
        // and 2 are skipped and output 1 is served here.
        if (writtenThere & (quint64(1) << i))
            continue;
        if (output->backlogged())
            backlogged.push_back(output);
        else
            output->showFrame(datagram);
    }
    for (Output *output : backlogged)
        output->showFrame(datagram);
    // Counted down only after showFrame(), so the reading thread cannot write a later datagram to
    // that output before this one. An empty mask needs no count, since takeDirect() adds to the
    // counters only when it wrote to some output.
    if (writtenThere) {
        const std::lock_guard lock(directMutex);
        for (std::size_t i = 0; i < waitingHere.size(); ++i) {
            if (!(writtenThere & (quint64(1) << i)))
                --waitingHere[i];
        }
    }
    if (withoutLine)
        ++taken;
    Q_EMIT datagramTaken(datagram);
    sinceFrame.start();
    // Cleared with each new subscription, so the sender is logged again after a move or an error.
    if (!framesSinceOpen) {
        framesSinceOpen = true;
        qCInfo(relayLog).noquote()
            << "frames from" << hostAndPort(endpoint.senderAddress(), endpoint.senderPort());
    }
    if (silent) {
        silent = false;
        qCInfo(relayLog) << "frames again";
    }
    // The figures take the datagram first, so the snapshot published next includes it.
    if (statusBoard) {
        figures.take(datagram);
        publishStatus();
    }
    // Only a relay that is the endpoint's taker has a steady state to keep; the others spare a
    // lock per datagram.
    if (directAllowed)
        updateDirect();
}

// Copies the relay's state into fields the reading thread may read under the lock; the flags
// themselves stay with the relay's thread. Whatever changes one of those flags has to call this
// afterwards, or direct writes go on under the old state. Taking the lock also waits for a direct
// write under way.
void StreamRelay::updateDirect()
{
    const std::lock_guard lock(directMutex);
    directSteady = directAllowed && subscribed && framesSinceOpen && !silent;
    directSender = SenderKey::of(endpoint.senderAddress(), endpoint.senderPort());
}

// An empty result leaves the datagram wholly to handleDatagram(). True means that all outputs have
// it; false with a mask means that the outputs missing from the mask still need it. The lock is
// held during the writes, which is what lets stop() wait for them.
DirectTaker::Taken StreamRelay::takeDirect(QByteArrayView datagram, const SenderKey &sender)
{
    const std::lock_guard lock(directMutex);
    // A frame from another sender, such as a second address of the server, goes through the
    // relay's thread until updateDirect() has noted that sender.
    if (!directSteady || !(sender == directSender))
        return {};
    quint64 written = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // An output with older datagrams waiting on the relay's thread is passed over, which keeps
        // its frames in order.
        if (waitingHere[i] == 0 && outputs[i]->showFrameDirect(datagram))
            written |= quint64(1) << i;
    }
    if (written == 0)
        return {};
    // Relaxed order is enough: the time stands alone and no other data is read on the strength of
    // it.
    lastDirectFrame.store(
        std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. Three outputs give 1000
    // - 1 = 111 in binary.
    const quint64 all = outputs.size() == 64 ? ~quint64(0) : (quint64(1) << outputs.size()) - 1;
    if (written == all)
        return {true, 0};
    // The others get it from this thread, after what waits for them there.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Raised under the same lock as the writes, so the next datagram already finds this one
        // waiting. handleDatagram() lowers the same counters from the returned mask.
        if (!(written & (quint64(1) << i)))
            ++waitingHere[i];
    }
    return {false, written};
}

// One ready output is enough, as takeDirect() decides for each output separately and leaves the
// rest to the relay's thread.
bool StreamRelay::wantsDirect()
{
    const std::lock_guard lock(directMutex);
    return directSteady
        && std::any_of(outputs.begin(), outputs.end(),
            [](const std::unique_ptr<Output> &output) { return output->readyForDirect(); });
}

// Direct writes do not touch sinceFrame, so the later of the two times counts: 9000 ms since a
// frame here and 12 ms since a direct one give 12. Without the direct time a steady stream would
// look silent.
qint64 StreamRelay::msSinceFrame() const
{
    const qint64 last = lastDirectFrame.load(std::memory_order_relaxed);
    const qint64 sinceMain = sinceFrame.elapsed();
    // Zero means no frame has been written directly yet.
    if (last == 0)
        return sinceMain;
    const qint64 sinceDirect
        = (std::chrono::steady_clock::now().time_since_epoch().count() - last) / 1'000'000;
    return std::min(sinceMain, sinceDirect);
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
    const ServerSenders::Sender stranger = subscription.firstStranger();
    // The tick asks again until a stranger turns up; the warning is then given once in the relay's
    // life.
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
    // Receiving its own heartbeats means that the server's address leads back to this socket.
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
    // Makes the next noteHeartbeat() treat the opening as a new subscription, with the silence and
    // the first frame counted afresh. Direct writes stop before the stream is opened at the new
    // address.
    subscribed = false;
    subscribedSince = QDateTime();
    updateDirect();
    subscription.open(host, port);
}

void StreamRelay::handleStreamError(UdpEndpoint::ErrorCode, const QString &description)
{
    // Closed here so that the next tick finds it closed and opens it again.
    subscription.close();
    subscribed = false;
    subscribedSince = QDateTime();
    updateDirect();
    // An answer arriving now would report a move and open the stream outside the tick's retries.
    lookup.cancel();
    // A lasting fault (a port held by another program, a name that does not resolve) is logged
    // once, not every second the tick tries again.
    if (description != lastStreamError)
        qCWarning(relayLog).noquote() << QStringLiteral("stream: %1; trying again every second")
                                             .arg(withHostQuoted(description, host));
    // Kept for status() and for the comparison above. noteHeartbeat() clears it on success, so the
    // same fault is logged again if it returns later.
    lastStreamError = description;
}

void StreamRelay::logStatistics()
{
    // The real time since the last line, not the nominal minute: 600 frames in the 20 s before a
    // stop give 30.0 frames/s.
    const double seconds = double(sinceStatistics.restart()) / 1000.0;
    // Without a line the figures are all zero, and still said.
    const size_t lines = std::max<size_t>(1, outputs.size());
    atStatistics.resize(lines);
    for (size_t i = 0; i < lines; ++i) {
        const Output::Figures now = i < outputs.size() ? outputs[i]->figures() : Output::Figures{};
        Output::Figures &before = atStatistics[i];
        // Only what reached the line whole counts as relayed.
        const double rate
            = seconds > 0 ? double(now.framesWritten - before.framesWritten) / seconds : 0.0;
        // A minute that lost datagrams is a warning, so that the journal's warnings show the
        // losses.
        const bool lost = now.framesDropped != before.framesDropped
            || now.framesWhileAway != before.framesWhileAway;
        // Stored after the rate and the losses were compared. The text gives totals, but only a
        // change warns: 12 dropped before and now is information, 12 then 15 is a warning.
        before = now;
        QString text
            = QStringLiteral("relayed %1 frames, %2 bytes; dropped at the line %3, while the line "
                             "was away %4; from strangers ignored %5; %6 frames/s")
                  .arg(now.framesWritten)
                  .arg(now.bytesWritten)
                  .arg(now.framesDropped)
                  .arg(now.framesWhileAway)
                  .arg(subscription.foreignDatagrams())
                  .arg(rate, 0, 'f', 1);
        // With several lines, each line's own.
        if (outputs.size() > 1)
            text = LogText::quoted(now.device) + u": " + text;
        if (lost)
            qCWarning(relayLog).noquote() << text;
        else
            qCInfo(relayLog).noquote() << text;
    }
}

void StreamRelay::publishStatus()
{
    // Called on every tick and handled datagram, so without a board it ends before building
    // anything.
    if (!statusBoard)
        return;
    RelaySnapshot snapshot;
    snapshot.version = QCoreApplication::applicationVersion();
    // A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: ::1
    // becomes [::1]:23231.
    snapshot.server
        = (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
    if (!latchedAddress.isNull())
        snapshot.latched = latchedAddress.toString();
    snapshot.subscribedSince = subscribedSince;
    snapshot.ignored.strangers = subscription.foreignDatagrams();
    figures.fill(snapshot);
    // Recording only: no output to show.
    for (const auto &output : outputs)
        snapshot.outputs.append(shown(output->figures()));
    statusBoard->publish(std::move(snapshot));
}

RelaySnapshot::Output StreamRelay::shown(const Output::Figures &figures)
{
    RelaySnapshot::Output output;
    output.name = figures.device;
    // A speed above zero is what tells a serial line from a network output, here and in the text
    // for Opening below.
    output.kind = figures.speed > 0 ? QStringLiteral("serial") : QStringLiteral("network");
    output.speed = figures.speed;
    output.framing = figures.framing;
    output.format = figures.format;
    output.up = figures.state == Output::State::Open;
    switch (figures.state) {
    case Output::State::Open:
        output.state = QStringLiteral("ON");
        break;
    case Output::State::Opening:
        // A line waits for its board to start; a network panel for its host's address.
        output.state = figures.speed > 0 ? QStringLiteral("waiting out the open delay")
                                         : QStringLiteral("looking up its host");
        break;
    case Output::State::Closed:
        output.state = QStringLiteral("not opened yet");
        break;
    case Output::State::Away:
        // The same distinction as in status(), with the output's own reason added.
        output.state
            = (figures.opens > 0 ? QStringLiteral("lost: ") : QStringLiteral("cannot be opened: "))
            + figures.reason;
        break;
    }
    output.framesWritten = figures.framesWritten;
    output.bytesWritten = figures.bytesWritten;
    output.droppedNewer = figures.framesDropped;
    output.droppedAway = figures.framesWhileAway;
    output.droppedSkipped = figures.framesSkipped;
    // The age counts only while the line is open, in seconds: 1500 ms becomes 1.5.
    output.lineAgeSeconds = output.up ? figures.ageMs / 1000.0 : 0.0;
    return output;
}
