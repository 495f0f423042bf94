// What recording costs the relay: two vexilo-relay processes on loopback, each writing to a
// drained pseudo-terminal of its own at 4,000,000 baud, one of them with --record. Each frame
// (96 x 32 RGB, 9,228 bytes) goes to one and, half an interval later, the same to the other,
// 1,000 a second, the order changing from round to round, so both meet the same load.
//   RecordSoak  rounds (--record_rounds=N, paired) of a few seconds (--record_seconds=N) of that
//               stream: CPU per frame of each from the scheduler's figures
// The relay sent each frame first costs more, by some 0.5 to 1 us a frame on the machine these
// figures come from, so the rounds' ratios fall into two groups by their order. The summary
// takes each pair of rounds, one in each order, as the geometric mean of its two ratios, and
// gives the median over the pairs, each order's median, and the spread.
#include "bench/support/benchclock.h"
#include "bench/support/benchflags.h"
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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int recordSeconds = 4;
int recordRounds = 6;
// Per round: CPU per frame of each relay, and their ratio.
std::vector<double> plainCpus, recordingCpus, ratios;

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
    const qint64 plainPid = rig->plain.relay.process.processId();
    const qint64 recordingPid = rig->recording.relay.process.processId();
    for (auto _ : state) {
        const qint64 plainBefore = processCpuNanoseconds(plainPid);
        const qint64 recordingBefore = processCpuNanoseconds(recordingPid);
        // Every other round the recording relay is sent each frame first, so neither gains from
        // its place in the interval.
        const bool plainFirst = plainCpus.size() % 2 == 0;
        const RelayProcess &first = plainFirst ? rig->plain.relay : rig->recording.relay;
        const RelayProcess &second = plainFirst ? rig->recording.relay : rig->plain.relay;
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            const QByteArray &datagram = datagrams[std::size_t(i) % datagrams.size()];
            std::this_thread::sleep_until(next);
            sendDatagram(first.server, first.to, datagram);
            std::this_thread::sleep_until(next + 500us);
            sendDatagram(second.server, second.to, datagram);
            next += 1000us;
        }
        std::this_thread::sleep_for(300ms);
        const double plain
            = double(processCpuNanoseconds(plainPid) - plainBefore) * 1e-9 / double(count);
        const double recording
            = double(processCpuNanoseconds(recordingPid) - recordingBefore) * 1e-9 / double(count);
        plainCpus.push_back(plain);
        recordingCpus.push_back(recording);
        ratios.push_back(plain > 0 ? recording / plain : 0.0);
        state.counters["plain_cpu_us"] = plain * 1e6;
        state.counters["recording_cpu_us"] = recording * 1e6;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    takeBenchFlags(argc, argv,
        {{"--record_seconds=", [](int n) { recordSeconds = std::max(1, n); }},
            {"--record_rounds=", [](int n) { recordRounds = std::max(2, n + n % 2); }}});
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("RecordSoak", RecordSoak)
        ->Iterations(recordRounds)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
    // Round 2k has the plain relay first, round 2k + 1 the recording one.
    std::vector<double> pairs, plainFirst, recordingFirst;
    for (std::size_t i = 0; i < ratios.size(); ++i)
        (i % 2 == 0 ? plainFirst : recordingFirst).push_back(ratios[i]);
    for (std::size_t i = 0; i + 1 < ratios.size(); i += 2)
        pairs.push_back(std::sqrt(ratios[i] * ratios[i + 1]));
    const auto [low, high] = std::minmax_element(pairs.begin(), pairs.end());
    std::printf(
        "\nvexilo-relay at 1000 frames/s of 96x32 RGB, %zu pairs of rounds of %d s: CPU per "
        "frame %.1f us without --record, %.1f us with it (medians); ratio %.2f (pairs "
        "%.2f - %.2f; target at most 1.10), %.2f with the plain relay sent each frame "
        "first, %.2f with the recording one; %.1f MB recorded\n",
        pairs.size(), recordSeconds, percentile(plainCpus, 0.5) * 1e6,
        percentile(recordingCpus, 0.5) * 1e6, percentile(pairs, 0.5), pairs.empty() ? 0.0 : *low,
        pairs.empty() ? 0.0 : *high, percentile(plainFirst, 0.5), percentile(recordingFirst, 0.5),
        double(recordedBytes) / 1e6);
    return 0;
}
