/*
 * Opens a pseudo-terminal and empties its master on a drainer thread, which counts the bytes and,
 * when asked, timestamps them by datagram. Stamping works from the running total alone, while
 * numbering gathers the bytes themselves under a lock. Callers write to the slave and read results
 * through atomics or locked copies.
 */
#include "tests/support/drainedline.h"

#include <algorithm>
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
    stop = true;
    // The thread must end before the descriptors it polls are closed; it was never started if
    // openpty failed.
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
        // The 20 ms timeout bounds how long an idle line delays noticing stop.
        pollfd line{master, POLLIN, 0};
        if (::poll(&line, 1, 20) != 1)
            continue;
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) {
            // No writer on the slave side: a hang-up that poll reports until one comes back.
            ::usleep(1000);
            continue;
        }
        const qint64 total = receivedBytes.fetch_add(n, std::memory_order_acq_rel) + n;
        const auto now = Clock::now();
        if (numbering.load(std::memory_order_acquire))
            noteDatagrams(QByteArrayView(chunk, n), now);
        const qint64 size = stampSize.load(std::memory_order_acquire);
        if (size <= 0)
            continue;
        qint64 done = stampedCount.load(std::memory_order_relaxed);
        // One read can complete several datagrams, which then share a time: with size 100 and base
        // 1000, a total of 1250 stamps two, and the third waits for 1300.
        while (done < qint64(stampTimes.size()) && total - stampBase >= (done + 1) * size)
            stampTimes[std::size_t(done++)] = now;
        // Release pairs with the acquire in stamped(), so stamps() copies only entries already
        // written.
        stampedCount.store(done, std::memory_order_release);
    }
}

void DrainedLine::noteDatagrams(QByteArrayView bytes, Clock::time_point now)
{
    // Held while identifyDatagram runs, so once stopNumbering() returns no call is in progress.
    const std::lock_guard<std::mutex> guard(numberingLock);
    // Numbering may have stopped since the drainer looked.
    if (!numbering.load(std::memory_order_relaxed))
        return;
    while (!bytes.isEmpty()) {
        // A datagram may span reads: with size 100 and 30 bytes held, a chunk of 250 gives 70,
        // then 100, and leaves 80 in partial.
        const qsizetype take = std::min<qsizetype>(bytes.size(), numberSize - partial.size());
        partial.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (partial.size() < numberSize)
            break;
        numbered.push_back({identifyDatagram(partial), now});
        partial.clear();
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
    qint64 before = -1;
    // Quiet means two equal totals 50 ms apart; starting from -1 forces at least one wait.
    while (received() != before) {
        before = received();
        std::this_thread::sleep_for(50ms);
    }
    stampTimes.assign(std::size_t(count), Clock::time_point());
    stampedCount = 0;
    stampBase = received();
    // Stored last, because a positive size is what lets the drainer use the vector and base set
    // above.
    stampSize.store(datagramSize, std::memory_order_release);
}

void DrainedLine::startNumbering(
    qint64 datagramSize, std::function<qint64(QByteArrayView)> identify)
{
    numbering = false;
    qint64 before = -1;
    while (received() != before) {
        before = received();
        std::this_thread::sleep_for(50ms);
    }
    const std::lock_guard<std::mutex> guard(numberingLock);
    numberSize = datagramSize;
    identifyDatagram = std::move(identify);
    partial.clear();
    numbered.clear();
    // A size of zero or less leaves numbering off.
    numbering.store(datagramSize > 0, std::memory_order_release);
}

void DrainedLine::stopNumbering()
{
    const std::lock_guard<std::mutex> guard(numberingLock);
    numbering = false;
    identifyDatagram = nullptr;
}

std::vector<DrainedLine::Arrival> DrainedLine::arrivals() const
{
    const std::lock_guard<std::mutex> guard(numberingLock);
    return numbered;
}

std::vector<DrainedLine::Clock::time_point> DrainedLine::stamps() const
{
    const auto done = std::ptrdiff_t(stamped());
    return {stampTimes.begin(), stampTimes.begin() + done};
}
