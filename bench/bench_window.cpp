// The visible program: the real window, shown (on the offscreen platform unless QT_QPA_PLATFORM
// says otherwise, e.g. xcb under xvfb-run), its serial port open on a pseudo-terminal whose master
// a thread drains, fed by a sender thread on loopback from the server's address.
//   window/...   CPU of the window's thread per frame at 25 and 1000 frames a second, with its
//                allocations and repaints per frame
//   render/...   CPU of RenderFrame alone per frame, called in a plain loop on the same window
//   program/...  relay latency, datagram sent -> its last byte at the pty master, through the
//                window, for streams the 4,000,000-baud line carries: 156 bytes at 25 and 1000
//                frames a second, 3084 bytes at 25 and 100; and for 3084 bytes at 1000 a second,
//                eight times what the line carries, the age of what reaches its far end and what
//                the window's relay dropped for newer datagrams
//   socat/...    the same traffic through socat to a pseudo-terminal of its own (streams the
//                line carries only: socat ignores the line's speed)
// Each datagram carries its number, so every one at the far end is paired with its own send.
// Every round runs each of them once, so that all meet the same load on the machine; the summary
// gives medians over the rounds.
#include "bench/support/allocations.h"
#include "bench/support/benchclock.h"
#include "bench/support/frameshape.h"
#include "bench/support/offscreen.h"
#include "bench/support/rounds.h"
#include "bench/support/sentframes.h"
#include "display/framerenderer.h"
#include "net/udpendpoint.h"
#include "protocol/frameheader.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"
#include "tests/support/onscreen.h"
#include "tests/support/pacedsender.h"
#include "tests/support/socatrelay.h"
#include "widgets/picturebox.h"
#include "window/form1.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr FrameShape kCpuShapes[] = {{96, 32, 10, 20}, {256, 200, 1, 1}};
constexpr int kRates[] = {25, 1000};

// 156 and 3084 bytes, drawn in cells of 10 x 20, at rates the window's line (400 kB/s at
// 4,000,000 baud) carries, set against socat; and one eight times faster than the line.
struct LineCase
{
    FrameShape shape;
    int rate;
    bool lineCarries;
};
constexpr LineCase kLineCases[] = {
    {{18, 8, 10, 20}, 25, true},
    {{18, 8, 10, 20}, 1000, true},
    {{96, 32, 10, 20}, 25, true},
    {{96, 32, 10, 20}, 100, true},
    {{96, 32, 10, 20}, 1000, false},
};
constexpr int kCpuRounds = 5;
constexpr int kLatencyRounds = 3;

// Two frames of the shape that differ in every pixel, sent in turn.
std::vector<QByteArray> framesOf(const FrameShape &shape)
{
    std::vector<QByteArray> frames;
    for (int variant = 0; variant < 2; ++variant) {
        QByteArray pixels(shape.width * shape.height, '\0');
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = char((i * 7 + variant * 50) & 0xFF);
        frames.push_back(FrameDatagram(shape.width, shape.height, 1, 255, pixels));
    }
    return frames;
}

// count frames of the shape, the k-th carrying k in its first four pixels; neighbours differ in
// every other pixel.
std::vector<QByteArray> numberedFramesOf(const FrameShape &shape, qint64 count)
{
    std::vector<QByteArray> frames;
    for (qint64 k = 0; k < count; ++k) {
        QByteArray pixels(shape.width * shape.height, '\0');
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = char((i * 7 + k * 50) & 0xFF);
        for (int i = 0; i < 4 && i < pixels.size(); ++i)
            pixels[i] = char(quint32(k) >> (24 - 8 * i));
        frames.push_back(FrameDatagram(shape.width, shape.height, 1, 255, pixels));
    }
    return frames;
}

sockaddr_in toProgram(quint16 port)
{
    return Loopback::socketAddress(Loopback::programAddress(), port);
}

std::chrono::microseconds intervalOf(int rate)
{
    return std::chrono::microseconds(1000000 / rate);
}

// "comN" in the window's settings folder, where it looks for serial port N, pointing at the line
// for as long as the bench runs.
class ComLink
{
public:
    bool make(const QString &settingsFolder, const QString &target)
    {
        const QDir folder(settingsFolder);
        for (int n = 255; n >= 200; --n) {
            const QString entry = folder.filePath(QStringLiteral("com%1").arg(n));
            if (QFileInfo(entry).exists() || QFileInfo(entry).isSymLink())
                continue;
            if (!QFile::link(target, entry))
                return false;
            path = entry;
            number = n;
            return true;
        }
        return false;
    }
    ~ComLink()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }

    QString path;
    int number = 0;
};

