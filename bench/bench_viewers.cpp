// The real window (Form1, its serial port off) beside plain Qt viewers of the same stream, each
// on a port of its own, shown (offscreen unless QT_QPA_PLATFORM says otherwise; under xvfb-run
// with a window manager and QT_QPA_PLATFORM=xcb the X server's CPU is measured too):
//   <load>/<viewer>   CPU of all the process's threads but the sender's per frame received,
//                     and, under Xvfb, the X server's CPU per repaint of the viewer's picture
//   sizes/<rate>      frames of 255 x 255 and 255 x 254 in turn at 10 x 20 cells: the longest
//                     gap between the window's heartbeats and how long "OFF" takes
// Every round runs each case once, so that all meet the same load on the machine; the summary
// gives medians over the rounds.
#include "bench/peerviewer.h"
#include "bench/support/benchclock.h"
#include "bench/support/offscreen.h"
#include "bench/support/rounds.h"
#include "net/udpendpoint.h"
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/onscreen.h"
#include "tests/support/pacedsender.h"
#include "tests/support/serverlistener.h"
#include "tests/support/testdatagrams.h"
#include "widgets/picturebox.h"
#include "window/form1.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 5;

struct Load
{
    const char *name;
    int width;
    int height;
    int cellWidth;
    int cellHeight;
    int rate;
    double changing; // the share of pixels that differ from one frame to the next
};

constexpr Load kLoads[] = {
    {"96x32/cell10x20/all/25fps", 96, 32, 10, 20, 25, 1.0},
    {"96x32/cell10x20/all/1000fps", 96, 32, 10, 20, 1000, 1.0},
    {"96x32/cell10x20/5pct/25fps", 96, 32, 10, 20, 25, 0.05},
    {"256x200/cell4x4/all/1000fps", 256, 200, 4, 4, 1000, 1.0},
};

struct Peer
{
    const char *name;
    PeerViewer::Kind kind;
    // The picture beside a panel, at the place Vexilo's output box has in its window, rather
    // than the whole window: the X server copies a part of the window then.
    bool beside = false;
};

constexpr Peer kPeers[] = {{"image", PeerViewer::Kind::Image}, {"direct", PeerViewer::Kind::Direct},
    {"changed", PeerViewer::Kind::Changed}, {"changed-beside", PeerViewer::Kind::Changed, true}};
// The window's output box: where it lies in the window, and how much room the window has besides.
constexpr QPoint kBoxPlace{162, 10};
constexpr QSize kPanelRoom{171, 20};
constexpr QPoint kWindowPlace{40, 40};

// The X server of the display, when it is an Xvfb of ours; -1 otherwise.
int xServerPid()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty() || QGuiApplication::platformName() != u"xcb")
        return -1;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        if (!words.isEmpty() && words[0].endsWith("Xvfb") && words.contains(display))
            return pid;
    }
    return -1;
}

// The CPU time of another process in microseconds, from its process clock (the tick counts of
// /proc are too coarse for a frame).
double processCpuOf(int pid)
{
    clockid_t clock{};
    timespec now{};
    if (pid < 0 || ::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0)
        return 0;
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Frames of the load in sequence: each differs from the one before in the given share of pixels.
std::vector<QByteArray> framesOf(const Load &load, int count)
{
    std::mt19937 random(7);
    QByteArray pixels(load.width * load.height, '\0');
    std::vector<QByteArray> frames;
    for (int k = 0; k < count; ++k) {
        for (int i = 0; i < pixels.size(); ++i) {
            if (load.changing >= 1.0)
                pixels[i] = char((i * 7 + k * 50) & 0xFF);
            else if (std::uniform_real_distribution<double>(0, 1)(random) < load.changing)
                pixels[i] = char(pixels[i] + 1 + int(random() % 254));
        }
        frames.push_back(FrameDatagram(load.width, load.height, 1, 255, pixels));
    }
    return frames;
}

// Sends the frames at the load's rate and tells its own CPU, which the figures leave out.
std::thread sender(int fd, quint16 port, const std::vector<QByteArray> &frames, qint64 count,
    int rate, double &cpu)
{
    return std::thread([fd, port, &frames, count, rate, &cpu] {
        const double before = threadCpuMicros();
        const sockaddr_in to = Loopback::socketAddress(Loopback::programAddress(), port);
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            sendDatagram(fd, to, frames[std::size_t(i) % frames.size()]);
            next += std::chrono::microseconds(1000000 / rate);
        }
        cpu = threadCpuMicros() - before;
    });
}

