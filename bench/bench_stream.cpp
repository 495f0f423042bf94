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
//   RelayLatency the same for the vexilo-relay program against socat, both as processes, at 25
//                and 1000 frames a second for 156- and 3084-byte datagrams: p50 and p99
//   RelaySoak    1000 frames a second of 3084 bytes to vexilo-relay and to socat for a few
//                seconds (--relay_soak_seconds=30 for the long run): loss, CPU per datagram
//                from /proc/PID/stat, resident memory
// The summary at the end gives the ratios.
#include "connection/streamconnection.h"
#include "display/framerenderer.h"
#include "display/palette.h"
#include "platform/picturebox.h"
#include "platform/serialdevice.h"
#include "platform/textbox.h"
#include "platform/udpendpoint.h"
#include "protocol/frameheader.h"
#include "serial/serialrelay.h"
#include "tests/support/plaintext.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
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
    QByteArray datagram("#T&f");
    for (int field : {kHeight, kWidth, 1, 255}) {
        datagram.append(char(field >> 8));
        datagram.append(char(field & 0xFF));
    }
    for (int i = 0; i < kWidth * kHeight; ++i)
        datagram.append(char((i * 7 + variant * 50) & 0xFF));
    return datagram;
}

const std::vector<QByteArray> &frames()
{
    static const std::vector<QByteArray> all{frameDatagram(0), frameDatagram(1)};
    return all;
}

// A pseudo-terminal whose master a thread reads as fast as bytes come, noting when each whole
// datagram's worth has arrived.
struct DrainedLine
{
    DrainedLine()
    {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        slaveName = QString::fromLocal8Bit(name);
        drainer = std::thread([this] {
            static char chunk[1 << 16];
            while (!stop.load(std::memory_order_relaxed)) {
                pollfd line{master, POLLIN, 0};
                if (::poll(&line, 1, 20) != 1)
                    continue;
                const ssize_t n = ::read(master, chunk, sizeof chunk);
                if (n <= 0) {
                    ::usleep(1000);
                    continue;
                }
                const qint64 total = received.fetch_add(n) + n;
                const auto now = Clock::now();
                const qint64 size = stampSize.load();
                if (size > 0) {
                    while (stamped < qint64(stamps.size())
                        && total - stampBase >= (stamped + 1) * size)
                        stamps[std::size_t(stamped++)] = now;
                }
            }
        });
    }

    ~DrainedLine()
    {
        stop = true;
        if (drainer.joinable())
            drainer.join();
        ::close(slave);
        ::close(master);
    }

    // Whether the master has read total bytes in all within a generous time.
    bool waitFor(qint64 total) const
    {
        const auto giveUp = Clock::now() + 2s;
        while (received.load(std::memory_order_acquire) < total) {
            if (Clock::now() > giveUp)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    // Waits until nothing more arrives, then notes the arrival of the next count datagrams.
    void startStamping(qint64 count, qint64 datagramSize)
    {
        stampSize = 0;
        qint64 before = -1;
        while (received.load() != before) {
            before = received.load();
            std::this_thread::sleep_for(50ms);
        }
        stamps.assign(std::size_t(count), Clock::time_point());
        stamped = 0;
        stampBase = received.load();
        stampSize = datagramSize;
    }

    int master = -1;
    int slave = -1;
    QString slaveName;
    std::atomic<bool> stop = false;
    std::atomic<qint64> received = 0;
    std::atomic<qint64> stampSize = 0;
    qint64 stampBase = 0;
    qint64 stamped = 0;
    std::vector<Clock::time_point> stamps;
    std::thread drainer;
};

int udpSocket(const char *address, quint16 port = 0)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in programAddress(quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    return to;
}

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0, QAbstractSocket::DontShareAddress);
    return probe.localPort();
}

