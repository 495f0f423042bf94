#include "protocol/frameheader.h"
#include "tests/support/drainedline.h"
#include "tests/support/loopback.h"
#include "tests/support/pacedsender.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/relayprogram.h"
#include "tests/support/testdatagrams.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <csignal>
#include <memory>
#include <sched.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The relay program with its log, stopped by a signal as a service manager does.
struct RelayProcess : RelayProgram
{
    RelayProcess()
        : RelayProgram(QStringLiteral(VEXILO_RELAY))
    { }
};

// A stream server on loopback and the relay subscribed to it.
struct Stream
{
    QStringList serverArguments() const
    {
        return {QStringLiteral("--server"),
            server->localAddress().toString() + u':' + QString::number(server->localPort())};
    }

    // Starts the relay and waits for its first heartbeat, which comes once its lines are open.
    bool start(const QStringList &arguments)
    {
        if (!server)
            return false;
        relay.start(serverArguments() + arguments);
        const std::optional<QNetworkDatagram> first = awaitHeartbeat(*server, 3s);
        if (!first)
            return false;
        heartbeat = *first;
        heardAt = Clock::now();
        return true;
    }

    void serve(const QByteArray &datagram)
    {
        server->writeDatagram(datagram, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
        server->waitForBytesWritten(100);
        servedAt = Clock::now();
    }

    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    RelayProcess relay;
    QNetworkDatagram heartbeat;
    Clock::time_point heardAt;
    Clock::time_point servedAt;
};

// Reads whole frames of one size off the line as they arrive, each with its time.
struct Arrival
{
    QByteArray bytes;
    Clock::time_point at;
};

std::vector<Arrival> readFrames(
    PseudoTerminal &line, qsizetype size, int count, std::chrono::milliseconds wait)
{
    std::vector<Arrival> frames;
    QByteArray partial;
    const QDeadlineTimer deadline(wait);
    while (int(frames.size()) < count && !deadline.hasExpired()) {
        partial += line.read(size - partial.size(), std::chrono::milliseconds(5));
        if (partial.size() == size) {
            frames.push_back({partial, Clock::now()});
            partial.clear();
        }
    }
    return frames;
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// One grey pixel.
QByteArray greyFrame(quint8 value)
{
    return FrameDatagram(1, 1, 1, 255, QByteArray(1, char(value)));
}

// A relay whose last output is a line drained as fast as bytes come, and the time each numbered
// datagram was sent to it.
struct TimedRelay
{
    // On the given CPU, so that two relays compared meet the same wake-ups and caches.
    bool start(const QStringList &outputs, int cpu)
    {
        stream.relay.wrapper
            = {QStringLiteral("taskset"), QStringLiteral("-c"), QString::number(cpu)};
        return fast.isValid()
            && stream.start(QStringList{QStringLiteral("--speed"), QStringLiteral("4000000")}
                + outputs + QStringList{QStringLiteral("--output"), fast.slavePath()});
    }
    void send(const QByteArray &datagram, Clock::time_point *at)
    {
        *at = Clock::now();
        sendDatagram(int(stream.server->socketDescriptor()), to, datagram);
    }
    // The median time from send to the whole datagram's arrival on the fast line.
    double medianAge(const std::vector<Clock::time_point> &sent)
    {
        if (!fast.waitFor(qint64(sent.size()) * kAgedSize))
            return -1;
        return percentile(latencies(sent, fast.stamps()), 0.5);
    }

    static constexpr qsizetype kAgedSize = 3084;
    DrainedLine fast;
    Stream stream;
    sockaddr_in to{};
};

// A CPU this process may run on, other than the one it runs on now where there is one.
int spareCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    const int current = ::sched_getcpu();
    int chosen = current;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed) && cpu != current)
            chosen = cpu;
    }
    return std::max(0, chosen);
}

