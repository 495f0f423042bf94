#include "outputs/netsender.h"

#include "net/udpendpoint.h"
#include "outputs/datagramburst.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QThread>

namespace {

std::variant<DdpPackets, ArtNetPackets, E131Packets> packetsFor(
    const NetSettings &settings, const QUuid &cid)
{
    const NetTarget &target = settings.target;
    switch (target.protocol) {
    case NetTarget::Protocol::ArtNet:
        return ArtNetPackets(target.universe, settings.channels);
    case NetTarget::Protocol::E131:
        return E131Packets(
            {cid, settings.source, settings.priority}, target.universe, settings.channels);
    case NetTarget::Protocol::Ddp:
        break;
    }
    return DdpPackets();
}

} // namespace

NetSender::NetSender(const NetSettings &settings, const QUuid &cid, QObject *parent)
    : QObject(parent)
    , given(settings)
    , packets(packetsFor(settings, cid))
    , interval(1'000'000'000 / qMax(1, settings.fps))
{
    lookupTimer.setSingleShot(true);
    lookupTimer.setInterval(kLookupInterval);
    connect(&lookupTimer, &QTimer::timeout, this, &NetSender::lookUp);
    clock.start();
    paceTimer.setSingleShot(true);
    paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&paceTimer, &QTimer::timeout, this, &NetSender::sendPending);
}

NetSender::~NetSender()
{
    if (worker) {
        worker->wait();
        delete worker;
    }
}

QUuid NetSender::programCid()
{
    static const QUuid cid = QUuid::createUuid();
    return cid;
}

void NetSender::start()
{
    if (current != State::Closed)
        return;
    if (given.target.isMulticast()) {
        open();
        return;
    }
    address = QHostAddress(given.target.host);
    if (!address.isNull()) {
        open();
        return;
    }
    current = State::LookingUp;
    lookUp();
}

void NetSender::lookUp()
{
    if (worker || current == State::Open || current == State::Closed)
        return;
    // Asked of the system on a thread of its own: Qt's asynchronous lookup answers from a cache
    // for a minute, failures too, which would put off a controller that has just come up.
    worker = QThread::create([this, name = given.target.host] {
        const QHostInfo info = QHostInfo::fromName(name);
        // The destructor waits for this thread, so this object is still there.
        QMetaObject::invokeMethod(
            this, [this, info] { handleLookup(info); }, Qt::QueuedConnection);
    });
    worker->start();
}

void NetSender::handleLookup(const QHostInfo &info)
{
    worker->wait();
    delete worker;
    worker = nullptr;
    if (current == State::Closed)
        return;
    const QHostAddress found = UdpEndpoint::preferredAddress(info.addresses());
    if (info.error() != QHostInfo::NoError || found.isNull()) {
        // Said once; the name may come up later (a controller that boots after the relay).
        if (!lookupFailed)
            Q_EMIT logged(QtWarningMsg,
                QStringLiteral("output %1: cannot find %2 (%3); looking again every %4 s")
                    .arg(given.target.url, given.target.host, info.errorString())
                    .arg(kLookupInterval.count()));
        lookupFailed = true;
        current = State::Unresolved;
        lookupTimer.start();
        return;
    }
    address = found;
    open();
    Q_EMIT logged(QtInfoMsg,
        QStringLiteral("output %1: %2 is %3")
            .arg(given.target.url, given.target.host, address.toString()));
}

void NetSender::open()
{
    current = State::Open;
    ++tally.opens;
    // Connected, the system looks the route up once rather than for every packet; multicast
    // sends each universe to a group of its own.
    if (!given.target.isMulticast())
        socket.connectToHost(address, given.target.port, QIODevice::WriteOnly);
}