// The program's window with its serial port and its stream connection on.
struct Program
{
    bool start()
    {
        if (!line.isValid() || !link.make(settings.path(), line.slavePath()))
            return false;
        // The server's socket: the window's heartbeats land here and are never read.
        server = Loopback::plainServerSocket(&port);
        if (server < 0)
            return false;
        form.show();
        settle(300ms);
        QObject::connect(&form.endpoint(), &UdpEndpoint::DataArrival, &form,
            [this] { arrivals.fetch_add(1, std::memory_order_relaxed); });
        box("txtCOM")->setText(QString::number(link.number));
        box("txtBaud")->setText(QStringLiteral("4000000"));
        if (!openPort())
            return false;
        box("txtServer")->setText(QStringLiteral("127.0.0.2"));
        box("txtPort")->setText(QString::number(port));
        form.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
        settle(200ms);
        return true;
    }

    ~Program()
    {
        if (server >= 0)
            ::close(server);
    }

    QLineEdit *box(const char *name) { return form.findChild<QLineEdit *>(QLatin1String(name)); }

    bool openPort()
    {
        form.findChild<QPushButton *>(QStringLiteral("cmdOpen"))->click();
        return portIsOpen();
    }

    bool portIsOpen()
    {
        return form.findChild<QLabel *>(QStringLiteral("lblPort"))->text() == u"ON";
    }

    // Cells of the shape, laid out by one frame before anything is measured. The serial port is
    // opened afresh: one that closed itself under the last load is counted (as far as the
    // indicator, refreshed every second, has seen it), and the indicator may not show it yet.
    void prepare(const FrameShape &shape)
    {
        settle(20ms);
        if (!portIsOpen())
            ++portClosings;
        form.findChild<QPushButton *>(QStringLiteral("cmdClose"))->click();
        openPort();
        box("txtZoomW")->setText(QString::number(shape.cellWidth));
        box("txtZoomH")->setText(QString::number(shape.cellHeight));
        const qint64 target = arrivals.load() + 1;
        sendDatagram(server, toProgram(port), framesOf(shape)[1]);
        runUntil(target, 2s);
        settle(100ms);
    }

    // Runs the event loop until nothing more reaches the line's far end for 50 ms, so that what a
    // case counts there is its own.
    void waitForQuietLine()
    {
        qint64 before = -1;
        while (line.received() != before) {
            before = line.received();
            settle(50ms);
        }
    }