// The median ages at the far end of a 4,000,000 baud line of two relays side by side on one CPU,
// one with a 9,600 baud output first; each datagram goes to both half an interval apart (in turn
// first), so the machine's busy moments fall on both alike. -1 when the datagrams did not come.
std::pair<double, double> fastLineAges()
{
    constexpr int kCount = 200;
    DrainedLine slow;
    TimedRelay alone;
    TimedRelay beside;
    const int cpu = spareCpu();
    if (!slow.isValid() || !alone.start({}, cpu)
        || !beside.start({QStringLiteral("--output"), slow.slavePath() + u",speed=9600"}, cpu))
        return {-1, -1};
    for (TimedRelay *relay : {&alone, &beside}) {
        relay->to = Loopback::socketAddress(
            relay->stream.heartbeat.senderAddress(), quint16(relay->stream.heartbeat.senderPort()));
        relay->fast.startStamping(kCount, TimedRelay::kAgedSize);
    }
    std::vector<Clock::time_point> sentAlone(kCount);
    std::vector<Clock::time_point> sentBeside(kCount);
    auto next = Clock::now();
    for (int n = 0; n < kCount; ++n) {
        std::this_thread::sleep_until(next);
        const QByteArray datagram = numberedDatagram(n, TimedRelay::kAgedSize);
        TimedRelay *first = n % 2 == 0 ? &alone : &beside;
        TimedRelay *second = n % 2 == 0 ? &beside : &alone;
        first->send(datagram, &(first == &alone ? sentAlone : sentBeside)[size_t(n)]);
        std::this_thread::sleep_until(next + 10ms);
        second->send(datagram, &(second == &alone ? sentAlone : sentBeside)[size_t(n)]);
        next += 20ms;
    }
    return {alone.medianAge(sentAlone), beside.medianAge(sentBeside)};
}

} // namespace

class TestRelayOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachOutputGetsItsRegionInItsFormat();
    void slowOutputNeverHoldsBackAFastOne();
    void idleWritesBlackAfterTheSilence();
    void fadeDimsToBlackOverOneSecond();
    void repeatWritesTheLastFrameAgain();
    void stopLeavesThePanelBlack_data();
    void stopLeavesThePanelBlack();
    void openDelayHoldsTheFirstWrite();
    void capacityWarningGivesTheFigures();
    void framesAnRgbPanelCannotShowAreLoggedOncePerRun();
    void refusedBeforeAnyLineOpens_data();
    void refusedBeforeAnyLineOpens();
};

// A wall of two panels fed by one stream: each line carries its own half, in its own format and
// colour order, whole frames and nothing else.
void TestRelayOutputs::eachOutputGetsItsRegionInItsFormat()
{
    PseudoTerminal left;
    PseudoTerminal right;
    QVERIFY(left.isValid() && right.isValid());
    Stream stream;
    // An empty --serial, as the unit passes its variable left empty for the outputs.
    QVERIFY(stream.start({QStringLiteral("--serial"), QString(), QStringLiteral("--speed"),
        QStringLiteral("115200"), QStringLiteral("--output"),
        left.slavePath() + u",format=adalight,region=0,0,2,1", QStringLiteral("--output"),
        right.slavePath() + u",format=tpm2,region=2,0,2,1,order=grb"}));
    QByteArray leftExpected;
    QByteArray rightExpected;
    constexpr int kFrames = 10;
    for (int n = 0; n < kFrames; ++n) {
        QByteArray pixels(12, Qt::Uninitialized);
        for (int i = 0; i < 12; ++i)
            pixels[i] = char(n * 12 + i);
        stream.serve(FrameDatagram(4, 1, 3, 255, pixels));
        // "Ada", 2 LEDs (N-1 = 1), checksum 00 ^ 01 ^ 55, the first two pixels as they are.
        leftExpected += hex("416461000154") + pixels.left(6);
        // Six payload bytes, the last two pixels green, red, blue, the end byte.
        rightExpected += hex("c9da0006") + pixels.mid(7, 1) + pixels.mid(6, 1) + pixels.mid(8, 1)
            + pixels.mid(10, 1) + pixels.mid(9, 1) + pixels.mid(11, 1) + hex("36");
        QThread::msleep(20);
    }
    QCOMPARE(left.read(leftExpected.size()).toHex(), leftExpected.toHex());
    QCOMPARE(right.read(rightExpected.size()).toHex(), rightExpected.toHex());
    // Nothing more than the frames.
    QThread::msleep(100);
    QCOMPARE(left.readAvailable().toHex(), QByteArray());
    QCOMPARE(right.readAvailable().toHex(), QByteArray());
}

