// The visible program: the real window, shown (on the offscreen platform unless QT_QPA_PLATFORM
// says otherwise, e.g. xcb under xvfb-run), its serial port open on a pseudo-terminal whose master
// a thread drains, fed by a sender thread on loopback from the server's address.
//   window/...   CPU of the window's thread per frame at 25 and 1000 frames a second, with its
//                allocations and repaints per frame
//   render/...   CPU of RenderFrame alone per frame, called in a plain loop on the same window
//   program/...  relay latency, datagram sent -> its last byte at the pty master, through the
//                window, at 25 and 1000 frames a second of 156 and 3084 bytes
//   socat/...    the same traffic through socat to a pseudo-terminal of its own
// Every round runs each of them once, so that all meet the same load on the machine; the summary
// gives medians over the rounds.
#include "bench/support/allocations.h"
#include "bench/support/frameshape.h"
#include "bench/support/rounds.h"
#include "display/framerenderer.h"
#include "panel/form1.h"
#include "platform/picturebox.h"
#include "platform/udpendpoint.h"
#include "protocol/frameheader.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"
#include "tests/support/onscreen.h"
#include "tests/support/pacedsender.h"
#include "tests/support/socatrelay.h"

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
// 156 and 3084 bytes, drawn in cells of 10 x 20.
constexpr FrameShape kLatencyShapes[] = {{18, 8, 10, 20}, {96, 32, 10, 20}};
constexpr int kRates[] = {25, 1000};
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

sockaddr_in toProgram(quint16 port)
{
    return Loopback::socketAddress(Loopback::programAddress(), port);
}

std::chrono::microseconds intervalOf(int rate)
{
    return std::chrono::microseconds(1000000 / rate);
}

// CPU time of the calling thread: the window's, not the sender's or the drainers'. The thread's
// clock rather than getrusage, whose figure for a running thread lags until it is next scheduled.
double threadCpuMicros()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Runs the event loop for the given time.
void settle(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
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
        // Datagrams that arrived but never reached the line's far end, once it is quiet.
        program->line.waitFor(lineBase + qint64(arrived) * size);
        state.counters["line_lost"]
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

// Latency through the window, or through socat to a line of its own, for the same traffic.
void relayLatency(benchmark::State &state, FrameShape shape, int rate, bool viaSocat)
{
    program->prepare(shape);
    const std::vector<QByteArray> frames = framesOf(shape);
    const qint64 count = rate == 25 ? 100 : 2000;
    const qint64 size = frames[0].size();
    DrainedLine socatLine;
    SocatRelay socat;
    quint16 port = program->port;
    DrainedLine *line = &program->line;
    if (viaSocat) {
        port = Loopback::freePort();
        line = &socatLine;
        if (!socat.start(port, socatLine.slavePath())) {
            state.SkipWithError("socat does not start");
            return;
        }
    }
    for (auto _ : state) {
        line->startStamping(count, size);
        std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
        const auto start = Clock::now();
        std::thread sender
            = pacedSender(program->server, toProgram(port), frames, count, intervalOf(rate), &sent);
        // The window goes on running beside socat too, as it would.
        const auto deadline = start + count * intervalOf(rate) + 2s;
        while (line->stamped() < count && Clock::now() < deadline)
            settle(20ms);
        sender.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const std::vector<double> micros = latencies(sent, line->stamps());
        state.counters["p50_us"] = percentile(micros, 0.5);
        state.counters["p99_us"] = percentile(micros, 0.99);
        state.counters["lost"] = double(count - qint64(micros.size()));
        state.counters["port_off"] = program->portIsOpen() ? 0 : 1;
    }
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
    std::printf("(lost: of the frames sent, never received; line lost: received, never on the "
                "line; sums over the rounds)\n");
    std::printf("%-20s %6s %10s %10s %8s %10s %8s %10s %10s %6s %10s\n", "frame/cell", "rate",
        "window us", "render us", "ratio", "paced us", "ratio", "allocs/fr", "paints/fr", "lost",
        "line lost");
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
                reporter.sumCounter(name, "line_lost"));
        }
    }
    std::printf("\nRelay latency, sent -> last byte at the line's far end, medians of %d "
                "alternating rounds:\n",
        kLatencyRounds);
    std::printf("(lost: sent, never whole at the line's far end, summed over the rounds)\n");
    std::printf("%6s %6s %10s %10s %10s %10s %8s %8s %6s\n", "bytes", "rate", "p50 us", "socat",
        "p99 us", "socat", "p50 /", "p99 /", "lost");
    for (const FrameShape &shape : kLatencyShapes) {
        for (const int rate : kRates) {
            const std::string suffix = shape.name() + "/" + rateName(rate);
            const auto value = [&](const char *target, const char *counter) {
                return reporter.medianCounter(std::string(target) + "/" + suffix, counter);
            };
            const double p50 = value("program", "p50_us");
            const double socat50 = value("socat", "p50_us");
            const double p99 = value("program", "p99_us");
            const double socat99 = value("socat", "p99_us");
            std::printf("%6d %6d %10.0f %10.0f %10.0f %10.0f %8.2f %8.2f %6.0f\n",
                12 + shape.width * shape.height, rate, p50, socat50, p99, socat99,
                socat50 > 0 ? p50 / socat50 : 0.0, socat99 > 0 ? p99 / socat99 : 0.0,
                reporter.sumCounter("program/" + suffix, "lost"));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto wired = std::make_unique<Program>();
    if (!wired->start()) {
        std::fprintf(stderr, "the window did not open its serial port or its connection\n");
        return 1;
    }
    program = wired.get();
    countAllocationsOfThisThread();

    const auto add = [](const std::string &name, int round, auto function, auto... args) {
        benchmark::RegisterBenchmark(inRound(name, round).c_str(), function, args...)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (int round = 0; round < kCpuRounds; ++round) {
        for (const FrameShape &shape : kCpuShapes) {
            add("render/" + shape.name(), round, renderCpu, shape, 0);
            add("render/" + shape.name() + "/25fps", round, renderCpu, shape, 25);
            for (const int rate : kRates)
                add("window/" + shape.name() + "/" + rateName(rate), round, windowCpu, shape, rate);
        }
    }
    for (int round = 0; round < kLatencyRounds; ++round) {
        for (const FrameShape &shape : kLatencyShapes) {
            for (const int rate : kRates) {
                const std::string suffix = shape.name() + "/" + rateName(rate);
                add("program/" + suffix, round, relayLatency, shape, rate, false);
                add("socat/" + suffix, round, relayLatency, shape, rate, true);
            }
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
