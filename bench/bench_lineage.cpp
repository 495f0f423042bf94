// How old the picture is that a panel at the far end of a serial line shows: vexilo-relay and
// socat (UDP -> pty, -b 65536) side by side, each writing to a pseudo-terminal of its own whose
// master a thread reads at exactly the line's speed (start, 8 data and stop bit: speed / 10 bytes
// a second), as a UART would carry it. The stand-in server numbers each frame and notes when it
// sent it, to the relay and, half an interval later, the same frame to socat.
//   LineAge  per case: the age of each whole frame when its last byte arrived, median and
//            maximum, the last frame that arrived, frames cut; for the relay and for socat
//   WindowLineAge  the same for the window's serial relay (Form1 on the offscreen platform, its
//            port open on a pseudo-terminal linked as com3, its stream connection on)
// The summary at the end gives the ratios to socat and the targets.
#include "bench/support/benchflags.h"
#include "bench/support/figures.h"
#include "bench/support/offscreen.h"
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/pacedsender.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/socatrelay.h"
#include "window/form1.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Figures results;

// A frame of the size whose first four pixels carry its number: 12 x 12 pixels make 156 bytes,
// 48 x 64 make 3084.
QByteArray numberedFrame(qint64 size, quint32 sequence)
{
    const int width = size <= 156 ? 12 : 48;
    const int height = int((size - kHeaderSize) / width);
    QByteArray pixels(width * height, Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7 + sequence * 13) & 0xFF);
    pixels[0] = char(sequence >> 24);
    pixels[1] = char(sequence >> 16);
    pixels[2] = char(sequence >> 8);
    pixels[3] = char(sequence);
    return FrameDatagram(width, height, 1, 255, pixels);
}

// The far end of a line: reads the master no faster than the line's bytes a second, never
// saving up more than 2 ms of the line while nothing comes, and notes each whole frame.
class PacedFarEnd
{
public:
    struct Arrival
    {
        quint32 sequence;
        Clock::time_point at;
    };

    void start(int master, qint64 rate, qint64 size)
    {
        reader = std::thread([=, this] { run(master, rate, size); });
    }
    // Whether nothing has come for the time (or nothing at all yet).
    bool isQuiet(std::chrono::milliseconds quiet) const
    {
        return Clock::now() - Clock::time_point(Clock::duration(lastByteTicks.load())) > quiet;
    }
    // Stops once nothing has come for the quiet time, or at the limit.
    void finish(std::chrono::milliseconds quiet, Clock::time_point limit)
    {
        quietFor = quiet;
        until = limit;
        finishing = true;
        if (reader.joinable())
            reader.join();
    }

    std::vector<Arrival> arrivals;
    qint64 cut = 0;

private:
    void run(int master, qint64 rate, qint64 size)
    {
        const double bucket = std::max(64.0, double(rate) * 0.002);
        double tokens = 0;
        QByteArray frame;
        auto last = Clock::now();
        auto lastByte = last;
        for (;;) {
            const auto now = Clock::now();
            tokens = std::min(
                bucket, tokens + std::chrono::duration<double>(now - last).count() * double(rate));
            last = now;
            if (finishing && (now - lastByte > quietFor || now > until))
                return;
            const qint64 allowed = std::min<qint64>(qint64(tokens), size - frame.size());
            if (allowed <= 0) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            pollfd line{master, POLLIN, 0};
            if (::poll(&line, 1, 1) != 1)
                continue;
            char chunk[4096];
            const ssize_t n
                = ::read(master, chunk, size_t(std::min<qint64>(allowed, sizeof chunk)));
            if (n <= 0)
                continue;
            lastByte = Clock::now();
            lastByteTicks = lastByte.time_since_epoch().count();
            tokens -= double(n);
            frame.append(chunk, n);
            if (frame.size() < size)
                continue;
            const auto *pixels = reinterpret_cast<const uchar *>(frame.constData() + kHeaderSize);
            const quint32 sequence = (quint32(pixels[0]) << 24) | (quint32(pixels[1]) << 16)
                | (quint32(pixels[2]) << 8) | quint32(pixels[3]);
            if (frame == numberedFrame(size, sequence))
                arrivals.push_back({sequence, lastByte});
            else
                ++cut;
            frame.clear();
        }
    }