void send(int fd, const sockaddr_in &to, const QByteArray &datagram)
{
    ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
        reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// Sends count datagrams from the server's address, never more than kInFlight ahead of what
// consumed() reports.
std::thread windowedSender(
    quint16 port, qint64 count, std::function<qint64()> consumed, const std::atomic<bool> &abort)
{
    return std::thread([port, count, consumed = std::move(consumed), &abort] {
        const int fd = udpSocket("127.0.0.2");
        const sockaddr_in to = programAddress(port);
        for (qint64 i = 0; i < count && !abort; ++i) {
            while (i - consumed() >= kInFlight && !abort)
                std::this_thread::yield();
            send(fd, to, frames()[std::size_t(i & 1)]);
        }
        ::close(fd);
    });
}

// Sends count datagrams at a fixed rate, noting when each left.
std::thread pacedSender(quint16 port, qint64 count, std::chrono::microseconds interval,
    std::vector<Clock::time_point> *sentAt)
{
    return std::thread([port, count, interval, sentAt] {
        const int fd = udpSocket("127.0.0.2");
        const sockaddr_in to = programAddress(port);
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            if (sentAt)
                (*sentAt)[std::size_t(i)] = Clock::now();
            send(fd, to, frames()[std::size_t(i & 1)]);
            next += interval;
        }
        ::close(fd);
    });
}

