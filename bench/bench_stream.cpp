// The stream connection end to end on loopback: 96 x 32 frame datagrams from 127.0.0.2, cells of
// 10 x 20, the relay writing to a pseudo-terminal whose master a thread drains.
//   Work         one datagram through RelayDatagram and RenderFrame, no socket or event loop
//   Dispatch     the whole path (socket, event loop, endpoint, relay, drawing) at the highest
//                rate it takes without loss: the sender keeps a few datagrams in flight. Its
//                rounds alternate with rounds of the plain loop of Work, for the ratio.
//   BareReceive  a plain blocking receive loop fed the same way (the kernel's limit)
//   Paced        1000 frames a second through the whole path, counting what is lost
//   Latency      25 frames a second, datagram sent -> its last byte at the pty master, through
//                the program and through socat relaying the same traffic to a pseudo-terminal
// The summary at the end gives the ratios.
#include "connection/streamconnection.h"
#include "display/framerenderer.h"
#include "platform/serialdevice.h"
#include "platform/udpendpoint.h"
#include "protocol/frameheader.h"
#include "serial/serialrelay.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"
#include "tests/support/pacedsender.h"
#include "tests/support/plaintext.h"
#include "tests/support/renderrig.h"
#include "tests/support/socatrelay.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 96;
constexpr int kHeight = 32;
// Datagrams the closed-loop sender keeps in flight, far below the socket's receive buffer, and
// how far it may run ahead of the line's far end, which the relay must never find full.
constexpr qint64 kInFlight = 16;
constexpr qint64 kLineAhead = 4;

std::map<std::string, double> results;

QByteArray frameDatagram(int variant)
{
    QByteArray pixels(kWidth * kHeight, Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7 + variant * 50) & 0xFF);
    return FrameDatagram(kWidth, kHeight, 1, 255, pixels);
}

const std::vector<QByteArray> &frames()
{
    static const std::vector<QByteArray> all{frameDatagram(0), frameDatagram(1)};
    return all;
}

// Sends count datagrams from the server's address, never more than kInFlight ahead of what
// consumed() reports.
std::thread windowedSender(
    quint16 port, qint64 count, std::function<qint64()> consumed, const std::atomic<bool> &abort)
{
    return std::thread([port, count, consumed = std::move(consumed), &abort] {
        const int fd = Loopback::plainSocket(Loopback::serverAddress());
        const sockaddr_in to = Loopback::socketAddress(Loopback::programAddress(), port);
        for (qint64 i = 0; i < count && !abort; ++i) {
            while (i - consumed() >= kInFlight && !abort)
                std::this_thread::yield();
            sendDatagram(fd, to, frames()[std::size_t(i & 1)]);
        }
        ::close(fd);
    });
}

// The window's parts as the program wires them, the window itself not shown.
struct Program
{
    Program()
    {
        QFile::link(line.slavePath(), QDir(folder.path()).filePath(QStringLiteral("com1")));
        device.setApplicationFolder(folder.path());
        relay.OpenSerialPort();
        QObject::connect(&endpoint, &UdpEndpoint::DataArrival, &display.window,
            [this] { arrivals.fetch_add(1, std::memory_order_release); });
    }

    void switchOn(quint16 port)
    {
        txtServer.setText(QStringLiteral("127.0.0.2"));
        txtPort.setText(QString::number(port));
        connection.switchOn();
    }

