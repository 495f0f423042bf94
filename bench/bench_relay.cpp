// Cost of relaying one datagram to an open serial line against a plain write() of the same
// bytes to the same pseudo-terminal, whose master a thread keeps draining. Between datagrams the
// clock stops until the drain has caught up, so every write meets a line with room, as a line
// that keeps pace with the stream does.
#include "platform/serialdevice.h"
#include "platform/textbox.h"
#include "serial/serialrelay.h"
#include "tests/support/plaintext.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The pseudo-terminal and the thread that reads everything arriving at its master.
struct DrainedLine
{
    DrainedLine()
    {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        slaveName = QString::fromLocal8Bit(name);
        // Non-blocking like the relay's own descriptor, so neither side ever waits for the line.
        ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
        drainer = std::thread([this] {
            static char chunk[1 << 16];
            while (!stop.load(std::memory_order_relaxed)) {
                pollfd line{master, POLLIN, 0};
                if (::poll(&line, 1, 100) != 1)
                    continue;
                const ssize_t n = ::read(master, chunk, sizeof chunk);
                if (n > 0)
                    received.fetch_add(n, std::memory_order_release);
                else if ((line.revents & POLLHUP) != 0)
                    ::usleep(1000);
            }
        });
    }

    // Waits (off the clock) until the master has read everything written so far.
    bool caughtUp(benchmark::State &state, qint64 written)
    {
        state.PauseTiming();
        sent += written;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (received.load(std::memory_order_acquire) < sent) {
            if (std::chrono::steady_clock::now() > giveUp) {
                state.SkipWithError("the line stopped draining");
                return false;
            }
            std::this_thread::yield();
        }
        state.ResumeTiming();
        return true;
    }
    ~DrainedLine()
    {
        stop = true;
        if (drainer.joinable())
            drainer.join();
        ::close(slave);
        ::close(master);
    }

    int master = -1;
    int slave = -1;
    QString slaveName;
    std::atomic<bool> stop = false;
    std::atomic<qint64> received = 0;
    qint64 sent = 0;
    std::thread drainer;
};

DrainedLine *line;
SerialDevice *device;
SerialRelay *relay;

QByteArray datagramOf(qsizetype size)
{
    QByteArray datagram(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        datagram[i] = char(i * 31 + 7);
    return datagram;
}

void PlainWrite(benchmark::State &state)
{
    const QByteArray datagram = datagramOf(state.range(0));
    qint64 shortWrites = 0;
    for (auto _ : state) {
        const ssize_t written = ::write(line->slave, datagram.constData(), size_t(datagram.size()));
        benchmark::DoNotOptimize(written);
        shortWrites += written != datagram.size();
        if (!line->caughtUp(state, qMax<ssize_t>(written, 0)))
            break;
    }
    state.counters["short"] = double(shortWrites);
    state.SetBytesProcessed(state.iterations() * datagram.size());
}

void RelayDatagram(benchmark::State &state)
{
    const QByteArray datagram = datagramOf(state.range(0));
    const qint64 droppedBefore = device->droppedDatagrams();
    for (auto _ : state) {
        relay->RelayDatagram(datagram);
        if (!line->caughtUp(state, datagram.size()))
            break;
    }
    state.counters["dropped"] = double(device->droppedDatagrams() - droppedBefore);
    state.counters["backlog"] = double(device->backlogBytes());
    state.SetBytesProcessed(state.iterations() * datagram.size());
}

BENCHMARK(PlainWrite)->Arg(156)->Arg(3084);
BENCHMARK(RelayDatagram)->Arg(156)->Arg(3084);

// Prints the console report, then RelayDatagram's time per datagram over PlainWrite's for each
// size (medians when repeated).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            auto &[total, count] = times[run.run_name.function_name][run.run_name.args];
            if (run.run_type == Run::RT_Aggregate) {
                total = count = 0;
                medians = true;
            } else if (medians) {
                continue;
            }
            total += run.GetAdjustedRealTime();
            ++count;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[args, relayTime] : times["RelayDatagram"]) {
            const auto plain = times["PlainWrite"].find(args);
            if (plain == times["PlainWrite"].end() || plain->second.second == 0
                || relayTime.second == 0)
                continue;
            const double ratio = (relayTime.first / relayTime.second)
                / (plain->second.first / plain->second.second);
            std::printf("RelayDatagram / PlainWrite, %s bytes: %.2f\n", args.c_str(), ratio);
        }
    }

private:
    std::map<std::string, std::map<std::string, std::pair<double, int>>> times;
    bool medians = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir folder;
    DrainedLine drained;
    if (!folder.isValid() || drained.master < 0
        || !QFile::link(drained.slaveName, folder.filePath(QStringLiteral("com3")))) {
        std::fprintf(stderr, "no pseudo-terminal to relay to\n");
        return 1;
    }
    SerialDevice serialDevice;
    serialDevice.setApplicationFolder(folder.path());
    PlainTextBox txtCOM(QStringLiteral("3"));
    PlainTextBox txtBaud(QStringLiteral("115200"));
    PlainLabel lblPort;
    SerialRelay serialRelay(serialDevice, txtCOM, txtBaud, lblPort);
    serialRelay.OpenSerialPort();
    if (lblPort.caption() != u"ON") {
        std::fprintf(stderr, "the serial port did not open\n");
        return 1;
    }
    line = &drained;
    device = &serialDevice;
    relay = &serialRelay;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