// The paint events of the window's output box and the pixels they covered.
class PaintTally : public QObject
{
public:
    explicit PaintTally(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    qint64 paints = 0;
    qint64 pixels = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                pixels += qint64(rect.width()) * rect.height();
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Bench
{
    bool start()
    {
        server = Loopback::plainServerSocket(&port);
        if (server < 0)
            return false;
        form.show();
        connect();
        xServer = xServerPid();
        return true;
    }

    void connect()
    {
        QObject::connect(&form.endpoint(), &UdpEndpoint::DataArrival, &form,
            [this] { arrivals.fetch_add(1, std::memory_order_relaxed); });
        box("txtServer")->setText(QStringLiteral("127.0.0.2"));
        box("txtPort")->setText(QString::number(port));
        form.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
        settle(200ms);
    }

    QLineEdit *box(const char *name) { return form.findChild<QLineEdit *>(QLatin1String(name)); }

    QTemporaryDir settings;
    Form1 form{settings.path()};
    PaintTally paints{form.findChild<PictureBox *>(QStringLiteral("picOutput"))};
    int server = -1;
    quint16 port = 0;
    int xServer = -1;
    std::atomic<qint64> arrivals = 0;
};

Bench *bench;

// Runs the event loop until done() or the time is up; a slow timer wakes it to look.
void runUntil(const std::function<bool()> &done, Clock::duration limit)
{
    QTimer wake;
    wake.start(20);
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

qint64 countOf(const Load &load)
{
    return load.rate == 25 ? 50 : 1000;
}

// One load through one viewer: nullptr is Vexilo's window.
void viewerCpu(benchmark::State &state, Load load, const Peer *peer)
{
    const std::vector<QByteArray> frames = framesOf(load, int(countOf(load)) + 1);
    std::unique_ptr<QWidget> panel;
    std::unique_ptr<PeerViewer> viewer;
    quint16 port = bench->port;
    std::function<qint64()> arrived = [] { return bench->arrivals.load(); };
    std::function<qint64()> repaints = [] { return bench->paints.paints; };
    std::function<qint64()> pixels = [] { return bench->paints.pixels; };
    if (peer) {
        viewer = std::make_unique<PeerViewer>(
            peer->kind, load.rate > 60, load.cellWidth, load.cellHeight);
        port = Loopback::freePort();
        if (!viewer->listen(port)) {
            state.SkipWithError("the viewer cannot listen");
            return;
        }
        if (peer->beside) {
            // A child of the panel, so that it paints into the panel's backing store as the
            // output box paints into the window's.
            panel = std::make_unique<QWidget>();
            viewer->setParent(panel.get());
            viewer->move(kBoxPlace);
            panel->show();
        } else {
            viewer->show();
        }
        arrived = [&viewer] { return viewer->frames; };
        repaints = [&viewer] { return viewer->paints; };
        pixels = [&viewer] { return viewer->paintedPixels; };
    } else {
        bench->box("txtZoomW")->setText(QString::number(load.cellWidth));
        bench->box("txtZoomH")->setText(QString::number(load.cellHeight));
    }
    // One frame lays out the picture before anything is measured.
    const qint64 first = arrived() + 1;
    sendDatagram(
        bench->server, Loopback::socketAddress(Loopback::programAddress(), port), frames.back());
    runUntil([&] { return arrived() >= first; }, 2s);
    if (panel)
        panel->setFixedSize(viewer->size() + kPanelRoom);
    // Every window at the same place on the screen, so that the X server's copies meet the same
    // conditions.
    QWidget *window = peer ? (panel ? panel.get() : viewer.get()) : &bench->form;
    window->move(kWindowPlace);
    settle(300ms);

    const qint64 count = countOf(load);
    for (auto _ : state) {
        const qint64 base = arrived();
        const qint64 paintsBefore = repaints();
        const qint64 pixelsBefore = pixels();
        const double xBefore = processCpuOf(bench->xServer);
        double senderCpu = 0;
        const double cpuBefore = processCpuMicros();
        const auto start = Clock::now();
        std::thread thread = sender(bench->server, port, frames, count, load.rate, senderCpu);
        runUntil([&] { return arrived() >= base + count; },
            count * std::chrono::microseconds(1000000 / load.rate) + 2s);
        thread.join();
        // The last frame's repaint belongs to the frames.
        settle(50ms);
        const double cpu = processCpuMicros() - cpuBefore - senderCpu;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const double frameCount = double(arrived() - base);
        const double shown = double(repaints() - paintsBefore);
        state.counters["frames"] = frameCount;
        state.counters["cpu_us"] = frameCount > 0 ? cpu / frameCount : 0;
        state.counters["shown"] = shown;
        state.counters["px_shown"] = shown > 0 ? double(pixels() - pixelsBefore) / shown : 0;
        state.counters["x_us"] = shown > 0 ? (processCpuOf(bench->xServer) - xBefore) / shown : 0;
    }
}

void sizeChanges(benchmark::State &state, int rate)
{
    const std::vector<QByteArray> frames = sizeChangingFrames();
    bench->box("txtZoomW")->setText(QStringLiteral("10"));
    bench->box("txtZoomH")->setText(QStringLiteral("20"));
    for (auto _ : state) {
        auto listener = std::make_unique<ServerListener>(bench->server);
        bench->form.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
        const auto start = Clock::now();
        double senderCpu = 0;
        std::thread thread
            = sender(bench->server, bench->port, frames, qint64(rate) * 5, rate, senderCpu);
        std::atomic<Clock::rep> pressed = 0;
        std::thread user([&] {
            std::this_thread::sleep_for(4500ms);
            pressed = Clock::now().time_since_epoch().count();
            QMetaObject::invokeMethod(
                bench->form.findChild<QPushButton *>(QStringLiteral("cmdDisconnect")),
                &QPushButton::click, Qt::QueuedConnection);
        });
        const auto done = [&] { return listener->goodbye().has_value(); };
        runUntil(done, 20s);
        user.join();
        thread.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const std::vector<Clock::time_point> beats = listener->heartbeats();
        const std::optional<Clock::time_point> goodbye = listener->goodbye();
        double gap = 0;
        for (std::size_t k = 1; k < beats.size(); ++k)
            gap = std::max(
                gap, std::chrono::duration<double, std::milli>(beats[k] - beats[k - 1]).count());
        state.counters["beats"] = double(beats.size());
        state.counters["gap_ms"] = gap;
        state.counters["off_ms"] = goodbye ? std::chrono::duration<double, std::milli>(*goodbye
                                       - Clock::time_point(Clock::duration(pressed.load())))
                                                 .count()
                                           : -1;
    }
    // The stream connection on again for the other cases.
    bench->form.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
    settle(200ms);
}

void printSummary(const RoundsReporter &reporter)
{
    std::printf("\nCPU of all threads but the sender's per frame, medians of %d alternating rounds "
                "(peers at 60 Hz where the stream is faster):\n",
        kRounds);
    std::printf("%-30s %10s %10s %8s %10s %8s %10s %8s %10s %8s\n", "load", "vexilo us", "image",
        "ratio", "direct", "ratio", "changed", "ratio", "beside", "ratio");
    const auto median = [&](const Load &load, const std::string &who, const char *counter) {
        return reporter.medianCounter(std::string(load.name) + "/" + who, counter);
    };
    for (const Load &load : kLoads) {
        const double vexilo = median(load, "vexilo", "cpu_us");
        std::printf("%-30s %10.1f", load.name, vexilo);
        for (const Peer &peer : kPeers) {
            const double peerCpu = median(load, peer.name, "cpu_us");
            std::printf(" %10.1f %8.2f", peerCpu, peerCpu > 0 ? vexilo / peerCpu : 0.0);
        }
        std::printf("\n");
    }
    std::printf("\nX server CPU per repaint of the picture (us), and pixels per repaint:\n");
    std::printf("%-30s %8s %8s %8s %8s %8s %8s %8s %10s %10s\n", "load", "vexilo", "image",
        "direct", "changed", "ratio", "beside", "ratio", "vexilo px", "changed px");
    for (const Load &load : kLoads) {
        const double vexilo = median(load, "vexilo", "x_us");
        const double changed = median(load, "changed", "x_us");
        const double beside = median(load, "changed-beside", "x_us");
        std::printf("%-30s %8.0f %8.0f %8.0f %8.0f %8.2f %8.0f %8.2f %10.0f %10.0f\n", load.name,
            vexilo, median(load, "image", "x_us"), median(load, "direct", "x_us"), changed,
            changed > 0 ? vexilo / changed : 0.0, beside, beside > 0 ? vexilo / beside : 0.0,
            median(load, "vexilo", "px_shown"), median(load, "changed", "px_shown"));
    }
    std::printf("\nFrames of 255 x 255 and 255 x 254 in turn at 10 x 20 cells, medians (max) of %d "
                "rounds:\n",
        kRounds);
    for (const int rate : {25, 300}) {
        const std::string name = "sizes/" + std::to_string(rate) + "fps";
        std::printf("%4d frames/s: longest heartbeat gap %.0f ms, OFF after %.1f ms\n", rate,
            reporter.medianCounter(name, "gap_ms"), reporter.medianCounter(name, "off_ms"));
    }
    std::printf(
        "(X server CPU measured: %s)\n", bench->xServer >= 0 ? "yes" : "no, not under Xvfb");
}

} // namespace

int main(int argc, char **argv)
{
    useOffscreenUnlessSet();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto wired = std::make_unique<Bench>();
    if (!wired->start()) {
        std::fprintf(stderr, "no server socket on loopback\n");
        return 1;
    }
    bench = wired.get();
    settle(300ms);

    for (int round = 0; round < kRounds; ++round) {
        for (const Load &load : kLoads) {
            addTimedOnce(std::string(load.name) + "/vexilo", round, viewerCpu, load, nullptr);
            for (const Peer &peer : kPeers)
                addTimedOnce(
                    std::string(load.name) + "/" + peer.name, round, viewerCpu, load, &peer);
        }
        for (const int rate : {25, 300})
            addTimedOnce("sizes/" + std::to_string(rate) + "fps", round, sizeChanges, rate);
    }
    RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter);
    wired->form.close();
    return 0;
}