    std::thread reader;
    std::atomic<bool> finishing = false;
    std::atomic<Clock::rep> lastByteTicks = Clock::now().time_since_epoch().count();
    std::chrono::milliseconds quietFor{0};
    Clock::time_point until;
};

struct Ages
{
    double medianMs = 0;
    double maxMs = 0;
    qint64 whole = 0;
    qint64 last = -1;
};

Ages agesOf(
    const std::vector<PacedFarEnd::Arrival> &arrivals, const std::vector<Clock::time_point> &sentAt)
{
    Ages ages;
    std::vector<double> millis;
    for (const PacedFarEnd::Arrival &arrival : arrivals) {
        if (arrival.sequence >= sentAt.size())
            continue;
        millis.push_back(
            std::chrono::duration<double, std::milli>(arrival.at - sentAt[arrival.sequence])
                .count());
        ages.last = arrival.sequence;
    }
    ages.whole = qint64(millis.size());
    if (millis.empty())
        return ages;
    ages.maxMs = *std::max_element(millis.begin(), millis.end());
    ages.medianMs = percentile(millis, 0.5);
    return ages;
}

// One case: vexilo-relay and socat started afresh at the line's speed, the stream sent to both,
// and the far ends read until the lines fall quiet.
void LineAge(benchmark::State &state)
{
    const qint64 speed = state.range(0);
    const qint64 framesPerSecond = state.range(1);
    const qint64 size = state.range(2);
    const qint64 count = framesPerSecond >= 1000 ? 2000 : 200;
    const qint64 rate = speed / 10;
    const std::chrono::microseconds interval(1'000'000 / framesPerSecond);
    const std::string key = std::to_string(speed) + "/" + std::to_string(framesPerSecond) + "/"
        + std::to_string(size);
    std::vector<QByteArray> frames;
    for (qint64 k = 0; k < count; ++k)
        frames.push_back(numberedFrame(size, quint32(k)));

    for (auto _ : state) {
        quint16 port = 0;
        const int server = Loopback::plainServerSocket(&port);
        const quint16 socatPort = Loopback::freePort();
        PseudoTerminal relayLine, socatLine;
        QProcess relay;
        SocatRelay socat;
        relay.start(QStringLiteral(VEXILO_RELAY),
            {QStringLiteral("--server"), QStringLiteral("127.0.0.2:%1").arg(port),
                QStringLiteral("--serial"), relayLine.slavePath(), QStringLiteral("--speed"),
                QString::number(speed)});
        pollfd heartbeat{server, POLLIN, 0};
        if (server < 0 || !relay.waitForStarted() || !socat.start(socatPort, socatLine.slavePath())
            || ::poll(&heartbeat, 1, 3000) != 1) {
            state.SkipWithError("vexilo-relay or socat did not start");
            return;
        }
        std::this_thread::sleep_for(300ms);
        // socat sets the line up when it opens it; the far ends start clean.
        relayLine.readAvailable();
        socatLine.readAvailable();
        PacedFarEnd relayEnd, socatEnd;
        relayEnd.start(relayLine.masterDescriptor(), rate, size);
        socatEnd.start(socatLine.masterDescriptor(), rate, size);

        const sockaddr_in toRelay = Loopback::socketAddress(Loopback::programAddress(), port);
        const sockaddr_in toSocat = Loopback::socketAddress(Loopback::programAddress(), socatPort);
        std::vector<Clock::time_point> sentRelay(static_cast<std::size_t>(count));
        std::vector<Clock::time_point> sentSocat(static_cast<std::size_t>(count));
        auto next = Clock::now();
        for (qint64 k = 0; k < count; ++k) {
            std::this_thread::sleep_until(next);
            sentRelay[std::size_t(k)] = Clock::now();
            sendDatagram(server, toRelay, frames[std::size_t(k)]);
            std::this_thread::sleep_until(next + interval / 2);
            sentSocat[std::size_t(k)] = Clock::now();
            sendDatagram(server, toSocat, frames[std::size_t(k)]);
            next += interval;
        }
        // socat may be many seconds behind; it is given at most 40 s to catch up.
        const auto limit = Clock::now() + 40s;
        relayEnd.finish(2s, limit);
        socatEnd.finish(2s, limit);
        relay.terminate();
        relay.waitForFinished(3000);
        ::close(server);

        const Ages viaRelay = agesOf(relayEnd.arrivals, sentRelay);
        const Ages viaSocat = agesOf(socatEnd.arrivals, sentSocat);
        results["relayMedian " + key] = viaRelay.medianMs;
        results["relayMax " + key] = viaRelay.maxMs;
        results["relayLast " + key] = double(viaRelay.last);
        results["relayWhole " + key] = double(viaRelay.whole);
        results["relayCut " + key] = double(relayEnd.cut);
        results["socatMedian " + key] = viaSocat.medianMs;
        results["socatMax " + key] = viaSocat.maxMs;
        results["socatLast " + key] = double(viaSocat.last);
        results["socatWhole " + key] = double(viaSocat.whole);
        results["count " + key] = double(count);
        state.counters["relay_median_ms"] = viaRelay.medianMs;
        state.counters["relay_max_ms"] = viaRelay.maxMs;
        state.counters["relay_last"] = double(viaRelay.last);
        state.counters["relay_whole"] = double(viaRelay.whole);
        state.counters["relay_cut"] = double(relayEnd.cut);
        state.counters["socat_median_ms"] = viaSocat.medianMs;
        state.counters["socat_max_ms"] = viaSocat.maxMs;
        state.counters["socat_last"] = double(viaSocat.last);
        std::fprintf(stderr, "%s", relay.readAllStandardError().constData());
    }
}

