// Cost of relaying one datagram to an open serial line against a plain write() of the same
// bytes to the same pseudo-terminal, whose master a thread keeps draining. Only the write itself
// is timed; between datagrams the drain catches up and the line's own time for the datagram
// passes off the clock, so every write meets a line with room, as a line that keeps pace with
// the stream does. The two alternate in rounds.
#include "bench/support/rounds.h"
#include "controls/textbox.h"
#include "line/serialdevice.h"
#include "serial/serialrelay.h"
#include "tests/support/drainedline.h"
#include "tests/support/plaintext.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

DrainedLine *line;
qint64 sent = 0;
SerialDevice *device;
SerialRelay *relay;

// Waits until the master has read everything written so far and the line at its speed would
// have carried it, so the relay's writer finds the line free; the time is outside the clock.
bool caughtUp(benchmark::State &state, qint64 written, Clock::time_point began)
{
    sent += written;
    std::this_thread::sleep_until(
        began + std::chrono::nanoseconds(written * 1'000'000'000 / device->lineBytesPerSecond()));
    if (line->waitFor(sent))
        return true;
    state.SkipWithError("the line stopped draining");
    return false;
}

QByteArray datagramOf(qsizetype size)
{
    QByteArray datagram(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        datagram[i] = char(i * 31 + 7);
    return datagram;
}

void PlainWrite(benchmark::State &state, int size)
{
    const QByteArray datagram = datagramOf(size);
    qint64 shortWrites = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const ssize_t written
            = ::write(line->slaveDescriptor(), datagram.constData(), size_t(datagram.size()));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        benchmark::DoNotOptimize(written);
        shortWrites += written != datagram.size();
        if (!caughtUp(state, qMax<ssize_t>(written, 0), begin))
            break;
    }
    state.counters["short"] = double(shortWrites);
    state.SetBytesProcessed(state.iterations() * datagram.size());
}

void RelayDatagram(benchmark::State &state, int size)
{
    const QByteArray datagram = datagramOf(size);
    const qint64 droppedBefore = device->droppedDatagrams();
    for (auto _ : state) {
        const auto begin = Clock::now();
        relay->RelayDatagram(datagram);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        if (!caughtUp(state, datagram.size(), begin))
            break;
    }
    state.counters["dropped"] = double(device->droppedDatagrams() - droppedBefore);
    state.counters["backlog"] = double(device->backlogBytes());
    state.SetBytesProcessed(state.iterations() * datagram.size());
}

constexpr int kRounds = 7;
// Each datagram waits its time on the line (7.7 ms for 3,084 bytes at 4,000,000 baud).
constexpr int kIterations = 200;
constexpr int kSizes[] = {156, 3084};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir folder;
    DrainedLine drained;
    if (!folder.isValid() || !drained.isValid()
        || !QFile::link(drained.slavePath(), folder.filePath(QStringLiteral("com3")))) {
        std::fprintf(stderr, "no pseudo-terminal to relay to\n");
        return 1;
    }
    // Non-blocking like the relay's own descriptor, so neither side ever waits for the line.
    ::fcntl(drained.slaveDescriptor(), F_SETFL,
        ::fcntl(drained.slaveDescriptor(), F_GETFL) | O_NONBLOCK);
    SerialDevice serialDevice;
    serialDevice.setApplicationFolder(folder.path());
    PlainTextBox txtCOM(QStringLiteral("3"));
    PlainTextBox txtBaud(QStringLiteral("4000000"));
    PlainLabel lblPort;
    SerialRelay serialRelay(serialDevice, txtCOM, txtBaud, lblPort);
    serialRelay.OpenSerialPort();
    if (lblPort.caption() != u"ON") {
        std::fprintf(stderr, "the serial port did not open\n");
        return 1;
    }
    // Non-blocking like the relay's own descriptor, so neither write ever waits for the line.
    ::fcntl(drained.slaveDescriptor(), F_SETFL,
        ::fcntl(drained.slaveDescriptor(), F_GETFL) | O_NONBLOCK);
    line = &drained;
    device = &serialDevice;
    relay = &serialRelay;

    for (int round = 0; round < kRounds; ++round) {
        for (const int size : kSizes) {
            const std::string bytes = std::string("/").append(std::to_string(size));
            benchmark::RegisterBenchmark(
                inRound("PlainWrite" + bytes, round).c_str(), PlainWrite, size)
                ->UseManualTime()
                ->Iterations(kIterations);
            benchmark::RegisterBenchmark(
                inRound("RelayDatagram" + bytes, round).c_str(), RelayDatagram, size)
                ->UseManualTime()
                ->Iterations(kIterations);
        }
    }
    RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nMedians of %d alternating rounds, time of the write alone:\n", kRounds);
    for (const int size : kSizes) {
        const std::string bytes = std::string("/").append(std::to_string(size));
        const double plain = reporter.median("PlainWrite" + bytes);
        const double relayed = reporter.median("RelayDatagram" + bytes);
        if (plain > 0 && relayed > 0)
            std::printf("%5d bytes: RelayDatagram %.2f us, write() %.2f us, ratio %.2f\n", size,
                relayed / 1000, plain / 1000, relayed / plain);
    }
    return 0;
}