    // Runs the event loop until count more datagrams have arrived or the time is up.
    void runUntil(qint64 target, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (arrivals.load() < target && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    RenderRig display;
    PlainTextBox txtServer, txtPort, txtCOM{"1"}, txtBaud{"115200"};
    PlainLabel lblStatus, lblFPS, lblPort;
    QTemporaryDir folder;
    DrainedLine line;
    SerialDevice device;
    SerialRelay relay{device, txtCOM, txtBaud, lblPort};
    UdpEndpoint endpoint;
    StreamConnection connection{
        endpoint, display.renderer, relay, txtServer, txtPort, lblStatus, lblFPS};
    std::atomic<qint64> arrivals = 0;
};

Program *program;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Relays and draws count datagrams in a plain loop; the line catches up between them, off the
// clock, so every write meets a line with room. Returns the seconds of work.
double plainLoop(qint64 count)
{
    qint64 expected = program->line.received();
    Clock::duration busy{};
    for (qint64 n = 0; n < count; ++n) {
        const QByteArray &datagram = frames()[std::size_t(n & 1)];
        const auto begin = Clock::now();
        program->relay.RelayDatagram(datagram);
        program->display.renderer.RenderFrame(datagram);
        busy += Clock::now() - begin;
        expected += datagram.size();
        if (!program->line.waitFor(expected))
            return -1;
    }
    return std::chrono::duration<double>(busy).count();
}

// Sends count datagrams through the whole path as fast as it takes them; returns the seconds
// and adds what did not arrive to lost.
double wholePath(quint16 port, qint64 count, qint64 *lost)
{
    std::atomic<bool> abort = false;
    const qint64 base = program->arrivals.load();
    const qint64 lineBase = program->line.received();
    const qint64 size = frames()[0].size();
    const auto consumed = [base, lineBase, size] {
        const qint64 drawn = program->arrivals.load(std::memory_order_acquire) - base;
        const qint64 delivered = (program->line.received() - lineBase) / size;
        return std::min(drawn, delivered + kLineAhead - kInFlight);
    };
    const auto start = Clock::now();
    std::thread sender = windowedSender(port, count, consumed, abort);
    program->runUntil(base + count, 30s);
    const double seconds = secondsSince(start);
    abort = true;
    sender.join();
    *lost += count - (program->arrivals.load() - base);
    return seconds;
}

void Work(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 expected = program->line.received() + frames()[0].size();
        state.ResumeTiming();
        program->relay.RelayDatagram(frames()[0]);
        program->display.renderer.RenderFrame(frames()[0]);
        state.PauseTiming();
        if (!program->line.waitFor(expected)) {
            state.SkipWithError("the line stopped draining");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole path and the plain loop in alternating rounds, so that both meet the same load on
// the machine; the ratio of the two rates is the cost of socket, event loop and endpoint.
void Dispatch(benchmark::State &state)
{
    const qint64 count = state.range(0);
    constexpr int kRounds = 10;
    const quint16 port = Loopback::freePort();
    program->switchOn(port);
    const qint64 droppedBefore = program->device.droppedDatagrams();
    for (auto _ : state) {
        double pathSeconds = 0;
        double workSeconds = 0;
        qint64 lost = 0;
        for (int round = 0; round < kRounds; ++round) {
            pathSeconds += wholePath(port, count / kRounds, &lost);
            workSeconds += plainLoop(count / kRounds);
        }
        results["dispatch"] = double(count - lost) / pathSeconds;
        results["work"] = double(count) / workSeconds;
        results["dispatchLost"] = double(lost);
        state.counters["lost"] = double(lost);
    }
    results["dispatchSent"] = double(count);
    results["dispatchDropped"] = double(program->device.droppedDatagrams() - droppedBefore);
    state.counters["fps"] = results["dispatch"];
    state.counters["work_fps"] = results["work"];
    state.counters["serialDropped"] = results["dispatchDropped"];
    program->connection.switchOff();
}

void BareReceive(benchmark::State &state)
{
    const qint64 count = state.range(0);
    const quint16 port = Loopback::freePort();
    const int fd = Loopback::plainSocket(Loopback::programAddress(), port);
    static char buffer[65536];
    for (auto _ : state) {
        std::atomic<qint64> consumed = 0;
        std::atomic<bool> abort = false;
        const auto start = Clock::now();
        std::thread sender = windowedSender(
            port, count, [&consumed] { return consumed.load(std::memory_order_acquire); }, abort);
        while (consumed.load() < count) {
            if (::recv(fd, buffer, sizeof buffer, 0) < 0)
                break;
            consumed.fetch_add(1, std::memory_order_release);
        }
        sender.join();
        results["bare"] = double(consumed.load()) / secondsSince(start);
    }
    state.counters["fps"] = results["bare"];
    ::close(fd);
}

void Paced(benchmark::State &state)
{
    const qint64 rate = state.range(0);
    const qint64 count = rate * 3;
    const quint16 port = Loopback::freePort();
    program->switchOn(port);
    const qint64 droppedBefore = program->device.droppedDatagrams();
    for (auto _ : state) {
        const qint64 base = program->arrivals.load();
        const int fd = Loopback::plainSocket(Loopback::serverAddress());
        std::thread sender
            = pacedSender(fd, Loopback::socketAddress(Loopback::programAddress(), port), frames(),
                count, std::chrono::microseconds(1000000 / rate), nullptr);
        program->runUntil(base + count, 5s);
        sender.join();
        ::close(fd);
        program->runUntil(base + count, 500ms);
        const double lost = double(count - (program->arrivals.load() - base));
        results["lostAt" + std::to_string(rate)] = lost;
        state.counters["sent"] = double(count);
        state.counters["lost"] = lost;
    }
    results["droppedAt" + std::to_string(rate)]
        = double(program->device.droppedDatagrams() - droppedBefore);
    state.counters["serialDropped"] = results["droppedAt" + std::to_string(rate)];
    program->connection.switchOff();
}

constexpr qint64 kLatencyFrames = 200;
constexpr std::chrono::microseconds kLatencyInterval{40000};

// The same stream at 25 frames a second to the program and to socat, which relays it to a
// pseudo-terminal of its own; the two streams interleave 20 ms apart, so both meet the same
// load on the machine.
void Latency(benchmark::State &state)
{
    DrainedLine socatLine;
    const quint16 socatPort = Loopback::freePort();
    SocatRelay socat;
    if (!socat.start(socatPort, socatLine.slavePath())) {
        state.SkipWithError("socat does not start");
        return;
    }
    const quint16 port = Loopback::freePort();
    program->switchOn(port);
    const qint64 size = frames()[0].size();
    const qint64 droppedBefore = program->device.droppedDatagrams();
    for (auto _ : state) {
        program->line.startStamping(kLatencyFrames, size);
        socatLine.startStamping(kLatencyFrames, size);
        std::vector<Clock::time_point> sentProgram(kLatencyFrames);
        std::vector<Clock::time_point> sentSocat(kLatencyFrames);
        const qint64 base = program->arrivals.load();
        std::thread sender([&] {
            const int fd = Loopback::plainSocket(Loopback::serverAddress());
            const sockaddr_in toProgram = Loopback::socketAddress(Loopback::programAddress(), port);
            const sockaddr_in toSocat
                = Loopback::socketAddress(Loopback::programAddress(), socatPort);
            auto next = Clock::now();
            for (qint64 i = 0; i < kLatencyFrames; ++i) {
                std::this_thread::sleep_until(next);
                sentProgram[std::size_t(i)] = Clock::now();
                sendDatagram(fd, toProgram, frames()[std::size_t(i & 1)]);
                std::this_thread::sleep_until(next + kLatencyInterval / 2);
                sentSocat[std::size_t(i)] = Clock::now();
                sendDatagram(fd, toSocat, frames()[std::size_t(i & 1)]);
                next += kLatencyInterval;
            }
            ::close(fd);
        });
        program->runUntil(base + kLatencyFrames, 20s);
        sender.join();
        std::this_thread::sleep_for(100ms);
        const double viaProgram = percentile(latencies(sentProgram, program->line.stamps()), 0.5);
        const double viaSocat = percentile(latencies(sentSocat, socatLine.stamps()), 0.5);
        results["latencyProgram"] = viaProgram;
        results["latencySocat"] = viaSocat;
        state.counters["program_us"] = viaProgram;
        state.counters["socat_us"] = viaSocat;
        state.counters["arrived"] = double(std::min(program->line.stamped(), socatLine.stamped()));
    }
    state.counters["serialDropped"] = double(program->device.droppedDatagrams() - droppedBefore);
    program->connection.switchOff();
}

BENCHMARK(Work)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Dispatch)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareReceive)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Paced)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Latency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Program wired;
    if (!wired.device.PortOpen()) {
        std::fprintf(stderr, "the pseudo-terminal did not open as a serial port\n");
        return 1;
    }
    program = &wired;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto value = [](const char *name) {
        const auto found = results.find(name);
        return found == results.end() ? 0.0 : found->second;
    };
    std::printf("\nwhole dispatch %.0f frames/s, work alone %.0f frames/s, bare receive %.0f "
                "datagrams/s\n",
        value("dispatch"), value("work"), value("bare"));
    if (value("work") > 0)
        std::printf(
            "dispatch / work = %.2f (target at least 0.70)\n", value("dispatch") / value("work"));
    if (value("bare") > 0)
        std::printf("dispatch / bare receive = %.3f\n", value("dispatch") / value("bare"));
    // The dispatch rate counts as lossless only when every datagram was received and reached
    // the line.
    if (results.count("dispatchSent"))
        std::printf("dispatch: %.0f of %.0f not received, %.0f dropped at the line: %s\n",
            value("dispatchLost"), value("dispatchSent"), value("dispatchDropped"),
            value("dispatchLost") + value("dispatchDropped") == 0 ? "lossless" : "NOT lossless");
    if (results.count("lostAt1000"))
        std::printf("lost at 1000 frames/s: %.0f of 3000, %.0f dropped at the line\n",
            value("lostAt1000"), value("droppedAt1000"));
    if (value("latencySocat") > 0)
        std::printf("relay latency median: program %.0f us, socat %.0f us, ratio %.2f (target at "
                    "most 1.20)\n",
            value("latencyProgram"), value("latencySocat"),
            value("latencyProgram") / value("latencySocat"));
    return 0;
}