// Each output has its own writer: a line at 9,600 baud, which drops nearly every frame, leaves
// the age of the frames at the far end of a 4,000,000 baud line as it is with that line alone.
void TestRelayOutputs::slowOutputNeverHoldsBackAFastOne()
{
    // The machine is shared: a stretch of load elsewhere can fall on one relay's side for a whole
    // measurement. A slow output that held the fast one back would miss every time and by far
    // (at 9,600 baud its frames wait seconds), so the comparison is made up to three times, each
    // with relays of its own, and one within the bound is enough.
    QStringList attempts;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto [ageAlone, ageBeside] = fastLineAges();
        QVERIFY(ageAlone > 0 && ageBeside > 0);
        qInfo("median age at the far end: alone %.0f us, beside a 9600 baud output %.0f us",
            ageAlone, ageBeside);
        if (ageBeside <= 1.1 * ageAlone)
            return;
        attempts.append(QStringLiteral("%1 us against %2 us alone").arg(ageBeside).arg(ageAlone));
    }
    QFAIL(qPrintable(attempts.join(u"; ")));
}

// Half a second after the last frame one black frame goes out, within a frame time (40 ms at the
// stream's 25 frames a second).
void TestRelayOutputs::idleWritesBlackAfterTheSilence()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Stream stream;
    QVERIFY(stream.start({QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("115200"), QStringLiteral("--format"), QStringLiteral("glediator"),
        QStringLiteral("--idle"), QStringLiteral("blank"), QStringLiteral("--idle-after"),
        QStringLiteral("0.5")}));
    for (int n = 0; n < 10; ++n) {
        stream.serve(greyFrame(0x80));
        QThread::msleep(40);
    }
    const std::vector<Arrival> frames = readFrames(line, 4, 11, 3s);
    QCOMPARE(frames.size(), size_t(11));
    for (int n = 0; n < 10; ++n)
        QCOMPARE(frames[size_t(n)].bytes.toHex(), QByteArray("01808080"));
    QCOMPARE(frames.back().bytes.toHex(), QByteArray("01000000"));
    const double after = secondsBetween(stream.servedAt, frames.back().at);
    QVERIFY2(after > 0.46 && after < 0.54, qPrintable(QString::number(after)));
    // Black once; the line then stays silent, as the stream does.
    QThread::msleep(300);
    QCOMPARE(line.readAvailable().toHex(), QByteArray());
}

// The last frame dims step by step (at most 25 steps in the second) and ends black one second
// after the silence began.
void TestRelayOutputs::fadeDimsToBlackOverOneSecond()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Stream stream;
    QVERIFY(stream.start({QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("115200"), QStringLiteral("--format"), QStringLiteral("adalight"),
        QStringLiteral("--idle"), QStringLiteral("fade"), QStringLiteral("--idle-after"),
        QStringLiteral("0.5")}));
    stream.serve(greyFrame(200));
    // The frame, then 25 steps: this line carries far more than 25 frames a second.
    const std::vector<Arrival> frames = readFrames(line, 9, 26, 4s);
    QCOMPARE(frames.size(), size_t(26));
    QCOMPARE(frames.front().bytes.toHex(), QByteArray("416461000055c8c8c8"));
    int previous = 200;
    for (size_t i = 1; i < frames.size(); ++i) {
        const QByteArray &bytes = frames[i].bytes;
        QCOMPARE(bytes.left(6).toHex(), QByteArray("416461000055"));
        const int value = quint8(bytes[6]);
        QCOMPARE(quint8(bytes[7]), quint8(value));
        QCOMPARE(quint8(bytes[8]), quint8(value));
        QVERIFY2(value < previous, qPrintable(QStringLiteral("step %1: %2").arg(i).arg(value)));
        previous = value;
    }
    QCOMPARE(frames.back().bytes.toHex(), QByteArray("416461000055000000"));
    const double fadeStart = secondsBetween(stream.servedAt, frames[1].at);
    const double black = secondsBetween(stream.servedAt, frames.back().at);
    QVERIFY2(fadeStart > 0.46 && fadeStart < 0.6, qPrintable(QString::number(fadeStart)));
    QVERIFY2(black > 1.46 && black < 1.54, qPrintable(QString::number(black)));
}

