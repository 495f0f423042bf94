#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A pseudo-terminal standing in for a serial line whose far end keeps pace with any stream: a
// thread reads the master as fast as bytes come. On request it notes when each whole datagram's
// worth has arrived, or which datagram each one was, for a line that drops some.
class DrainedLine
{
public:
    using Clock = std::chrono::steady_clock;

    DrainedLine();
    ~DrainedLine();
    DrainedLine(const DrainedLine &) = delete;
    DrainedLine &operator=(const DrainedLine &) = delete;

    bool isValid() const { return master >= 0; }
    QString slavePath() const { return slaveName; }
    // The slave's descriptor, for writing to the line directly.
    int slaveDescriptor() const { return slave; }

    // Everything the master has read so far.
    qint64 received() const { return receivedBytes.load(std::memory_order_acquire); }
    // Whether the master has read total bytes in all within a generous time.
    bool waitFor(qint64 total) const;

    // Waits until nothing more arrives, then notes the arrival of the next count datagrams.
    void startStamping(qint64 count, qint64 datagramSize);
    // When each of the datagrams noted so far had fully arrived, in order.
    std::vector<Clock::time_point> stamps() const;
    qint64 stamped() const { return stampedCount.load(std::memory_order_acquire); }

    struct Arrival
    {
        qint64 number;
        Clock::time_point at;
    };
    // Waits until nothing more arrives, then splits what follows into datagrams of the size and
    // notes when each one arrived and which it was: identify gives its number, or -1 for bytes
    // that are none of the sender's (a datagram cut, or the split out of step).
    void startNumbering(qint64 datagramSize, std::function<qint64(QByteArrayView)> identify);
    // The datagrams noted so far, in the order they arrived.
    std::vector<Arrival> arrivals() const;
    // Notes no more datagrams; identify is not called again.
    void stopNumbering();

private:
    void drain();
    void noteDatagrams(QByteArrayView bytes, Clock::time_point now);

    int master = -1;
    int slave = -1;
    QString slaveName;
    std::atomic<bool> stop = false;
    std::atomic<qint64> receivedBytes = 0;
    std::atomic<qint64> stampSize = 0;
    qint64 stampBase = 0;
    // Written by the drainer only; what it counts of stampTimes is complete.
    std::atomic<qint64> stampedCount = 0;
    std::vector<Clock::time_point> stampTimes;
    std::atomic<bool> numbering = false;
    mutable std::mutex numberingLock;
    qint64 numberSize = 0;
    std::function<qint64(QByteArrayView)> identifyDatagram;
    QByteArray partial;
    std::vector<Arrival> numbered;
    std::thread drainer;
};
