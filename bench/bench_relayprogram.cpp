// The vexilo-relay program against socat (UDP -> pty, -b 65536), both as processes on loopback,
// each writing to a pseudo-terminal of its own whose master a thread drains. Each datagram goes
// to the relay and, half an interval later, the same to socat, so that both meet the same load.
//   RelayLatency  datagram sent -> its last byte at the pty master, p50 and p99, at 25 and 1000
//                 frames a second for 156- and 3084-byte datagrams, and 100 a second of 3084
//                 (1,000 would be more than the line carries at 4,000,000 baud, 400 kB/s)
//   RelaySoak     1000 frames a second of 3084 bytes (--relay_soak_bytes=156 for a stream the
//                 line carries) for a few seconds (--relay_soak_seconds=30
//                 for the long run): loss, CPU per datagram from /proc/PID/stat, resident memory
// The summary at the end gives the ratios.
#include "bench/support/benchclock.h"
#include "bench/support/benchflags.h"
#include "bench/support/figures.h"
#include "protocol/frameheader.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"
#include "tests/support/pacedsender.h"
#include "tests/support/socatrelay.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QProcess>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Figures results;

// Resident memory of the process in KiB (its peak when peak is set).
qint64 residentKiB(qint64 pid, bool peak)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = peak ? "VmHWM:" : "VmRSS:";
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Two datagrams of the size that differ in every pixel: 12 x 12 pixels make 156 bytes, 64 x 48
// make 3084.
std::vector<QByteArray> datagramsOf(qint64 size)
{
    const int width = size <= 156 ? 12 : 64;
    const int height = int((size - kHeaderSize) / width);
    std::vector<QByteArray> datagrams;
    for (int variant = 0; variant < 2; ++variant) {
        QByteArray pixels(width * height, Qt::Uninitialized);
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = char((i * 7 + variant * 50) & 0xFF);
        datagrams.push_back(FrameDatagram(width, height, 1, 255, pixels));
    }
    return datagrams;
}

// vexilo-relay and socat side by side; the bench's server socket gets the relay's heartbeats.
struct RelayRig
{
    bool start()
    {
        server = Loopback::plainServerSocket(&port);
        socatPort = Loopback::freePort();
        if (server < 0 || !relayLine.isValid() || !socatLine.isValid())
            return false;
        relay.start(QStringLiteral(VEXILO_RELAY),
            {QStringLiteral("--server"), QStringLiteral("127.0.0.2:%1").arg(port),
                QStringLiteral("--serial"), relayLine.slavePath(), QStringLiteral("--speed"),
                QStringLiteral("4000000")});
        if (!relay.waitForStarted() || !socat.start(socatPort, socatLine.slavePath()))
            return false;
        // Subscribed once the first heartbeat is in.
        pollfd heartbeat{server, POLLIN, 0};
        if (::poll(&heartbeat, 1, 3000) != 1)
            return false;
        std::this_thread::sleep_for(300ms);
        toRelay = Loopback::socketAddress(Loopback::programAddress(), port);
        toSocat = Loopback::socketAddress(Loopback::programAddress(), socatPort);
        return true;
    }

    ~RelayRig()
    {
        relay.terminate();
        if (!relay.waitForFinished(3000))
            relay.kill();
        // The relay's own account: its statistics line at exit.
        std::fprintf(stderr, "%s", relay.readAllStandardError().constData());
        if (server >= 0)
            ::close(server);
    }

    // Sends count datagrams to each, the relay's and socat's half an interval apart; notes when
    // each left.
    void alternate(qint64 count, std::chrono::microseconds interval,
        const std::vector<QByteArray> &datagrams, std::vector<Clock::time_point> *sentRelay,
        std::vector<Clock::time_point> *sentSocat)
    {
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            const QByteArray &datagram = datagrams[std::size_t(i) % datagrams.size()];
            std::this_thread::sleep_until(next);
            if (sentRelay)
                (*sentRelay)[std::size_t(i)] = Clock::now();
            sendDatagram(server, toRelay, datagram);
            std::this_thread::sleep_until(next + interval / 2);
            if (sentSocat)
                (*sentSocat)[std::size_t(i)] = Clock::now();
            sendDatagram(server, toSocat, datagram);
            next += interval;
        }
    }

    DrainedLine relayLine;
    DrainedLine socatLine;
    QProcess relay;
    SocatRelay socat;
    int server = -1;
    quint16 port = 0;
    quint16 socatPort = 0;
    sockaddr_in toRelay{};
    sockaddr_in toSocat{};
};

RelayRig *relayRig;
int relaySoakSeconds = 3;
// 3,084 bytes at 1,000/s are more than a 4,000,000-baud line carries; 156 bytes are not.
qint64 relaySoakBytes = 3084;

