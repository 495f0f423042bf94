/*
 * Opens a pseudo-terminal and keeps its master drained from a thread of its own. drain adds the
 * size of each read to bytes, which waitFor and startStamping poll from the caller's side. Once
 * stampSize is positive it also writes one arrival time per whole datagram into stamps, and
 * publishes how many are filled through stamped, which arrivals reads.
 */
#include "bench/support/drainedline.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

using namespace std::chrono_literals;

DrainedLine::DrainedLine()
{
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        master = slave = -1;
        return;
    }
    slaveName = QString::fromLocal8Bit(name);
    drainer = std::thread([this] { drain(); });
}

DrainedLine::~DrainedLine()
{
    // The thread must have ended before the descriptors are closed, since drain polls and reads
    // master until it sees stop.
    stop = true;
    if (drainer.joinable())
        drainer.join();
    if (master >= 0) {
        ::close(slave);
        ::close(master);
    }
}

void DrainedLine::drain()
{
    static char chunk[1 << 16];
    while (!stop.load(std::memory_order_relaxed)) {
        pollfd line{master, POLLIN, 0};
        // The 20 ms limit brings the loop back to check stop on a silent line, so the destructor's
        // join can return.
        if (::poll(&line, 1, 20) != 1)
            continue;
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) {
            ::usleep(1000);
            continue;
        }
        const qint64 total = bytes.fetch_add(n, std::memory_order_acq_rel) + n;
        const auto now = Clock::now();
        const qint64 size = stampSize.load(std::memory_order_acquire);
        if (size <= 0)
            continue;
        qint64 done = stamped.load(std::memory_order_relaxed);
        // One read may complete several datagrams, which then share a time. With size 100, done 2
        // and 450 bytes since stampBase, entries 2 and 3 are filled and 50 bytes count towards the
        // next.
        while (done < qint64(stamps.size()) && total - stampBase >= (done + 1) * size)
            stamps[std::size_t(done++)] = now;
        stamped.store(done, std::memory_order_release);
    }
}

bool DrainedLine::waitFor(qint64 total) const
{
    const auto giveUp = Clock::now() + 2s;
    while (received() < total) {
        if (Clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void DrainedLine::startStamping(qint64 count, qint64 datagramSize)
{
    stampSize = 0;
    // No count equals -1, so at least one 50 ms pause is made before the line is taken as quiet.
    qint64 before = -1;
    while (received() != before) {
        before = received();
        std::this_thread::sleep_for(50ms);
    }
    stamps.assign(std::size_t(count), Clock::time_point());
    stamped = 0;
    stampBase = received();
    // Stored last, with release: a drain that reads the new size also sees the resized stamps and
    // the new stampBase.
    stampSize.store(datagramSize, std::memory_order_release);
}

std::vector<DrainedLine::Clock::time_point> DrainedLine::arrivals() const
{
    const qint64 done = stamped.load(std::memory_order_acquire);
    return {stamps.begin(), stamps.begin() + done};
}