// The window's parts as the program wires them, the window itself not shown.
struct Program
{
    Program()
    {
        window.resize(264, 352);
        picOutput.setTwipsWidth(1455);
        picOutput.setTwipsHeight(5055);
        picTemp.hide();
        renderer.CaptureMargins();
        QFile::link(line.slaveName, QDir(folder.path()).filePath(QStringLiteral("com1")));
        device.setApplicationFolder(folder.path());
        relay.OpenSerialPort();
        QObject::connect(&endpoint, &UdpEndpoint::DataArrival, &window,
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

    QWidget window;
    PictureBox picOutput{&window};
    PictureBox picTemp{&window};
    PlainTextBox txtR{"255"}, txtG{"0"}, txtB{"0"}, txtZoomW{"10"}, txtZoomH{"20"};
    PlainTextBox txtServer, txtPort, txtCOM{"1"}, txtBaud{"115200"};
    PlainLabel lblWidth, lblHeight, lblChannels, lblMax, lblStatus, lblFPS, lblPort;
    Palette palette{txtR, txtG, txtB};
    FrameRenderer renderer{palette,
        RenderTargets{txtZoomW, txtZoomH, lblWidth, lblHeight, lblChannels, lblMax, picOutput,
            picTemp, window}};
    QTemporaryDir folder;
    DrainedLine line;
    SerialDevice device;
    SerialRelay relay{device, txtCOM, txtBaud, lblPort};
    UdpEndpoint endpoint;
    StreamConnection connection{endpoint, renderer, relay, txtServer, txtPort, lblStatus, lblFPS};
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
    qint64 expected = program->line.received.load();
    Clock::duration busy{};
    for (qint64 n = 0; n < count; ++n) {
        const QByteArray &datagram = frames()[std::size_t(n & 1)];
        const auto begin = Clock::now();
        program->relay.RelayDatagram(datagram);
        program->renderer.RenderFrame(datagram);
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
    const qint64 lineBase = program->line.received.load();
    const qint64 size = frames()[0].size();
    const auto consumed = [base, lineBase, size] {
        const qint64 drawn = program->arrivals.load(std::memory_order_acquire) - base;
        const qint64 delivered
            = (program->line.received.load(std::memory_order_acquire) - lineBase) / size;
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
        const qint64 expected = program->line.received.load() + frames()[0].size();
        state.ResumeTiming();
        program->relay.RelayDatagram(frames()[0]);
        program->renderer.RenderFrame(frames()[0]);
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
    const quint16 port = freePort();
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
        state.counters["lost"] = double(lost);
    }
    state.counters["fps"] = results["dispatch"];
    state.counters["work_fps"] = results["work"];
    state.counters["serialDropped"] = double(program->device.droppedDatagrams() - droppedBefore);
    program->connection.switchOff();
}

void BareReceive(benchmark::State &state)
{
    const qint64 count = state.range(0);
    const quint16 port = freePort();
    const int fd = udpSocket("127.0.0.1", port);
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
    const quint16 port = freePort();
    program->switchOn(port);
    for (auto _ : state) {
        const qint64 base = program->arrivals.load();
        std::thread sender
            = pacedSender(port, count, std::chrono::microseconds(1000000 / rate), nullptr);
        program->runUntil(base + count, 5s);
        sender.join();
        program->runUntil(base + count, 500ms);
        const double lost = double(count - (program->arrivals.load() - base));
        results["lostAt" + std::to_string(rate)] = lost;
        state.counters["sent"] = double(count);
        state.counters["lost"] = lost;
    }
    program->connection.switchOff();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Microseconds from each datagram's send to its last byte at the far end of the line.
std::vector<double> latencies(const std::vector<Clock::time_point> &sent, const DrainedLine &line)
{
    std::vector<double> micros;
    for (std::size_t i = 0; i < sent.size() && i < std::size_t(line.stamped); ++i)
        micros.push_back(
            std::chrono::duration<double, std::micro>(line.stamps[i] - sent[i]).count());
    return micros;
}

constexpr qint64 kLatencyFrames = 200;
constexpr std::chrono::microseconds kLatencyInterval{40000};

// The same stream at 25 frames a second to the program and to socat, which relays it to a
// pseudo-terminal of its own; the two streams interleave 20 ms apart, so both meet the same
// load on the machine.
void Latency(benchmark::State &state)
{
    DrainedLine socatLine;
    const quint16 socatPort = freePort();
    QProcess socat;
    socat.start(QStringLiteral("socat"),
        {QStringLiteral("-u"), QStringLiteral("UDP-RECV:%1,bind=127.0.0.1").arg(socatPort),
            QStringLiteral("OPEN:%1,raw,echo=0").arg(socatLine.slaveName)});
    if (!socat.waitForStarted()) {
        state.SkipWithError("socat does not start");
        return;
    }
    std::this_thread::sleep_for(300ms);
    const quint16 port = freePort();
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
            const int fd = udpSocket("127.0.0.2");
            const sockaddr_in toProgram = programAddress(port);
            const sockaddr_in toSocat = programAddress(socatPort);
            auto next = Clock::now();
            for (qint64 i = 0; i < kLatencyFrames; ++i) {
                std::this_thread::sleep_until(next);
                sentProgram[std::size_t(i)] = Clock::now();
                send(fd, toProgram, frames()[std::size_t(i & 1)]);
                std::this_thread::sleep_until(next + kLatencyInterval / 2);
                sentSocat[std::size_t(i)] = Clock::now();
                send(fd, toSocat, frames()[std::size_t(i & 1)]);
                next += kLatencyInterval;
            }
            ::close(fd);
        });
        program->runUntil(base + kLatencyFrames, 20s);
        sender.join();
        std::this_thread::sleep_for(100ms);
        const double viaProgram = median(latencies(sentProgram, program->line));
        const double viaSocat = median(latencies(sentSocat, socatLine));
        results["latencyProgram"] = viaProgram;
        results["latencySocat"] = viaSocat;
        state.counters["program_us"] = viaProgram;
        state.counters["socat_us"] = viaSocat;
        state.counters["arrived"] = double(std::min(program->line.stamped, socatLine.stamped));
    }
    state.counters["serialDropped"] = double(program->device.droppedDatagrams() - droppedBefore);
    program->connection.switchOff();
    socat.kill();
    socat.waitForFinished();
}

// A server socket on 127.0.0.2 whose port number is free on 127.0.0.1, where the relay binds it.
int serverSocket(quint16 *port)
{
    for (int tries = 0; tries < 200; ++tries) {
        const int local = udpSocket("127.0.0.1");
        if (local < 0)
            continue;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(local, reinterpret_cast<sockaddr *>(&bound), &length);
        const quint16 candidate = ntohs(bound.sin_port);
        ::close(local);
        const int fd = udpSocket("127.0.0.2", candidate);
        if (fd >= 0) {
            *port = candidate;
            return fd;
        }
    }
    return -1;
}

// Clock ticks of CPU time (user and system) the process has used so far.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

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

QByteArray relayDatagram(qint64 size, int variant)
{
    // 12 x 12 pixels make 156 bytes, 64 x 48 make 3084.
    const int width = size <= 156 ? 12 : 64;
    const int height = int((size - kHeaderSize) / width);
    QByteArray pixels(width * height, Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7 + variant * 50) & 0xFF);
    return FrameDatagram(width, height, 1, 255, pixels);
}