void RelayLatency(benchmark::State &state)
{
    const qint64 rate = state.range(0);
    const qint64 size = state.range(1);
    const qint64 count = rate >= 100 ? 3 * rate : 150;
    const std::chrono::microseconds interval(1000000 / rate);
    const std::vector<QByteArray> datagrams = datagramsOf(size);
    const std::string key = std::to_string(rate) + "/" + std::to_string(size);
    for (auto _ : state) {
        relayRig->relayLine.startStamping(count, size);
        relayRig->socatLine.startStamping(count, size);
        std::vector<Clock::time_point> sentRelay(static_cast<std::size_t>(count));
        std::vector<Clock::time_point> sentSocat(static_cast<std::size_t>(count));
        relayRig->alternate(count, interval, datagrams, &sentRelay, &sentSocat);
        std::this_thread::sleep_for(200ms);
        const std::vector<double> viaRelay = latencies(sentRelay, relayRig->relayLine.stamps());
        const std::vector<double> viaSocat = latencies(sentSocat, relayRig->socatLine.stamps());
        results["relayP50 " + key] = percentile(viaRelay, 0.5);
        results["relayP99 " + key] = percentile(viaRelay, 0.99);
        results["socatP50 " + key] = percentile(viaSocat, 0.5);
        results["socatP99 " + key] = percentile(viaSocat, 0.99);
        state.counters["relay_p50_us"] = results["relayP50 " + key];
        state.counters["relay_p99_us"] = results["relayP99 " + key];
        state.counters["socat_p50_us"] = results["socatP50 " + key];
        state.counters["socat_p99_us"] = results["socatP99 " + key];
        state.counters["arrived"]
            = double(std::min(relayRig->relayLine.stamped(), relayRig->socatLine.stamped()));
    }
}

void RelaySoak(benchmark::State &state)
{
    const qint64 kSize = relaySoakBytes;
    const qint64 count = 1000 * qint64(relaySoakSeconds);
    const std::vector<QByteArray> datagrams = datagramsOf(kSize);
    for (auto _ : state) {
        const qint64 relayBefore = relayRig->relayLine.received();
        const qint64 socatBefore = relayRig->socatLine.received();
        const qint64 relayCpu = processCpuTicks(relayRig->relay.processId());
        const qint64 socatCpu = processCpuTicks(relayRig->socat.processId());
        relayRig->alternate(count, 1000us, datagrams, nullptr, nullptr);
        relayRig->relayLine.waitFor(relayBefore + count * kSize);
        relayRig->socatLine.waitFor(socatBefore + count * kSize);
        const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
        results["soakRelayLost"]
            = double(count - (relayRig->relayLine.received() - relayBefore) / kSize);
        results["soakSocatLost"]
            = double(count - (relayRig->socatLine.received() - socatBefore) / kSize);
        results["soakRelayCpu"] = double(processCpuTicks(relayRig->relay.processId()) - relayCpu)
            * tick / double(count);
        results["soakSocatCpu"] = double(processCpuTicks(relayRig->socat.processId()) - socatCpu)
            * tick / double(count);
        results["soakRelayRss"] = double(residentKiB(relayRig->relay.processId(), false));
        results["soakRelayPeak"] = double(residentKiB(relayRig->relay.processId(), true));
        results["soakCount"] = double(count);
        state.counters["relay_lost"] = results["soakRelayLost"];
        state.counters["socat_lost"] = results["soakSocatLost"];
        state.counters["relay_cpu_us"] = results["soakRelayCpu"] * 1e6;
        state.counters["socat_cpu_us"] = results["soakSocatCpu"] * 1e6;
        state.counters["relay_rss_kib"] = results["soakRelayRss"];
    }
}

BENCHMARK(RelayLatency)
    ->Args({25, 156})
    ->Args({25, 3084})
    ->Args({1000, 156})
    ->Args({100, 3084})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(RelaySoak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void printSummary()
{
    for (const char *key : {"25/156", "25/3084", "1000/156", "100/3084"}) {
        const std::string k(key);
        if (results.value("socatP50 " + k) <= 0)
            continue;
        std::printf("vexilo-relay latency at %s frames/s/bytes: p50 %.0f us (socat %.0f, ratio "
                    "%.2f), p99 %.0f us (socat %.0f, ratio %.2f); target at most 1.00\n",
            key, results.value("relayP50 " + k), results.value("socatP50 " + k),
            results.value("relayP50 " + k) / results.value("socatP50 " + k),
            results.value("relayP99 " + k), results.value("socatP99 " + k),
            results.value("relayP99 " + k) / results.value("socatP99 " + k));
    }
    if (results.contains("soakCount")) {
        std::printf("vexilo-relay at 1000 frames/s of %lld bytes for %.0f s: lost %.0f (socat "
                    "%.0f); CPU per datagram %.1f us (socat %.1f, ratio %.2f, target at most "
                    "1.20); resident %.1f MB, peak %.1f MB (target at most 20)\n",
            qlonglong(relaySoakBytes), results.value("soakCount") / 1000,
            results.value("soakRelayLost"), results.value("soakSocatLost"),
            results.value("soakRelayCpu") * 1e6, results.value("soakSocatCpu") * 1e6,
            results.value("soakSocatCpu") > 0
                ? results.value("soakRelayCpu") / results.value("soakSocatCpu")
                : 0.0,
            results.value("soakRelayRss") / 1024, results.value("soakRelayPeak") / 1024);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    takeBenchFlags(argc, argv,
        {{"--relay_soak_seconds=", [](int n) { relaySoakSeconds = std::max(1, n); }},
            {"--relay_soak_bytes=",
                [](int n) { relaySoakBytes = std::clamp<qint64>(n, 156, 3084); }}});
    benchmark::Initialize(&argc, argv);
    {
        RelayRig rig;
        if (!rig.start()) {
            std::fprintf(stderr, "vexilo-relay or socat did not start\n");
            return 1;
        }
        relayRig = &rig;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        relayRig = nullptr;
    }
    std::printf("\n");
    printSummary();
    return 0;
}