// For a board that goes dark on a silent line, the last frame comes again each time the line has
// been idle that long.
void TestRelayOutputs::repeatWritesTheLastFrameAgain()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Stream stream;
    QVERIFY(stream.start({QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("115200"), QStringLiteral("--repeat"), QStringLiteral("0.3")}));
    const QByteArray datagram = FrameDatagram(2, 1, 1, 255, hex("1122"));
    stream.serve(datagram);
    const std::vector<Arrival> frames = readFrames(line, datagram.size(), 4, 3s);
    QCOMPARE(frames.size(), size_t(4));
    for (size_t i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].bytes.toHex(), datagram.toHex());
        if (i == 0)
            continue;
        const double gap = secondsBetween(frames[i - 1].at, frames[i].at);
        QVERIFY2(gap > 0.26 && gap < 0.36, qPrintable(QString::number(gap)));
    }
}

void TestRelayOutputs::stopLeavesThePanelBlack_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("black");
    QTest::newRow("tpm2") << "tpm2" << hex("c9da000600000000000036");
    // A raw blank is a frame of the last one's size, channels and maxval with every pixel 0.
    QTest::newRow("raw") << "raw" << FrameDatagram(2, 1, 1, 255, hex("0000"));
}

// A stop (SIGTERM) with --idle blank leaves black as the last thing on the line, after the frame
// on its way.
void TestRelayOutputs::stopLeavesThePanelBlack()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, black);
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Stream stream;
    QVERIFY(stream.start({QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("115200"), QStringLiteral("--format"), format, QStringLiteral("--idle"),
        QStringLiteral("blank")}));
    stream.serve(FrameDatagram(2, 1, 1, 255, hex("1122")));
    QThread::msleep(100);
    QCOMPARE(stream.relay.stop(), 0);
    const QByteArray expected = (format == u"raw" ? FrameDatagram(2, 1, 1, 255, hex("1122"))
                                                  : hex("c9da000611111122222236"))
        + black;
    QCOMPARE(line.read(expected.size(), 1s).toHex(), expected.toHex());
}

// A board that resets when its port opens misses nothing: no byte reaches the line before the
// delay, then the newest frame does.
void TestRelayOutputs::openDelayHoldsTheFirstWrite()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Stream stream;
    QVERIFY(stream.start({QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("115200"), QStringLiteral("--format"), QStringLiteral("glediator"),
        QStringLiteral("--open-delay"), QStringLiteral("700")}));
    // The line opens before the first heartbeat goes out, so the delay ends no sooner than 700 ms
    // after it came.
    quint8 newest = 2;
    while (secondsBetween(stream.heardAt, Clock::now()) < 0.6 && newest < 250) {
        stream.serve(greyFrame(++newest));
        QThread::msleep(10);
        QCOMPARE(line.readAvailable().toHex(), QByteArray());
    }
    const std::vector<Arrival> first = readFrames(line, 4, 1, 1s);
    QCOMPARE(first.size(), size_t(1));
    QVERIFY(secondsBetween(stream.heardAt, first.front().at) >= 0.69);
    QCOMPARE(
        first.front().bytes.toHex(), QByteArray(hex("01") + QByteArray(3, char(newest))).toHex());
}

