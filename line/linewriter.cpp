#include "line/linewriter.h"

#include "line/serialtransport.h"

#include <algorithm>

using std::chrono::nanoseconds;

LineWriter::LineWriter(SerialTransport &transport, LineClock &clock, QObject *parent)
    : QObject(parent)
    , transport(transport)
    , clock(clock)
{
    clock.setWakeHandler([this] {
        const std::lock_guard lock(mutex);
        pump();
    });
    connect(&transport, &SerialTransport::roomAvailable, this, &LineWriter::handleRoom);
}

void LineWriter::start(qint64 lineBytesPerSecond)
{
    const std::lock_guard lock(mutex);
    abandon();
    bytesPerSecond = std::max<qint64>(1, lineBytesPerSecond);
    lineFreeAt = clock.now();
    retryAt = {};
    queueReported = false;
    queueProbes = 0;
    started = true;
}

void LineWriter::finish(QByteArrayView last)
{
    const std::lock_guard lock(mutex);
    if (!started)
        return;
    clock.cancelWake();
    transport.setRoomWanted(false);
    dropWaiting();
    if (!current.isEmpty())
        finishCurrent();
    if (!last.isEmpty()) {
        current = last.toByteArray();
        currentWritten = 0;
        finishCurrent();
    }
    // Closing may restore the line's old speed while the driver still sends.
    transport.waitUntilSent(
        QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(lineTime(bytesAhead()))
            + kFinishSlack));
    started = false;
}

void LineWriter::abandon()
{
    const std::lock_guard lock(mutex);
    clock.cancelWake();
    transport.setRoomWanted(false);
    dropWaiting();
    dropCurrent();
    started = false;
}

bool LineWriter::ready() const
{
    return started && current.isEmpty() && waiting.empty() && clock.now() >= retryAt
        && bytesAhead() <= leadBytes();
}

bool LineWriter::isReady() const
{
    const std::lock_guard lock(mutex);
    return ready();
}

bool LineWriter::writeIfReady(QByteArrayView datagram)
{
    const std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || datagram.isEmpty() || !ready())
        return false;
    const SerialTransport::WriteStatus status = writeStraight(datagram);
    if (status == SerialTransport::WriteStatus::Done)
        return true;
    // What follows needs the writer's own thread: a notifier for room, a timer for a retry.
    QMetaObject::invokeMethod(
        this,
        [this, status] {
            const std::lock_guard lock(mutex);
            if (!current.isEmpty())
                awaitDevice(status);
        },
        Qt::QueuedConnection);
    return true;
}

bool LineWriter::write(QByteArrayView datagram)
{
    const std::lock_guard lock(mutex);
    if (!started)
        return false;
    if (datagram.isEmpty())
        return true;
    // Room the line made since the last write is used first: its notification may still wait
    // behind this datagram in the event loop.
    pump();
    if (!started)
        return false;

    if (current.isEmpty() && waiting.empty() && bytesAhead() <= leadBytes()) {
        const SerialTransport::WriteStatus status = writeStraight(datagram);
        if (status == SerialTransport::WriteStatus::Done)
            return true;
        awaitDevice(status);
        return started;
    }

    // A line that cannot keep up drops a datagram for every one it takes: the bytes of the last
    // one dropped take the next, so such a line costs no allocation per datagram.
    if (spare.isDetached() && spare.capacity() >= datagram.size()) {
        spare.resize(datagram.size());
        std::copy(datagram.begin(), datagram.end(), spare.begin());
        waiting.push_back(std::move(spare));
        spare = QByteArray();
    } else {
        waiting.emplace_back(datagram.data(), datagram.size());
    }
    waitingSize += datagram.size();
    const qint64 cap = bytesPerSecond * kBacklogTime.count() / 1000;
    while (qsizetype(waiting.size()) > kBacklogDatagrams && waitingSize > cap) {
        waitingSize -= waiting.front().size();
        spare = std::move(waiting.front());
        waiting.pop_front();
        ++dropped;
    }
    pump();
    return started;
}

qint64 LineWriter::writtenDatagrams() const
{
    const std::lock_guard lock(mutex);
    return written;
}

qint64 LineWriter::writtenBytes() const
{
    const std::lock_guard lock(mutex);
    return writtenByteCount;
}

qint64 LineWriter::droppedDatagrams() const
{
    const std::lock_guard lock(mutex);
    return dropped;
}

qint64 LineWriter::waitingBytes() const
{
    const std::lock_guard lock(mutex);
    return waitingSize + current.size() - currentWritten;
}

qint64 LineWriter::bytesAhead() const
{
    const std::lock_guard lock(mutex);
    if (queueReported)
        return transport.queuedBytes();
    const auto now = clock.now();
    if (lineFreeAt <= now)
        return 0;
    const nanoseconds left = lineFreeAt - now;
    return qint64(left.count()) * bytesPerSecond / 1'000'000'000;
}

