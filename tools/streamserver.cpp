/*
 * Streams frame datagrams over one UDP socket to whoever has subscribed by heartbeat.
 * handleReadyRead passes each datagram to handleDatagram, which keeps the subscriber list, and one
 * of two timers drives the sending: sendFrame at a fixed interval for the test picture, or
 * sendMovieFrame, which sets its own next wake from the schedule. Whether schedule is set decides
 * between them, so playMovies has to be called before listen. Both drop silent subscribers before
 * they send, so a timeout is noticed only when a frame is due.
 */
#include "tools/streamserver.h"

#include "movie/moviedatagram.h"
#include "protocol/frameheader.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds kEarlyWake{1};

// Clients differ in what follows the four magic bytes, so only those are compared.
bool startsLike(const QByteArray &datagram, const std::array<char, 12> &sent)
{
    return datagram.startsWith(bytesOf(sent).first(4));
}

} // namespace

StreamServer::StreamServer(const StreamServerOptions &options, QObject *parent)
    : QObject(parent)
    , options(options)
    , picture(options.width, options.height, options.maxval)
    , socket(new QUdpSocket(this))
{
    connect(socket, &QUdpSocket::readyRead, this, &StreamServer::handleReadyRead);
    frameTimer.setTimerType(Qt::PreciseTimer);
    // Whole milliseconds: 25 fps gives 40, 30 gives 33. The inner max avoids a division by zero,
    // the outer an interval of 0.
    frameTimer.setInterval(std::max(1, 1000 / std::max(1, options.fps)));
    connect(&frameTimer, &QTimer::timeout, this, &StreamServer::sendFrame);
    movieTimer.setTimerType(Qt::PreciseTimer);
    movieTimer.setSingleShot(true);
    connect(&movieTimer, &QTimer::timeout, this, &StreamServer::sendMovieFrame);
}

void StreamServer::playMovies(const QList<Movie> &movies, bool loop, double speed)
{
    // Each movie needs at least one frame, since the schedule reads the duration of frame 0 as
    // soon as it gets to it.
    schedule.emplace(movies, loop, speed);
}

bool StreamServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (!socket->bind(address, port, QAbstractSocket::DontShareAddress)) {
        if (error)
            *error = socket->errorString();
        return false;
    }
    if (!schedule)
        frameTimer.start();
    return true;
}

QHostAddress StreamServer::address() const
{
    return socket->localAddress();
}

quint16 StreamServer::port() const
{
    return socket->localPort();
}

int StreamServer::subscriberCount() const
{
    return int(subscribers.size());
}

void StreamServer::handleReadyRead()
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (datagram.isValid())
            handleDatagram(
                datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

void StreamServer::handleDatagram(
    const QByteArray &datagram, const QHostAddress &from, quint16 fromPort)
{
    const qsizetype index = find(from, fromPort);
    if (startsLike(datagram, kHeartbeatDatagram)) {
        if (index >= 0) {
            subscribers[index].lastHeartbeat.start();
            return;
        }
        if (subscribers.size() >= options.maxSubscribers) {
            // Said once per sender while the server stays full, not at every heartbeat.
            const QString sender = endpointText(from, fromPort);
            // The list is capped; once it is full, further senders are turned away without a line.
            if (refused.contains(sender) || refused.size() >= kRefusalsRemembered)
                return;
            refused.append(sender);
            Q_EMIT logged(QStringLiteral("refused ") + sender
                + QStringLiteral(" (already %1 subscribers)").arg(options.maxSubscribers));
            return;
        }
        Subscriber subscriber{from, fromPort, {}};
        subscriber.lastHeartbeat.start();
        subscribers.append(subscriber);
        Q_EMIT logged(QStringLiteral("subscribed ") + endpointText(from, fromPort)
            + QStringLiteral(" (%1 of %2)").arg(subscribers.size()).arg(options.maxSubscribers));
        // The clock is started once, by the first subscriber, and before the frame is sent, as the
        // schedule is read against it. Later ones join at the current frame.
        if (schedule && !playbackClock.isValid()) {
            playbackClock.start();
            sendMovieFrame();
        }
    } else if (startsLike(datagram, kGoodbyeDatagram) && index >= 0) {
        subscribers.removeAt(index);
        // A place is free again, so a sender refused when the server next fills up is logged anew.
        refused.clear();
        Q_EMIT logged(QStringLiteral("unsubscribed ") + endpointText(from, fromPort)
            + QStringLiteral(" (goodbye)"));
    }
}

void StreamServer::sendFrame()
{
    dropSilent();
    if (subscribers.isEmpty())
        return;
    // The number moves on only when there is someone to send to, so the picture stands still while
    // nobody is subscribed.
    sendToAll(picture.frame(frameNumber++));
}

void StreamServer::sendMovieFrame()
{
    using namespace std::chrono;
    dropSilent();
    // The timer wakes a millisecond early (it counts whole ones); the rest is waited out here.
    nanoseconds elapsed(playbackClock.nsecsElapsed());
    // Spins on the clock for less than 2 ms; a longer wait goes back to the timer.
    while (elapsed < schedule->nextDue() && schedule->nextDue() - elapsed < kEarlyWake * 2)
        elapsed = nanoseconds(playbackClock.nsecsElapsed());
    if (const std::optional<MovieSchedule::Step> step = schedule->take(elapsed)) {
        const Movie &movie = schedule->movie(step->movie);
        sendToAll(MovieDatagram::fromFrame(movie, movie.frames[step->frame]));
        if (step->skipped)
            Q_EMIT logged(QStringLiteral("skipped %1 frames whose time had passed (the server "
                                         "was stopped or stalled)")
                              .arg(step->skipped));
    }
    // The clock is read again because sending took time. Returning without restarting the timer
    // ends the playback.
    if (schedule->isOver(nanoseconds(playbackClock.nsecsElapsed()))) {
        Q_EMIT playbackFinished();
        return;
    }
    const nanoseconds wait
        = schedule->nextDue() - nanoseconds(playbackClock.nsecsElapsed()) - kEarlyWake;
    // With the next frame due in 40.7 ms, wait is 39.7 ms and the cast cuts it to 39, so the timer
    // aims 1.7 ms early, within the spin above. An overdue frame gives 0.
    movieTimer.start(std::max<qint64>(0, duration_cast<milliseconds>(wait).count()));
}

void StreamServer::sendToAll(const QByteArray &datagram)
{
    for (const Subscriber &subscriber : std::as_const(subscribers))
        socket->writeDatagram(datagram, subscriber.address, subscriber.port);
}

void StreamServer::dropSilent()
{
    // Backwards, so that removing an entry does not shift those still to be looked at.
    for (qsizetype i = subscribers.size() - 1; i >= 0; --i) {
        if (subscribers[i].lastHeartbeat.elapsed() <= options.timeout.count())
            continue;
        const Subscriber gone = subscribers.takeAt(i);
        refused.clear();
        Q_EMIT logged(QStringLiteral("unsubscribed ") + endpointText(gone.address, gone.port)
            + QStringLiteral(" (no heartbeat for %1 ms)").arg(options.timeout.count()));
    }
}

qsizetype StreamServer::find(const QHostAddress &from, quint16 fromPort) const
{
    for (qsizetype i = 0; i < subscribers.size(); ++i) {
        // The port counts too, so two programs on one host are two subscribers.
        if (subscribers[i].port == fromPort && subscribers[i].address.isEqual(from))
            return i;
    }
    return -1;
}

QString StreamServer::endpointText(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}