// A line too slow for the stream says so once, with the figures: 9600 baud 8n1 carries 960 bytes
// a second, 1.2 frames of 774 (16×16 LEDs in adalight's framing), while the stream sends 25.
void TestRelayOutputs::capacityWarningGivesTheFigures()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Stream stream;
    QVERIFY(stream.start({QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("9600"), QStringLiteral("--format"), QStringLiteral("adalight")}));
    const QByteArray datagram = FrameDatagram(16, 16, 3, 255, QByteArray(768, 0x40));
    QElapsedTimer sending;
    sending.start();
    for (int n = 0; sending.elapsed() < 2500; ++n) {
        stream.serve(datagram);
        line.readAvailable();
        QThread::msleep(40);
    }
    const QRegularExpression warning(QStringLiteral(
        "at 9600 baud 8n1 this output carries 1\\.2 frames/s of 774 bytes; the stream sends "
        "2[3-6]/s"));
    QVERIFY2(stream.relay.waitForLog(warning, 1s), qPrintable(stream.relay.log()));
    QCOMPARE(stream.relay.log().count(QStringLiteral("this output carries")), 1);
}

// Frames of two channels are skipped: the first of each run of them is logged, the line gets
// only the frames it can show.
void TestRelayOutputs::framesAnRgbPanelCannotShowAreLoggedOncePerRun()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Stream stream;
    QVERIFY(stream.start({QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("115200"), QStringLiteral("--format"), QStringLiteral("glediator")}));
    const QByteArray twoChannels = FrameDatagram(1, 1, 2, 255, hex("4040"));
    for (const QByteArray &datagram :
        {twoChannels, twoChannels, twoChannels, greyFrame(0x50), twoChannels, twoChannels}) {
        stream.serve(datagram);
        QThread::msleep(20);
    }
    QCOMPARE(line.read(4, 1s).toHex(), QByteArray("01505050"));
    QThread::msleep(100);
    QCOMPARE(line.readAvailable().toHex(), QByteArray());
    QCOMPARE(stream.relay.stop(), 0);
    QCOMPARE(stream.relay.log().count(QStringLiteral("frames of 2 channels skipped")), 2);
}

void TestRelayOutputs::refusedBeforeAnyLineOpens_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString device = QStringLiteral("/dev/null-line");
    QTest::newRow("raw with brightness")
        << QStringList{"--serial", device, "--brightness", "50"}
        << "--format raw: --region, --rotate, --flip, --serpentine, --brightness and --order want "
           "a format of LEDs (adalight, tpm2 or glediator), not raw";
    QTest::newRow("unknown format") << QStringList{"--serial", device, "--format", "ws2812"}
                                    << "bad --format 'ws2812': want raw, adalight, tpm2 or "
                                       "glediator";
    QTest::newRow("rotation of 45") << QStringList{"--serial", device, "--format", "tpm2",
        "--rotate", "45"} << "bad --rotate '45': want 0, 90, 180 or 270";
    QTest::newRow("tpm2 region beyond its payload")
        << QStringList{"--serial", device, "--format", "tpm2", "--region", "0,0,200,110"}
        << "--format tpm2: a region of 22000 LEDs is more than tpm2 carries: want at most 21845";
    QTest::newRow("two outputs on one device")
        << QStringList{"--output", device, "--output", device + ",format=tpm2"}
        << "two outputs on device '/dev/null-line': want one --output per device";
    QTest::newRow("unknown name in an --output") << QStringList{"--output",
        device + ",colour=red"} << "unknown name 'colour' in --output '/dev/null-line,colour=red'";
    QTest::newRow("--serial beside --output") << QStringList{"--serial", device, "--output",
        device} << "--serial and --output: want --output for each line, or --serial for the one";
}

// One line naming the option and what it allows, status 2, and no line opened.
void TestRelayOutputs::refusedBeforeAnyLineOpens()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    RelayProcess relay;
    relay.start(QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.2")} + arguments);
    QVERIFY(relay.process.waitForFinished(5000));
    QCOMPARE(relay.process.exitCode(), 2);
    const QStringList lines = relay.log().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().contains(message), qPrintable(lines.constFirst()));
    QVERIFY(!relay.log().contains(QStringLiteral("serial line")));
}

QTEST_GUILESS_MAIN(TestRelayOutputs)
#include "tst_relayoutputs.moc"
