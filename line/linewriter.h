#pragma once

#include "line/lineclock.h"
#include "line/serialtransport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <chrono>
#include <deque>
#include <mutex>

// Writes whole datagrams to a serial line so that the picture at the far end is as new as the line
// allows. The device is given the next datagram only when what it still holds would leave within
// kLead: by its own queue count where the driver reports one, else by the line's speed and
// framing (a pseudo-terminal reports none). Datagrams that wait and have not started are dropped
// oldest first beyond the backlog, so the newest one is always kept and the last one of a stream
// always reaches the line; what is written keeps its order and goes out whole.
class LineWriter : public QObject
{
    Q_OBJECT

public:
    // What sits in the driver when the next datagram is handed over, in time on the line.
    static constexpr std::chrono::milliseconds kLead{2};
    // Datagrams that wait: the two newest, and more while they fit in kBacklogTime of the line.
    static constexpr qsizetype kBacklogDatagrams = 2;
    static constexpr std::chrono::milliseconds kBacklogTime{50};
    // A failed write is tried again this much later.
    static constexpr std::chrono::milliseconds kRetryInterval{10};
    // A device that reports its queue is asked again at least this often while datagrams wait,
    // so one that ignores its nominal speed (a USB CDC-ACM board) is not paced by it.
    static constexpr std::chrono::milliseconds kQueuePoll{10};
    // Writes after which a driver that never showed a queue count is taken to keep none.
    static constexpr int kQueueProbes = 8;
    // Added to a datagram's own time on the line when a stop waits for it to finish.
    static constexpr std::chrono::milliseconds kFinishSlack{100};

    LineWriter(SerialTransport &transport, LineClock &clock, QObject *parent = nullptr);

    // Begins writing to the transport just opened, at the line's bytes per second.
    void start(qint64 bytesPerSecond);
    // Drops what waits, finishes the datagram being written (within its own time on the line)
    // and waits as long for the driver to send what it holds; the transport may then be closed.
    // A last datagram, when given, goes out whole after that one, in the same bound.
    void finish(QByteArrayView last = {});
    // Drops everything at once, for a device that went away.
    void abandon();

    // Takes a datagram for the line; false (nothing taken) unless started. An empty one writes
    // nothing.
    bool write(QByteArrayView datagram);
    // write() for another thread, in the one case that needs no timer or notifier to start:
    // started, nothing waiting or being written, and the line ready. Then the datagram is given
    // to the device and true returned; what the device does not take at once is finished from
    // the writer's own thread. Otherwise (or while that thread is inside the writer) nothing is
    // taken and false returned, and the datagram should go through write().
    bool writeIfReady(QByteArrayView datagram);
    // Whether writeIfReady() would write now.
    bool isReady() const;

    // Datagrams handed to the device whole, and their bytes.
    qint64 writtenDatagrams() const;
    qint64 writtenBytes() const;
    // Datagrams taken that never reached the device whole.
    qint64 droppedDatagrams() const;
    // Bytes taken that the device has not been given yet.
    qint64 waitingBytes() const;
    // Bytes beyond the program: in the driver by its count, else by the line's pace.
    qint64 bytesAhead() const;

Q_SIGNALS:
    // A write found the device gone; everything is dropped.
    void lost();

private:
    bool ready() const;
    void pump();
    SerialTransport::WriteStatus writeStraight(QByteArrayView datagram);
    SerialTransport::WriteStatus writeCurrent();
    void finishCurrent();
    void dropCurrent();
    void awaitDevice(SerialTransport::WriteStatus status);
    void countWritten(qsizetype bytes);
    void account(qsizetype bytes);
    void dropWaiting();
    void scheduleWake(qint64 ahead);
    void handleRoom();
    std::chrono::nanoseconds lineTime(qint64 bytes) const;
    qint64 leadBytes() const;

    SerialTransport &transport;
    LineClock &clock;
    // Over everything below: writeIfReady() comes from another thread. Recursive, as a lost line
    // is reported from inside a write and its handler may abandon the writer.
    mutable std::recursive_mutex mutex;
    bool started = false;
    qint64 bytesPerSecond = 960;
    // The datagram being written: started, maybe partly given to the device; empty when none is,
    // since an empty datagram is never taken.
    QByteArray current;
    qsizetype currentWritten = 0;
    std::deque<QByteArray> waiting;
    // The bytes of the datagram dropped last, for the next one that waits.
    QByteArray spare;
    qint64 waitingSize = 0;
    // When the line will have sent all it was given, at its nominal pace.
    LineClock::TimePoint lineFreeAt;
    // The driver has shown a queue count since the port opened, so it keeps one.
    bool queueReported = false;
    int queueProbes = 0;
    LineClock::TimePoint retryAt;
    qint64 written = 0;
    qint64 writtenByteCount = 0;
    qint64 dropped = 0;
};
