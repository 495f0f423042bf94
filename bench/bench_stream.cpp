// The stream connection end to end on loopback: 96 x 32 frame datagrams from 127.0.0.2, cells of
// 10 x 20, the relay writing to a pseudo-terminal whose master a thread drains. The line is opened
// at 4,000,000 baud and paced by that speed (a pseudo-terminal reports no queue count): it carries
// 130 of these datagrams a second, and the relay leaves out older ones for newer ones beyond that,
// in the whole path and in the plain loop alike. Those are counted apart from losses.
//   Work         one datagram through RelayDatagram and RenderFrame, no socket or event loop
//   Dispatch     the whole path (socket, event loop, endpoint, relay, drawing) at the highest
//                rate it receives without loss: the sender keeps a few datagrams in flight. Its
//                rounds alternate with rounds of the plain loop of Work, for the ratio.
//   BareReceive  a plain blocking receive loop fed the same way (the kernel's limit)
//   Paced        1000 frames a second through the whole path, counting what is lost
//   Latency      25 frames a second (a stream the line carries), each datagram sent -> its last
//                byte at the pty master, through the program and through socat relaying the
//                same traffic to a pseudo-terminal; datagrams carry their number
// The summary at the end gives the ratios.
#include "bench/support/figures.h"
#include "bench/support/offscreen.h"
#include "bench/support/sentframes.h"
#include "connection/streamconnection.h"
#include "display/framerenderer.h"
#include "line/serialdevice.h"
#include "net/udpendpoint.h"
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
// Datagrams the closed-loop sender keeps in flight, far below the socket's receive buffer.
constexpr qint64 kInFlight = 16;

Figures results;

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

// Frame k of a stream carries k in its first four pixels, so that each one at the far end is
// paired with its own send even where the line leaves some out.
std::vector<QByteArray> numberedFrames(qint64 count)
{
    std::vector<QByteArray> numbered;
    for (qint64 k = 0; k < count; ++k) {
        QByteArray datagram = frameDatagram(int(k));
        for (int i = 0; i < 4; ++i)
            datagram[kHeaderSize + i] = char(quint32(k) >> (24 - 8 * i));
        numbered.push_back(datagram);
    }
    return numbered;
}

