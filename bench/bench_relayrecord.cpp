// What recording costs the relay: two vexilo-relay processes on loopback, each writing to a
// drained pseudo-terminal of its own at 4,000,000 baud, one of them with --record. Each frame
// (96 x 32 RGB, 9,228 bytes) goes to the plain one and, half an interval later, the same to the
// recording one, 1,000 a second, so both meet the same load.
//   RecordSoak  a few seconds (--record_seconds=N) of that stream: CPU per frame of each from
//               /proc/PID/stat, and the frames the recording holds at the end
// The summary at the end gives the ratio.
#include "bench/support/benchclock.h"
#include "bench/support/benchflags.h"
#include "bench/support/figures.h"
#include "bench/support/relayprocess.h"
#include "protocol/frameheader.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"
#include "tests/support/pacedsender.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Figures results;
int recordSeconds = 5;

std::vector<QByteArray> frames()
{
    std::vector<QByteArray> datagrams;
    for (int variant = 0; variant < 2; ++variant) {
        QByteArray pixels(96 * 32 * 3, Qt::Uninitialized);
        for (qsizetype i = 0; i < pixels.size(); ++i)
            pixels[i] = char((i * 7 + variant * 50) & 0xFF);
        datagrams.push_back(FrameDatagram(96, 32, 3, 255, pixels));
    }
    return datagrams;
}

// One relay with its server socket and its line.
struct Relay
{
    bool start(const QStringList &extra)
    {
        return line.isValid()
            && relay.start(QStringLiteral(VEXILO_RELAY),
                QStringList{QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
                    QStringLiteral("4000000")}
                    + extra);
    }

    DrainedLine line;
    RelayProcess relay;
};

struct Rig
{
    QTemporaryDir dir;
    Relay plain;
    Relay recording;
    QString file() const { return dir.filePath(QStringLiteral("bench.bml")); }
};
Rig *rig;

void RecordSoak(benchmark::State &state)
{
    const qint64 count = 1000 * qint64(recordSeconds);
    const std::vector<QByteArray> datagrams = frames();
    const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        const qint64 plainBefore = processCpuTicks(rig->plain.relay.process.processId());
        const qint64 recordingBefore = processCpuTicks(rig->recording.relay.process.processId());
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            const QByteArray &datagram = datagrams[std::size_t(i) % datagrams.size()];
            std::this_thread::sleep_until(next);
            sendDatagram(rig->plain.relay.server, rig->plain.relay.to, datagram);
            std::this_thread::sleep_until(next + 500us);
            sendDatagram(rig->recording.relay.server, rig->recording.relay.to, datagram);
            next += 1000us;
        }
        std::this_thread::sleep_for(300ms);
        results["plainCpu"]
            = double(processCpuTicks(rig->plain.relay.process.processId()) - plainBefore) * tick
            / double(count);
        results["recordingCpu"]
            = double(processCpuTicks(rig->recording.relay.process.processId()) - recordingBefore)
            * tick / double(count);
        results["count"] = double(count);
        state.counters["plain_cpu_us"] = results["plainCpu"] * 1e6;
        state.counters["recording_cpu_us"] = results["recordingCpu"] * 1e6;
    }
}

BENCHMARK(RecordSoak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    takeBenchFlags(
        argc, argv, {{"--record_seconds=", [](int n) { recordSeconds = std::max(1, n); }}});
    benchmark::Initialize(&argc, argv);
    qint64 recordedBytes = 0;
    {
        Rig bench;
        if (!bench.plain.start({})
            || !bench.recording.start({QStringLiteral("--record"), bench.file()})) {
            std::fprintf(stderr, "vexilo-relay did not start\n");
            return 1;
        }
        rig = &bench;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rig = nullptr;
        recordedBytes = QFile(bench.file()).size();
    }
    std::printf("\nvexilo-relay at 1000 frames/s of 96x32 RGB for %d s: CPU per frame %.1f us "
                "without --record, %.1f us with it, ratio %.2f (target at most 1.10); %.1f MB "
                "recorded\n",
        recordSeconds, results.value("plainCpu") * 1e6, results.value("recordingCpu") * 1e6,
        results.value("plainCpu") > 0 ? results.value("recordingCpu") / results.value("plainCpu")
                                      : 0.0,
        double(recordedBytes) / 1e6);
    return 0;
}