// The window's serial relay on the same line: the window runs in this thread's event loop while
// a thread sends the stream and another reads the line.
void WindowLineAge(benchmark::State &state)
{
    const qint64 speed = state.range(0);
    const qint64 framesPerSecond = state.range(1);
    const qint64 size = state.range(2);
    const qint64 count = framesPerSecond >= 1000 ? 2000 : 200;
    const std::chrono::microseconds interval(1'000'000 / framesPerSecond);
    const std::string key = "window " + std::to_string(speed) + "/"
        + std::to_string(framesPerSecond) + "/" + std::to_string(size);
    std::vector<QByteArray> frames;
    for (qint64 k = 0; k < count; ++k)
        frames.push_back(numberedFrame(size, quint32(k)));

    for (auto _ : state) {
        QTemporaryDir folder;
        PseudoTerminal line;
        quint16 port = 0;
        const int server = Loopback::plainServerSocket(&port);
        if (!folder.isValid() || !line.linkAs(folder.path(), 3) || server < 0) {
            state.SkipWithError("no folder, line or server socket");
            return;
        }
        Form1 form(folder.path());
        const auto box = [&](const char *name) {
            return form.findChild<QLineEdit *>(QString::fromLatin1(name));
        };
        box("txtCOM")->setText(QStringLiteral("3"));
        box("txtBaud")->setText(QString::number(speed));
        form.findChild<QPushButton *>(QStringLiteral("cmdOpen"))->click();
        box("txtServer")->setText(QStringLiteral("127.0.0.2"));
        box("txtPort")->setText(QString::number(port));
        form.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
        {
            // The port open and the first heartbeat out before the stream starts.
            QEventLoop settle;
            QTimer::singleShot(300ms, &settle, &QEventLoop::quit);
            settle.exec();
        }
        line.readAvailable();
        PacedFarEnd farEnd;
        farEnd.start(line.masterDescriptor(), speed / 10, size);

        std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(count));
        std::atomic<bool> sent = false;
        std::thread sender([&] {
            const sockaddr_in to = Loopback::socketAddress(Loopback::programAddress(), port);
            auto next = Clock::now();
            for (qint64 k = 0; k < count; ++k) {
                std::this_thread::sleep_until(next);
                sentAt[std::size_t(k)] = Clock::now();
                sendDatagram(server, to, frames[std::size_t(k)]);
                next += interval;
            }
            sent = true;
        });
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (sent && farEnd.isQuiet(2s))
                wait.quit();
        });
        poll.start(20ms);
        wait.exec();
        sender.join();
        farEnd.finish(0ms, Clock::now());
        form.findChild<QPushButton *>(QStringLiteral("cmdDisconnect"))->click();
        ::close(server);

        const Ages ages = agesOf(farEnd.arrivals, sentAt);
        results["relayMedian " + key] = ages.medianMs;
        results["relayMax " + key] = ages.maxMs;
        results["relayLast " + key] = double(ages.last);
        results["relayWhole " + key] = double(ages.whole);
        results["relayCut " + key] = double(farEnd.cut);
        results["count " + key] = double(count);
        state.counters["window_median_ms"] = ages.medianMs;
        state.counters["window_max_ms"] = ages.maxMs;
        state.counters["window_last"] = double(ages.last);
        state.counters["window_whole"] = double(ages.whole);
        state.counters["window_cut"] = double(farEnd.cut);
    }
}

