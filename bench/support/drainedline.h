#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// A pseudo-terminal whose master a thread reads as fast as bytes come, noting when each whole
// datagram's worth has arrived once stamping is on. The relay under test opens the slave.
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
    int slaveDescriptor() const { return slave; }
    qint64 received() const { return bytes.load(std::memory_order_acquire); }

    // Whether the master has read total bytes in all within a generous time.
    bool waitFor(qint64 total) const;

    // Waits until nothing more arrives, then notes the arrival of the next count datagrams of
    // datagramSize bytes each.
    void startStamping(qint64 count, qint64 datagramSize);
    // When each of the datagrams counted since startStamping arrived whole.
    std::vector<Clock::time_point> arrivals() const;

private:
    void drain();

    int master = -1;
    int slave = -1;
    QString slaveName;
    std::atomic<bool> stop = false;
    std::atomic<qint64> bytes = 0;
    std::atomic<qint64> stampSize = 0;
    std::atomic<qint64> stamped = 0;
    qint64 stampBase = 0;
    std::vector<Clock::time_point> stamps;
    std::thread drainer;
};
