// vexilo-relay driving LED panels, against the raw relay in the same run, and the raw relay
// against socat. Every program is a process of its own on loopback, each line a pseudo-terminal
// whose master a thread drains; each datagram goes to every program in turn, spread over the
// interval, so all meet the same load.
//   LedsCpu      rounds (--leds_rounds=N) of 1,000 frames a second of 96 x 32 RGB for a few
//                seconds (--leds_seconds=N): CPU per frame of --format adalight --serpentine
//                --brightness 50 --order grb, and of two raw outputs, each against one raw output
//   RawVsSocat   rounds (--leds_quiet_rounds=N) of 25 frames a second of 156 and of 3,084 bytes
//                (--leds_quiet_seconds=N): CPU per datagram of the raw relay against socat, at the
//                same wake-ups, and of a plain blocking loop (bench/plainudprelay) beside them
// CPU time is each process's on-CPU time from /proc/PID/task/*/schedstat (nanoseconds), so even
// a quiet stream of 25 a second is measured, not rounded to clock ticks.
#include "bench/support/benchclock.h"
#include "bench/support/benchflags.h"
#include "bench/support/relayprocess.h"
#include "protocol/frameheader.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"
#include "tests/support/pacedsender.h"
#include "tests/support/socatrelay.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int ledsSeconds = 3;
int ledsRounds = 5;
// Per round of LedsCpu: CPU per frame of each relay, and the two ratios to raw.
std::vector<double> ledsRaw, ledsLeds, ledsTwo, ledsRatio, twoRatio;
int quietSeconds = 8;
int quietRounds = 5;
// Per size, the relay's and socat's CPU per datagram in each round, and their ratio.
std::map<std::string, std::vector<double>> quietRelay, quietSocat, quietPlain, quietRatios;

// One program under measure: its process, its lines, the address it takes datagrams on.
struct Peer
{
    virtual ~Peer() = default;
    virtual qint64 processId() const = 0;
    sockaddr_in to{};
    std::vector<std::unique_ptr<DrainedLine>> lines;
};

struct RelayPeer final : Peer
{
    // outputs lines, each given --output LINE,extra (or --serial LINE alone for one).
    bool start(int outputs, const QStringList &options)
    {
        QStringList arguments{QStringLiteral("--speed"), QStringLiteral("4000000")};
        for (int i = 0; i < outputs; ++i) {
            lines.push_back(std::make_unique<DrainedLine>());
            if (!lines.back()->isValid())
                return false;
            arguments << (outputs == 1 ? QStringLiteral("--serial") : QStringLiteral("--output"))
                      << lines.back()->slavePath();
        }
        if (!relay.start(QStringLiteral(VEXILO_RELAY), arguments + options))
            return false;
        to = relay.to;
        return true;
    }
    qint64 processId() const override { return relay.process.processId(); }

    RelayProcess relay;
};

struct SocatPeer final : Peer
{
    bool start()
    {
        lines.push_back(std::make_unique<DrainedLine>());
        const quint16 port = Loopback::freePort();
        to = Loopback::socketAddress(Loopback::programAddress(), port);
        return lines.back()->isValid() && socat.start(port, lines.back()->slavePath());
    }
    qint64 processId() const override { return socat.processId(); }

    SocatRelay socat;
};

// bench/plainudprelay: a blocking receive and a write, the floor a wake-up sets.
struct PlainPeer final : Peer
{
    ~PlainPeer() override
    {
        process.kill();
        process.waitForFinished();
    }
    bool start()
    {
        lines.push_back(std::make_unique<DrainedLine>());
        const quint16 port = Loopback::freePort();
        to = Loopback::socketAddress(Loopback::programAddress(), port);
        if (!lines.back()->isValid())
            return false;
        process.start(
            QStringLiteral(VEXILO_PLAIN_RELAY), {QString::number(port), lines.back()->slavePath()});
        // Its socket is bound at once; a moment covers the start.
        std::this_thread::sleep_for(200ms);
        return process.waitForStarted() && process.state() == QProcess::Running;
    }
    qint64 processId() const override { return process.processId(); }

    QProcess process;
};

// Sends count datagrams to each peer in turn, the peers spread evenly over the interval, and
// gives each peer's CPU nanoseconds per datagram.
std::vector<double> cpuPerDatagram(const std::vector<Peer *> &peers, const QByteArray &datagram,
    qint64 count, std::chrono::microseconds interval)
{
    const int sender = Loopback::plainSocket(Loopback::serverAddress());
    // Settled: the start-up's own work is not counted.
    std::this_thread::sleep_for(300ms);
    std::vector<qint64> before;
    for (const Peer *peer : peers)
        before.push_back(processCpuNanoseconds(peer->processId()));
    auto next = Clock::now();
    const auto spacing = interval / qint64(peers.size());
    for (qint64 i = 0; i < count; ++i) {
        for (const Peer *peer : peers) {
            std::this_thread::sleep_until(next);
            sendDatagram(sender, peer->to, datagram);
            next += spacing;
        }
    }
    // What is still on its way is finished and counted.
    std::this_thread::sleep_for(300ms);
    std::vector<double> perDatagram;
    for (size_t p = 0; p < peers.size(); ++p)
        perDatagram.push_back(
            double(processCpuNanoseconds(peers[p]->processId()) - before[p]) / double(count));
    ::close(sender);
    return perDatagram;
}

QByteArray frameOf(int width, int height, int channels)
{
    QByteArray pixels(width * height * channels, Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7) & 0xFF);
    return FrameDatagram(width, height, channels, 255, pixels);
}