// vexilo-relay and socat side by side, each writing to a pseudo-terminal of its own whose master
// a thread drains; the bench's server socket gets the relay's heartbeats.
struct RelayRig
{
    bool start()
    {
        server = serverSocket(&port);
        socatPort = freePort();
        if (server < 0 || relayLine.master < 0 || socatLine.master < 0)
            return false;
        relay.start(QStringLiteral(VEXILO_RELAY),
            {QStringLiteral("--server"), QStringLiteral("127.0.0.2:%1").arg(port),
                QStringLiteral("--serial"), relayLine.slaveName, QStringLiteral("--speed"),
                QStringLiteral("4000000")});
        socat.start(QStringLiteral("socat"),
            {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("65536"),
                QStringLiteral("UDP-RECV:%1,bind=127.0.0.1").arg(socatPort),
                QStringLiteral("OPEN:%1,raw,echo=0").arg(socatLine.slaveName)});
        if (!relay.waitForStarted() || !socat.waitForStarted())
            return false;
        // Subscribed once the first heartbeat is in.
        pollfd heartbeat{server, POLLIN, 0};
        if (::poll(&heartbeat, 1, 3000) != 1)
            return false;
        std::this_thread::sleep_for(300ms);
        toRelay = programAddress(port);
        toSocat = programAddress(socatPort);
        return true;
    }

    ~RelayRig()
    {
        for (QProcess *process : {&relay, &socat}) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
        }
        // The relay's own account: its statistics line at exit.
        std::fprintf(stderr, "%s", relay.readAllStandardError().constData());
        if (server >= 0)
            ::close(server);
    }

    // Sends count datagrams to each, the relay's and socat's half an interval apart, so that
    // both meet the same load; notes when each left.
    void alternate(qint64 count, std::chrono::microseconds interval, const QByteArray *datagrams,
        std::vector<Clock::time_point> *sentRelay, std::vector<Clock::time_point> *sentSocat)
    {
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            if (sentRelay)
                (*sentRelay)[std::size_t(i)] = Clock::now();
            send(server, toRelay, datagrams[i & 1]);
            std::this_thread::sleep_until(next + interval / 2);
            if (sentSocat)
                (*sentSocat)[std::size_t(i)] = Clock::now();
            send(server, toSocat, datagrams[i & 1]);
            next += interval;
        }
    }

    DrainedLine relayLine;
    DrainedLine socatLine;
    QProcess relay;
    QProcess socat;
    int server = -1;
    quint16 port = 0;
    quint16 socatPort = 0;
    sockaddr_in toRelay{};
    sockaddr_in toSocat{};
};

RelayRig *relayRig;
int relaySoakSeconds = 3;

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0.0;
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

void RelayLatency(benchmark::State &state)
{
    const qint64 rate = state.range(0);
    const qint64 size = state.range(1);
    const qint64 count = rate >= 1000 ? 3000 : 150;
    const std::chrono::microseconds interval(1000000 / rate);
    const QByteArray datagrams[2] = {relayDatagram(size, 0), relayDatagram(size, 1)};
    const std::string key = std::to_string(rate) + "/" + std::to_string(size);
    for (auto _ : state) {
        relayRig->relayLine.startStamping(count, size);
        relayRig->socatLine.startStamping(count, size);
        std::vector<Clock::time_point> sentRelay(static_cast<std::size_t>(count));
        std::vector<Clock::time_point> sentSocat(static_cast<std::size_t>(count));
        relayRig->alternate(count, interval, datagrams, &sentRelay, &sentSocat);
        std::this_thread::sleep_for(200ms);
        const std::vector<double> viaRelay = latencies(sentRelay, relayRig->relayLine);
        const std::vector<double> viaSocat = latencies(sentSocat, relayRig->socatLine);
        results["relayP50 " + key] = percentile(viaRelay, 0.5);
        results["relayP99 " + key] = percentile(viaRelay, 0.99);
        results["socatP50 " + key] = percentile(viaSocat, 0.5);
        results["socatP99 " + key] = percentile(viaSocat, 0.99);
        state.counters["relay_p50_us"] = results["relayP50 " + key];
        state.counters["relay_p99_us"] = results["relayP99 " + key];
        state.counters["socat_p50_us"] = results["socatP50 " + key];
        state.counters["socat_p99_us"] = results["socatP99 " + key];
        state.counters["arrived"]
            = double(std::min(relayRig->relayLine.stamped, relayRig->socatLine.stamped));
    }
}