BENCHMARK(LineAge)
    ->Args({57600, 25, 3084})
    ->Args({4000000, 1000, 3084})
    ->Args({115200, 25, 156})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(WindowLineAge)
    ->Args({57600, 25, 3084})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

struct Target
{
    const char *key;
    const char *what;
    double medianMs;
    double maxMs;
};

void printSummary()
{
    const Target targets[] = {
        {"57600/25/3084", "57,600 baud, 25 frames/s of 3,084 B", 1100, 1700},
        {"4000000/1000/3084", "4,000,000 baud, 1,000 frames/s of 3,084 B", 20, 0},
        {"115200/25/156", "115,200 baud, 25 frames/s of 156 B", 30, 0},
    };
    for (const Target &target : targets) {
        const std::string k(target.key);
        if (results.value("count " + k) > 0) {
            std::printf("%s: vexilo-relay median age %.1f ms, max %.1f ms, last frame #%.0f of "
                        "%.0f, %.0f whole, %.0f cut; socat median %.1f ms (ratio %.3f), max %.1f "
                        "ms, last #%.0f, %.0f whole; target median at most %.0f ms",
                target.what, results.value("relayMedian " + k), results.value("relayMax " + k),
                results.value("relayLast " + k), results.value("count " + k) - 1,
                results.value("relayWhole " + k), results.value("relayCut " + k),
                results.value("socatMedian " + k),
                results.value("socatMedian " + k) > 0
                    ? results.value("relayMedian " + k) / results.value("socatMedian " + k)
                    : 0.0,
                results.value("socatMax " + k), results.value("socatLast " + k),
                results.value("socatWhole " + k), target.medianMs);
            if (target.maxMs > 0)
                std::printf(", max at most %.0f ms", target.maxMs);
            std::printf("\n");
        }
        const std::string window = "window " + k;
        if (results.value("count " + window) > 0)
            std::printf("%s, the window's serial relay: median age %.1f ms, max %.1f ms, last "
                        "frame #%.0f of %.0f, %.0f whole, %.0f cut\n",
                target.what, results.value("relayMedian " + window),
                results.value("relayMax " + window), results.value("relayLast " + window),
                results.value("count " + window) - 1, results.value("relayWhole " + window),
                results.value("relayCut " + window));
    }
}

} // namespace

int main(int argc, char **argv)
{
    useOffscreenUnlessSet();
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv, printSummary);
}