void NetSender::send(QByteArrayView leds)
{
    if (current != State::Open) {
        if (current != State::Closed)
            ++tally.framesUnresolved;
        return;
    }
    // A frame that waits is older than this one, whether this one goes now or waits instead.
    if (hasPending)
        ++tally.framesReplaced;
    const qint64 now = clock.nsecsElapsed();
    if (turn < 0 || now >= turn + interval) {
        // Its turn came before the timer's: the older frame must not follow this one.
        hasPending = false;
        paceTimer.stop();
        transmit(leds);
        return;
    }
    pending = leds.toByteArray();
    hasPending = true;
    if (!paceTimer.isActive()) {
        const qint64 left = turn + interval - now;
        paceTimer.start(int((left + 999'999) / 1'000'000));
    }
}

void NetSender::sendPending()
{
    if (!hasPending)
        return;
    hasPending = false;
    if (current == State::Open)
        transmit(pending);
}

void NetSender::transmit(QByteArrayView leds)
{
    // Each turn is one interval after the last turn rather than after the last send, so a frame
    // a little late (or a timer) does not put off every later one, and a stream at the output's
    // own rate loses none; after a pause the turns start again from now.
    const qint64 now = clock.nsecsElapsed();
    const qint64 due = turn < 0 ? now : turn + interval;
    turn = now - due < interval ? due : now;
    put(std::visit([leds](auto &format) { return format.frame(leds); }, packets));
    ++tally.framesSent;
}

void NetSender::stop()
{
    if (current == State::Closed)
        return;
    paceTimer.stop();
    lookupTimer.stop();
    sendPending();
    if (current == State::Open) {
        if (auto *e131 = std::get_if<E131Packets>(&packets))
            put(e131->termination());
    }
    current = State::Closed;
    socket.close();
}

void NetSender::put(const QList<NetPacket> &frame)
{
    bool failed = false;
    QString failure;
    for (qsizetype from = 0; from < frame.size();) {
        const qsizetype to = DatagramBurst::runEnd(frame, from);
        if (bursts && !given.target.isMulticast() && to - from > 1) {
            const DatagramBurst::Result burst
                = DatagramBurst::send(socket.socketDescriptor(), frame, from, to);
            if (burst.outcome == DatagramBurst::Outcome::Sent) {
                tally.bytesSent += burst.bytes;
                from = to;
                continue;
            }
            if (burst.outcome == DatagramBurst::Outcome::Failed) {
                failed = true;
                failure = burst.error;
                tally.sendErrors += to - from;
                from = to;
                continue;
            }
            // Not here: one by one from now on.
            bursts = false;
        }
        for (; from < to; ++from) {
            const NetPacket &packet = frame[from];
            const qint64 sent = given.target.isMulticast()
                ? socket.writeDatagram(packet.bytes, addressOf(packet.universe), given.target.port)
                : socket.write(packet.bytes);
            if (sent < 0) {
                failed = true;
                failure = socket.errorString();
                ++tally.sendErrors;
                continue;
            }
            tally.bytesSent += sent;
        }
    }
    // One line when sending starts to fail, and one when it has worked for a while again: a
    // port with nobody behind it refuses every other packet, which is no news each time.
    if (failed) {
        if (!sendFailing)
            Q_EMIT logged(QtWarningMsg,
                QStringLiteral("output %1: cannot send to %2: %3")
                    .arg(given.target.url, destination(), failure));
        sendFailing = true;
        sinceFailure.start();
    } else if (sendFailing
        && sinceFailure.elapsed() >= qint64(std::chrono::milliseconds(kLookupInterval).count())) {
        sendFailing = false;
        Q_EMIT logged(QtInfoMsg,
            QStringLiteral("output %1: sending to %2 again").arg(given.target.url, destination()));
    }
}

QHostAddress NetSender::addressOf(int universe)
{
    if (!given.target.isMulticast())
        return address;
    auto group = groups.find(universe);
    if (group == groups.end())
        group = groups.insert(universe, QHostAddress(NetTarget::multicastGroup(universe)));
    return *group;
}

double NetSender::waitingMs() const
{
    if (!hasPending || turn < 0)
        return 0;
    return double(qMax<qint64>(0, turn + interval - clock.nsecsElapsed())) / 1e6;
}

QString NetSender::destination() const
{
    if (given.target.isMulticast())
        return QStringLiteral("%1:%2")
            .arg(NetTarget::multicastGroup(given.target.universe))
            .arg(given.target.port);
    if (address.isNull())
        return QStringLiteral("%1:%2").arg(given.target.host).arg(given.target.port);
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']'
        : address.toString();
    return shown + u':' + QString::number(given.target.port);
}