void RelaySoak(benchmark::State &state)
{
    constexpr qint64 kSize = 3084;
    const qint64 count = 1000 * qint64(relaySoakSeconds);
    const QByteArray datagrams[2] = {relayDatagram(kSize, 0), relayDatagram(kSize, 1)};
    for (auto _ : state) {
        const qint64 relayBefore = relayRig->relayLine.received.load();
        const qint64 socatBefore = relayRig->socatLine.received.load();
        const qint64 relayCpu = cpuTicks(relayRig->relay.processId());
        const qint64 socatCpu = cpuTicks(relayRig->socat.processId());
        relayRig->alternate(count, 1000us, datagrams, nullptr, nullptr);
        relayRig->relayLine.waitFor(relayBefore + count * kSize);
        relayRig->socatLine.waitFor(socatBefore + count * kSize);
        const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
        results["soakRelayLost"]
            = double(count - (relayRig->relayLine.received.load() - relayBefore) / kSize);
        results["soakSocatLost"]
            = double(count - (relayRig->socatLine.received.load() - socatBefore) / kSize);
        results["soakRelayCpu"]
            = double(cpuTicks(relayRig->relay.processId()) - relayCpu) * tick / double(count);
        results["soakSocatCpu"]
            = double(cpuTicks(relayRig->socat.processId()) - socatCpu) * tick / double(count);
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

BENCHMARK(Work)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Dispatch)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareReceive)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Paced)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Latency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RelayLatency)
    ->Args({25, 156})
    ->Args({25, 3084})
    ->Args({1000, 156})
    ->Args({1000, 3084})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(RelaySoak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

    // Our own flag, taken out before Google Benchmark sees the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr const char *kSoakFlag = "--relay_soak_seconds=";
        if (std::strncmp(argv[i], kSoakFlag, std::strlen(kSoakFlag)) == 0)
            relaySoakSeconds = std::max(1, std::atoi(argv[i] + std::strlen(kSoakFlag)));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    RelayRig rig;
    if (rig.start())
        relayRig = &rig;
    else
        std::fprintf(stderr, "vexilo-relay or socat did not start; no relay figures\n");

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
    if (results.count("lostAt1000"))
        std::printf("lost at 1000 frames/s: %.0f of 3000\n", value("lostAt1000"));
    if (value("latencySocat") > 0)
        std::printf("relay latency median: program %.0f us, socat %.0f us, ratio %.2f (target at "
                    "most 1.20)\n",
            value("latencyProgram"), value("latencySocat"),
            value("latencyProgram") / value("latencySocat"));
    for (const char *key : {"25/156", "25/3084", "1000/156", "1000/3084"}) {
        const std::string k(key);
        if (value(("socatP50 " + k).c_str()) <= 0)
            continue;
        std::printf("vexilo-relay latency at %s frames/s/bytes: p50 %.0f us (socat %.0f, ratio "
                    "%.2f), p99 %.0f us (socat %.0f, ratio %.2f); target at most 1.00\n",
            key, value(("relayP50 " + k).c_str()), value(("socatP50 " + k).c_str()),
            value(("relayP50 " + k).c_str()) / value(("socatP50 " + k).c_str()),
            value(("relayP99 " + k).c_str()), value(("socatP99 " + k).c_str()),
            value(("relayP99 " + k).c_str()) / value(("socatP99 " + k).c_str()));
    }
    if (results.count("soakCount")) {
        std::printf("vexilo-relay at 1000 frames/s of 3084 bytes for %.0f s: lost %.0f (socat "
                    "%.0f); CPU per datagram %.1f us (socat %.1f, ratio %.2f, target at most "
                    "1.20); resident %.1f MB, peak %.1f MB (target at most 20)\n",
            value("soakCount") / 1000, value("soakRelayLost"), value("soakSocatLost"),
            value("soakRelayCpu") * 1e6, value("soakSocatCpu") * 1e6,
            value("soakSocatCpu") > 0 ? value("soakRelayCpu") / value("soakSocatCpu") : 0.0,
            value("soakRelayRss") / 1024, value("soakRelayPeak") / 1024);
    }
    return 0;
}
