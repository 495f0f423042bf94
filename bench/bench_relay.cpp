// Cost of relaying one datagram to an open serial line against a plain write() of the same
// bytes to the same pseudo-terminal, whose master a thread keeps draining. Between datagrams the
// clock stops until the drain has caught up, so every write meets a line with room, as a line
// that keeps pace with the stream does.
#include "platform/serialdevice.h"
#include "platform/textbox.h"
#include "serial/serialrelay.h"
#include "tests/support/drainedline.h"
#include "tests/support/plaintext.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// Waits (off the clock) until the line's far end has read everything written so far.
bool caughtUp(benchmark::State &state, DrainedLine &line, qint64 &sent, qint64 written)
{
    state.PauseTiming();
    sent += written;
    const bool drained = line.waitFor(sent);
    if (!drained)
        state.SkipWithError("the line stopped draining");
    state.ResumeTiming();
    return drained;
}

DrainedLine *line;
qint64 sent = 0;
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
        const ssize_t written
            = ::write(line->slaveDescriptor(), datagram.constData(), size_t(datagram.size()));
        benchmark::DoNotOptimize(written);
        shortWrites += written != datagram.size();
        if (!caughtUp(state, *line, sent, qMax<ssize_t>(written, 0)))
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
        if (!caughtUp(state, *line, sent, datagram.size()))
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