    // Runs the event loop until target datagrams have arrived in all or the time is up.
    void runUntil(qint64 target, Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        while (arrivals.load() < target && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    QTemporaryDir settings;
    Form1 form{settings.path()};
    PaintCounter paints{form.findChild<PictureBox *>(QStringLiteral("picOutput"))};
    DrainedLine line;
    ComLink link;
    int server = -1;
    quint16 port = 0;
    std::atomic<qint64> arrivals = 0;
    int portClosings = 0;
};

Program *program;

void windowCpu(benchmark::State &state, FrameShape shape, int rate)
{
    program->prepare(shape);
    const std::vector<QByteArray> frames = framesOf(shape);
    const qint64 count = rate == 25 ? 50 : 1000;
    const qint64 size = frames[0].size();
    for (auto _ : state) {
        program->waitForQuietLine();
        const qint64 base = program->arrivals.load();
        const qint64 lineBase = program->line.received();
        const int paintsBefore = program->paints.count();
        const long long allocationsBefore = allocationCount();
        const double cpuBefore = threadCpuMicros();
        const auto start = Clock::now();
        std::thread sender = pacedSender(
            program->server, toProgram(program->port), frames, count, intervalOf(rate), nullptr);
        program->runUntil(base + count, count * intervalOf(rate) + 2s);
        sender.join();
        // The last frame's repaint belongs to the frames.
        settle(50ms);
        const double cpu = threadCpuMicros() - cpuBefore;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const double arrived = double(program->arrivals.load() - base);
        state.counters["frames"] = arrived;
        state.counters["lost"] = double(count) - arrived;
        state.counters["cpu_us"] = arrived > 0 ? cpu / arrived : 0;
        state.counters["allocs"]
            = arrived > 0 ? double(allocationCount() - allocationsBefore) / arrived : 0;
        state.counters["repaints"]
            = arrived > 0 ? double(program->paints.count() - paintsBefore) / arrived : 0;
        state.counters["port_off"] = program->portIsOpen() ? 0 : 1;
        // Datagrams that arrived but never reached the line's far end, once it is quiet: left out
        // for newer ones when the stream is faster than the line.
        program->line.waitFor(lineBase + qint64(arrived) * size);
        state.counters["line_dropped"]
            = arrived - double((program->line.received() - lineBase) / size);
    }
}

// RenderFrame alone, back to back (rate 0: the baseline of the ratios) or paced at a rate with
// the thread asleep between frames, as the window's is, so that the surface has left the caches.
void renderCpu(benchmark::State &state, FrameShape shape, int rate)
{
    program->prepare(shape);
    const std::vector<QByteArray> frames = framesOf(shape);
    const int count = rate == 0 ? 200 : 50;
    FrameRenderer &renderer = program->form.renderer();
    for (auto _ : state) {
        const auto start = Clock::now();
        double cpu = 0;
        for (int i = 0; i < count; ++i) {
            if (rate > 0)
                std::this_thread::sleep_until(start + i * intervalOf(rate));
            const double before = threadCpuMicros();
            renderer.RenderFrame(frames[std::size_t(i & 1)]);
            cpu += threadCpuMicros() - before;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["cpu_us"] = cpu / count;
    }
    settle(50ms);
}

qint64 countAt(int rate)
{
    return std::max(100, rate * 2);
}

// Latency through the window, or through socat to a line of its own, for the same traffic: each
// whole datagram at the far end against the send of the one it is. Where the stream is faster
// than the line the same figures are the age of what the far end gets.
void relayLatency(benchmark::State &state, LineCase line, bool viaSocat)
{
    program->prepare(line.shape);
    const qint64 count = countAt(line.rate);
    const std::vector<QByteArray> frames = numberedFramesOf(line.shape, count);
    const qint64 size = frames[0].size();
    DrainedLine socatLine;
    SocatRelay socat;
    quint16 port = program->port;
    DrainedLine *farEnd = &program->line;
    if (viaSocat) {
        port = Loopback::freePort();
        farEnd = &socatLine;
        if (!socat.start(port, socatLine.slavePath())) {
            state.SkipWithError("socat does not start");
            return;
        }
    }
    for (auto _ : state) {
        farEnd->startNumbering(
            size, [&frames](QByteArrayView datagram) { return numberOf(datagram, frames); });
        std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
        const qint64 base = program->arrivals.load();
        const auto start = Clock::now();
        std::thread sender = pacedSender(
            program->server, toProgram(port), frames, count, intervalOf(line.rate), &sent);
        // The window goes on running beside socat too, as it would. The last datagram is never
        // dropped, so once it is at the far end nothing more comes.
        const auto deadline = start + count * intervalOf(line.rate) + 2s;
        const auto lastArrived = [&] {
            const auto arrivals = farEnd->arrivals();
            return !arrivals.empty() && arrivals.back().number == count - 1;
        };
        while (!lastArrived() && Clock::now() < deadline)
            settle(20ms);
        sender.join();
        settle(50ms);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        std::vector<double> micros;
        qint64 cut = 0;
        qint64 last = -1;
        for (const DrainedLine::Arrival &arrival : farEnd->arrivals()) {
            if (arrival.number < 0) {
                ++cut;
                continue;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(
                arrival.at - sent[std::size_t(arrival.number)])
                                 .count());
            last = std::max(last, arrival.number);
        }
        const double whole = double(micros.size());
        state.counters["p50_us"] = percentile(micros, 0.5);
        state.counters["p99_us"] = percentile(micros, 0.99);
        state.counters["max_us"] = percentile(micros, 1.0);
        state.counters["whole"] = whole;
        state.counters["lost"] = double(count) - whole;
        state.counters["cut"] = double(cut);
        state.counters["last"] = double(last);
        if (!viaSocat) {
            const double received = double(program->arrivals.load() - base);
            state.counters["not_received"] = double(count) - received;
            state.counters["line_dropped"] = received - whole;
        }
        state.counters["port_off"] = program->portIsOpen() ? 0 : 1;
    }
    // The frames go with this case.
    farEnd->stopNumbering();
}

std::string rateName(int rate)
{
    return std::to_string(rate) + "fps";
}

void printSummary(const RoundsReporter &reporter)
{
    std::printf(
        "\nCPU per frame of the window's thread, medians of %d alternating rounds:\n", kCpuRounds);
    std::printf(
        "(render: RenderFrame alone back to back; paced: at 25 frames/s, asleep between)\n");
    std::printf("(lost: of the frames sent, never received; line dropped: received, left out by "
                "the line for newer ones; sums over the rounds)\n");
    std::printf("%-20s %6s %10s %10s %8s %10s %8s %10s %10s %6s %10s\n", "frame/cell", "rate",
        "window us", "render us", "ratio", "paced us", "ratio", "allocs/fr", "paints/fr", "lost",
        "line drop");
    for (const FrameShape &shape : kCpuShapes) {
        const double render = reporter.medianCounter("render/" + shape.name(), "cpu_us");
        const double paced = reporter.medianCounter("render/" + shape.name() + "/25fps", "cpu_us");
        for (const int rate : kRates) {
            const std::string name = "window/" + shape.name() + "/" + rateName(rate);
            const double window = reporter.medianCounter(name, "cpu_us");
            std::printf("%-20s %6d %10.1f %10.1f %8.2f %10.1f %8.2f %10.2f %10.3f %6.0f %10.0f\n",
                shape.name().c_str(), rate, window, render, render > 0 ? window / render : 0.0,
                paced, paced > 0 ? window / paced : 0.0, reporter.medianCounter(name, "allocs"),
                reporter.medianCounter(name, "repaints"), reporter.sumCounter(name, "lost"),
                reporter.sumCounter(name, "line_dropped"));
        }
    }
    std::printf("\nRelay latency on streams the line carries, each datagram sent -> its last byte "
                "at the line's far end, medians of %d alternating rounds:\n",
        kLatencyRounds);
    std::printf("(lost: sent, never whole at the far end; cut: bytes at the far end that are no "
                "whole datagram; sums over the rounds)\n");
    std::printf("%6s %6s %10s %10s %10s %10s %8s %8s %6s %6s %6s\n", "bytes", "rate", "p50 us",
        "socat", "p99 us", "socat", "p50 /", "p99 /", "lost", "socat", "cut");
    for (const LineCase &line : kLineCases) {
        if (!line.lineCarries)
            continue;
        const std::string suffix = line.shape.name() + "/" + rateName(line.rate);
        const auto value = [&](const char *target, const char *counter) {
            return reporter.medianCounter(std::string(target) + "/" + suffix, counter);
        };
        const double p50 = value("program", "p50_us");
        const double socat50 = value("socat", "p50_us");
        const double p99 = value("program", "p99_us");
        const double socat99 = value("socat", "p99_us");
        std::printf("%6d %6d %10.0f %10.0f %10.0f %10.0f %8.2f %8.2f %6.0f %6.0f %6.0f\n",
            12 + line.shape.width * line.shape.height, line.rate, p50, socat50, p99, socat99,
            socat50 > 0 ? p50 / socat50 : 0.0, socat99 > 0 ? p99 / socat99 : 0.0,
            reporter.sumCounter("program/" + suffix, "lost"),
            reporter.sumCounter("socat/" + suffix, "lost"),
            reporter.sumCounter("program/" + suffix, "cut"));
    }
    std::printf("\nStreams faster than the line (400 kB/s at 4,000,000 baud): the age of each "
                "datagram at the far end, medians of %d rounds\n",
        kLatencyRounds);
    std::printf("(whole, dropped for newer ones, not received, cut: per round, medians; last: the "
                "highest number that arrived, of count - 1)\n");
    std::printf("%6s %6s %10s %10s %10s %8s %8s %8s %6s %8s\n", "bytes", "rate", "p50 ms", "p99 ms",
        "max ms", "whole", "dropped", "not rcvd", "cut", "last");
    for (const LineCase &line : kLineCases) {
        if (line.lineCarries)
            continue;
        const std::string name = "program/" + line.shape.name() + "/" + rateName(line.rate);
        const auto value
            = [&](const char *counter) { return reporter.medianCounter(name, counter); };
        std::printf("%6d %6d %10.2f %10.2f %10.2f %8.0f %8.0f %8.0f %6.0f %5.0f/%lld\n",
            12 + line.shape.width * line.shape.height, line.rate, value("p50_us") / 1000,
            value("p99_us") / 1000, value("max_us") / 1000, value("whole"), value("line_dropped"),
            value("not_received"), value("cut"), value("last"),
            static_cast<long long>(countAt(line.rate) - 1));
    }
}

} // namespace

int main(int argc, char **argv)
{
    useOffscreenUnlessSet();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto wired = std::make_unique<Program>();
    if (!wired->start()) {
        std::fprintf(stderr, "the window did not open its serial port or its connection\n");
        return 1;
    }
    program = wired.get();
    countAllocationsOfThisThread();

    for (int round = 0; round < kCpuRounds; ++round) {
        for (const FrameShape &shape : kCpuShapes) {
            addTimedOnce("render/" + shape.name(), round, renderCpu, shape, 0);
            addTimedOnce("render/" + shape.name() + "/25fps", round, renderCpu, shape, 25);
            for (const int rate : kRates)
                addTimedOnce(
                    "window/" + shape.name() + "/" + rateName(rate), round, windowCpu, shape, rate);
        }
    }
    for (int round = 0; round < kLatencyRounds; ++round) {
        for (const LineCase &line : kLineCases) {
            const std::string suffix = line.shape.name() + "/" + rateName(line.rate);
            addTimedOnce("program/" + suffix, round, relayLatency, line, false);
            if (line.lineCarries)
                addTimedOnce("socat/" + suffix, round, relayLatency, line, true);
        }
    }

    RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter);
    std::printf("\nthe serial port closed itself %d times under load and was opened again\n",
        wired->portClosings);
    // The window's shut-down sequence runs as it would when the user closes it.
    wired->form.close();
    return 0;
}