// Microseconds from each send to its datagram's arrival, for those that arrived whole.
std::vector<double> pairedLatencies(
    const std::vector<DrainedLine::Arrival> &arrivals, const std::vector<Clock::time_point> &sent)
{
    std::vector<double> micros;
    for (const DrainedLine::Arrival &arrival : arrivals) {
        if (arrival.number >= 0)
            micros.push_back(std::chrono::duration<double, std::micro>(
                arrival.at - sent[std::size_t(arrival.number)])
                                 .count());
    }
    return micros;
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
    PlainTextBox txtServer, txtPort, txtCOM{"1"}, txtBaud{"4000000"};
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

// What the line did with the datagrams relayed since a mark: written whole, or left out for newer
// ones because the stream is faster than the line.
struct LineCount
{
    LineCount()
        : written(program->device.writtenDatagrams())
        , leftOut(program->device.droppedDatagrams())
    { }
    void addSince(const LineCount &mark, qint64 *writtenTotal, qint64 *leftOutTotal) const
    {
        *writtenTotal += written - mark.written;
        *leftOutTotal += leftOut - mark.leftOut;
    }
    qint64 written;
    qint64 leftOut;
};

// Relays and draws count datagrams back to back in a plain loop; the line writer hands the line
// what it carries and leaves out the rest, as it does in the whole path. Returns the seconds.
double plainLoop(qint64 count)
{
    const auto start = Clock::now();
    for (qint64 n = 0; n < count; ++n) {
        const QByteArray &datagram = frames()[std::size_t(n & 1)];
        program->relay.RelayDatagram(datagram);
        program->display.renderer.RenderFrame(datagram);
    }
    return secondsSince(start);
}

// Sends count datagrams through the whole path as fast as it receives them; returns the seconds
// and adds what did not arrive to lost, what the line wrote whole and what it left out.
double wholePath(quint16 port, qint64 count, qint64 *lost, qint64 *written, qint64 *leftOut)
{
    std::atomic<bool> abort = false;
    const qint64 base = program->arrivals.load();
    const LineCount mark;
    const auto consumed
        = [base] { return program->arrivals.load(std::memory_order_acquire) - base; };
    const auto start = Clock::now();
    std::thread sender = windowedSender(port, count, consumed, abort);
    program->runUntil(base + count, 30s);
    const double seconds = secondsSince(start);
    abort = true;
    sender.join();
    *lost += count - (program->arrivals.load() - base);
    LineCount().addSince(mark, written, leftOut);
    return seconds;
}

void Work(benchmark::State &state)
{
    const LineCount mark;
    for (auto _ : state) {
        program->relay.RelayDatagram(frames()[0]);
        program->display.renderer.RenderFrame(frames()[0]);
    }
    qint64 written = 0;
    qint64 leftOut = 0;
    LineCount().addSince(mark, &written, &leftOut);
    state.counters["line_written"] = double(written);
    state.counters["line_left_out"] = double(leftOut);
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
    for (auto _ : state) {
        double pathSeconds = 0;
        double workSeconds = 0;
        qint64 lost = 0;
        qint64 written = 0;
        qint64 leftOut = 0;
        for (int round = 0; round < kRounds; ++round) {
            pathSeconds += wholePath(port, count / kRounds, &lost, &written, &leftOut);
            workSeconds += plainLoop(count / kRounds);
        }
        results["dispatch"] = double(count - lost) / pathSeconds;
        results["work"] = double(count) / workSeconds;
        results["dispatchLost"] = double(lost);
        results["dispatchWritten"] = double(written);
        results["dispatchLeftOut"] = double(leftOut);
        results["dispatchCarried"] = pathSeconds * double(program->device.lineBytesPerSecond())
            / double(frames()[0].size());
        state.counters["lost"] = double(lost);
    }
    results["dispatchSent"] = double(count);
    state.counters["fps"] = results["dispatch"];
    state.counters["work_fps"] = results["work"];
    state.counters["line_written"] = results["dispatchWritten"];
    state.counters["line_left_out"] = results["dispatchLeftOut"];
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
    const LineCount mark;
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
    qint64 written = 0;
    qint64 leftOut = 0;
    LineCount().addSince(mark, &written, &leftOut);
    results["writtenAt" + std::to_string(rate)] = double(written);
    results["leftOutAt" + std::to_string(rate)] = double(leftOut);
    state.counters["line_written"] = double(written);
    state.counters["line_left_out"] = double(leftOut);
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
    const std::vector<QByteArray> numbered = numberedFrames(kLatencyFrames);
    const auto identify
        = [&numbered](QByteArrayView datagram) { return numberOf(datagram, numbered); };
    const LineCount mark;
    for (auto _ : state) {
        program->line.startNumbering(size, identify);
        socatLine.startNumbering(size, identify);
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
                sendDatagram(fd, toProgram, numbered[std::size_t(i)]);
                std::this_thread::sleep_until(next + kLatencyInterval / 2);
                sentSocat[std::size_t(i)] = Clock::now();
                sendDatagram(fd, toSocat, numbered[std::size_t(i)]);
                next += kLatencyInterval;
            }
            ::close(fd);
        });
        program->runUntil(base + kLatencyFrames, 20s);
        sender.join();
        std::this_thread::sleep_for(100ms);
        const std::vector<double> programMicros
            = pairedLatencies(program->line.arrivals(), sentProgram);
        const std::vector<double> socatMicros = pairedLatencies(socatLine.arrivals(), sentSocat);
        results["latencyProgram"] = percentile(programMicros, 0.5);
        results["latencySocat"] = percentile(socatMicros, 0.5);
        results["latencyProgramWhole"] = double(programMicros.size());
        results["latencySocatWhole"] = double(socatMicros.size());
        state.counters["program_us"] = results["latencyProgram"];
        state.counters["socat_us"] = results["latencySocat"];
        state.counters["program_whole"] = double(programMicros.size());
        state.counters["socat_whole"] = double(socatMicros.size());
    }
    qint64 written = 0;
    qint64 leftOut = 0;
    LineCount().addSince(mark, &written, &leftOut);
    // The frames go with this case.
    program->line.stopNumbering();
    socatLine.stopNumbering();
    results["latencyLeftOut"] = double(leftOut);
    state.counters["line_left_out"] = double(leftOut);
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
    useOffscreenUnlessSet();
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

    std::printf("\nwhole dispatch %.0f frames/s, work alone %.0f frames/s, bare receive %.0f "
                "datagrams/s\n",
        results.value("dispatch"), results.value("work"), results.value("bare"));
    if (results.value("work") > 0)
        std::printf("dispatch / work = %.2f (target at least 0.70)\n",
            results.value("dispatch") / results.value("work"));
    if (results.value("bare") > 0)
        std::printf(
            "dispatch / bare receive = %.3f\n", results.value("dispatch") / results.value("bare"));
    // The dispatch rate counts as lossless when every datagram was received. The line carries
    // only so many a second at its speed; what it leaves out for newer ones is its policy, not
    // a loss of the path.
    if (results.contains("dispatchSent")) {
        std::printf("dispatch: %.0f of %.0f not received: %s\n", results.value("dispatchLost"),
            results.value("dispatchSent"),
            results.value("dispatchLost") == 0 ? "lossless" : "NOT lossless");
        std::printf("dispatch, at the line: %.0f written whole (it carries %.0f in that time), "
                    "%.0f left out for newer ones\n",
            results.value("dispatchWritten"), results.value("dispatchCarried"),
            results.value("dispatchLeftOut"));
    }
    if (results.contains("lostAt1000"))
        std::printf("1000 frames/s: %.0f of 3000 not received; at the line %.0f written whole "
                    "(it carries about 390 in 3 s), %.0f left out for newer ones\n",
            results.value("lostAt1000"), results.value("writtenAt1000"),
            results.value("leftOutAt1000"));
    if (results.value("latencySocat") > 0)
        std::printf("relay latency median: program %.0f us, socat %.0f us, ratio %.2f (target at "
                    "most 1.20); whole at the far end %.0f and %.0f of %lld, %.0f left out at the "
                    "line\n",
            results.value("latencyProgram"), results.value("latencySocat"),
            results.value("latencyProgram") / results.value("latencySocat"),
            results.value("latencyProgramWhole"), results.value("latencySocatWhole"),
            static_cast<long long>(kLatencyFrames), results.value("latencyLeftOut"));
    return 0;
}