// The relay's own datagrams are from the server's address: the bench's socket on 127.0.0.2 is
// the server of every relay.
void LedsCpu(benchmark::State &state)
{
    RelayPeer raw;
    RelayPeer leds;
    RelayPeer twoRaw;
    if (!raw.start(1, {}) || !twoRaw.start(2, {})
        || !leds.start(1,
            {QStringLiteral("--format"), QStringLiteral("adalight"), QStringLiteral("--serpentine"),
                QStringLiteral("--brightness"), QStringLiteral("50"), QStringLiteral("--order"),
                QStringLiteral("grb")})) {
        state.SkipWithError("a relay did not start");
        return;
    }
    const QByteArray datagram = frameOf(96, 32, 3);
    for (auto _ : state) {
        const std::vector<double> cpu
            = cpuPerDatagram({&raw, &leds, &twoRaw}, datagram, 1000 * ledsSeconds, 1000us);
        ledsRaw.push_back(cpu[0]);
        ledsLeds.push_back(cpu[1]);
        ledsTwo.push_back(cpu[2]);
        ledsRatio.push_back(cpu[1] / cpu[0]);
        twoRatio.push_back(cpu[2] / cpu[0]);
        state.counters["raw_us"] = cpu[0] / 1000;
        state.counters["leds_us"] = cpu[1] / 1000;
        state.counters["two_raw_us"] = cpu[2] / 1000;
    }
}

void RawVsSocat(benchmark::State &state)
{
    const qint64 size = state.range(0);
    RelayPeer raw;
    SocatPeer socat;
    PlainPeer plain;
    if (!raw.start(1, {}) || !socat.start() || !plain.start()) {
        state.SkipWithError("the relay, socat or the plain loop did not start");
        return;
    }
    // 12 x 12 grey pixels make 156 bytes, 64 x 48 make 3,084.
    const QByteArray datagram = size <= 156 ? frameOf(12, 12, 1) : frameOf(64, 48, 1);
    const std::string key = std::to_string(size);
    for (auto _ : state) {
        // Which comes first in the interval changes from round to round.
        std::vector<Peer *> peers{&raw, &socat, &plain};
        std::rotate(
            peers.begin(), peers.begin() + qsizetype(quietRatios[key].size() % 3), peers.end());
        const std::vector<double> cpu = cpuPerDatagram(peers, datagram, 25 * quietSeconds, 40000us);
        const auto of = [&](const Peer *peer) {
            return cpu[std::size_t(std::find(peers.begin(), peers.end(), peer) - peers.begin())];
        };
        const double relay = of(&raw);
        const double other = of(&socat);
        quietRelay[key].push_back(relay);
        quietSocat[key].push_back(other);
        quietPlain[key].push_back(of(&plain));
        quietRatios[key].push_back(other > 0 ? relay / other : 0.0);
        state.counters["relay_us"] = relay / 1000;
        state.counters["socat_us"] = other / 1000;
        state.counters["plain_us"] = of(&plain) / 1000;
    }
}

void printSummary()
{
    if (!ledsRatio.empty())
        std::printf("at 1000 frames/s of 96x32 RGB, %zu rounds of %d s: CPU per frame raw %.1f "
                    "us; adalight, serpentine, brightness 50, grb %.1f us (ratio %.2f, rounds "
                    "%.2f - %.2f, target at most 1.30); two raw outputs %.1f us (ratio %.2f, "
                    "rounds %.2f - %.2f, target at most 2.20) (medians)\n",
            ledsRatio.size(), ledsSeconds, percentile(ledsRaw, 0.5) / 1000,
            percentile(ledsLeds, 0.5) / 1000, percentile(ledsRatio, 0.5),
            *std::min_element(ledsRatio.begin(), ledsRatio.end()),
            *std::max_element(ledsRatio.begin(), ledsRatio.end()), percentile(ledsTwo, 0.5) / 1000,
            percentile(twoRatio, 0.5), *std::min_element(twoRatio.begin(), twoRatio.end()),
            *std::max_element(twoRatio.begin(), twoRatio.end()));
    for (const char *size : {"156", "3084"}) {
        const std::vector<double> &ratios = quietRatios[size];
        if (ratios.empty())
            continue;
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("at 25 frames/s of %s bytes, %zu rounds of %d s: CPU per datagram raw relay "
                    "%.1f us, socat %.1f us, plain loop %.1f us (medians); relay / socat %.2f "
                    "(rounds %.2f - %.2f; target at most 1.00)\n",
            size, ratios.size(), quietSeconds, percentile(quietRelay[size], 0.5) / 1000,
            percentile(quietSocat[size], 0.5) / 1000, percentile(quietPlain[size], 0.5) / 1000,
            percentile(ratios, 0.5), *low, *high);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    takeBenchFlags(argc, argv,
        {{"--leds_seconds=", [](int n) { ledsSeconds = std::max(1, n); }},
            {"--leds_rounds=", [](int n) { ledsRounds = std::max(1, n); }},
            {"--leds_quiet_seconds=", [](int n) { quietSeconds = std::max(1, n); }},
            {"--leds_quiet_rounds=", [](int n) { quietRounds = std::max(1, n); }}});
    benchmark::RegisterBenchmark("LedsCpu", LedsCpu)
        ->Iterations(ledsRounds)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const int size : {156, 3084})
        benchmark::RegisterBenchmark("RawVsSocat", RawVsSocat)
            ->Arg(size)
            ->Iterations(quietRounds)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return runBenchmarks(argc, argv, printSummary);
}