// The line is ready: written straight from the caller's bytes, with no copy; only what the device
// does not take now is kept, as the datagram being written.
SerialTransport::WriteStatus LineWriter::writeStraight(QByteArrayView datagram)
{
    const auto result = transport.write(datagram);
    account(result.written);
    if (result.status == SerialTransport::WriteStatus::Done) {
        countWritten(datagram.size());
        return result.status;
    }
    current = datagram.toByteArray();
    currentWritten = result.written;
    return result.status;
}

// Hands over what may go now: the rest of the datagram being written, then the oldest that waits
// once the device holds no more than kLead of the line.
void LineWriter::pump()
{
    while (started) {
        if (!current.isEmpty()) {
            if (clock.now() < retryAt)
                return;
            if (const auto status = writeCurrent(); status != SerialTransport::WriteStatus::Done) {
                awaitDevice(status);
                return;
            }
        }
        if (waiting.empty()) {
            clock.cancelWake();
            return;
        }
        if (const qint64 ahead = bytesAhead(); ahead > leadBytes()) {
            scheduleWake(ahead);
            return;
        }
        current = std::move(waiting.front());
        waiting.pop_front();
        waitingSize -= current.size();
        currentWritten = 0;
    }
}

// Gives the device what it takes of the rest of the datagram being written; once it has all of
// it, that datagram is written.
SerialTransport::WriteStatus LineWriter::writeCurrent()
{
    const auto result = transport.write(QByteArrayView(current).sliced(currentWritten));
    account(result.written);
    currentWritten += result.written;
    if (result.status == SerialTransport::WriteStatus::Done) {
        countWritten(current.size());
        current.clear();
        currentWritten = 0;
    }
    return result.status;
}

// Blocks until the datagram being written is given whole, within its own time on the line.
void LineWriter::finishCurrent()
{
    const QDeadlineTimer deadline(
        std::chrono::duration_cast<std::chrono::milliseconds>(lineTime(current.size()))
        + kFinishSlack);
    for (;;) {
        const SerialTransport::WriteStatus status = writeCurrent();
        if (status == SerialTransport::WriteStatus::Done)
            return;
        // A far end that stays stalled, or a failing device, leaves it cut.
        if (status != SerialTransport::WriteStatus::Full || !transport.waitForRoom(deadline)) {
            dropCurrent();
            return;
        }
    }
}

void LineWriter::dropCurrent()
{
    if (!current.isEmpty())
        ++dropped;
    current.clear();
    currentWritten = 0;
}

// What follows a write of the datagram being written that the device did not take whole.
void LineWriter::awaitDevice(SerialTransport::WriteStatus status)
{
    switch (status) {
    case SerialTransport::WriteStatus::Done:
        return;
    case SerialTransport::WriteStatus::Full:
        // A full device (its buffer, or a far end that stalls) says when it has room; the rest of
        // the datagram follows then, so the far end never sees part of one.
        transport.setRoomWanted(true);
        return;
    case SerialTransport::WriteStatus::Failed:
        // Tried again a little later rather than in a loop against a failing device, and not only
        // when the next datagram comes.
        retryAt = clock.now() + kRetryInterval;
        clock.wakeAt(retryAt);
        return;
    case SerialTransport::WriteStatus::Lost:
        abandon();
        Q_EMIT lost();
        return;
    }
}

void LineWriter::countWritten(qsizetype bytes)
{
    ++written;
    writtenByteCount += bytes;
}

void LineWriter::account(qsizetype bytes)
{
    if (bytes <= 0)
        return;
    // A driver that keeps a count shows the bytes just given; asked later, a fast device (a USB
    // board that ignores its baud rate) would already read 0 and be paced by its nominal speed.
    // One that shows nothing after the first few writes keeps no count (a pseudo-terminal).
    if (!queueReported && queueProbes < kQueueProbes) {
        ++queueProbes;
        queueReported = transport.queuedBytes() > 0;
    }
    lineFreeAt = std::max(lineFreeAt, clock.now()) + lineTime(bytes);
}

void LineWriter::dropWaiting()
{
    dropped += qint64(waiting.size());
    waiting.clear();
    waitingSize = 0;
}

void LineWriter::scheduleWake(qint64 ahead)
{
    const nanoseconds due = lineTime(ahead - leadBytes());
    if (queueReported)
        clock.wakeAt(
            clock.now() + std::clamp<nanoseconds>(due, std::chrono::milliseconds(1), kQueuePoll));
    else
        clock.wakeAt(lineFreeAt - kLead);
}

void LineWriter::handleRoom()
{
    const std::lock_guard lock(mutex);
    transport.setRoomWanted(false);
    pump();
}

nanoseconds LineWriter::lineTime(qint64 bytes) const
{
    return nanoseconds(std::max<qint64>(0, bytes) * 1'000'000'000 / bytesPerSecond);
}

qint64 LineWriter::leadBytes() const
{
    return bytesPerSecond * kLead.count() / 1000;
}
