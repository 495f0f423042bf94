#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/pseudoterminal.h"
#include "tools/testpicture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QByteArray kHeartbeat = bytesOf(kHeartbeatDatagram).toByteArray();
const QByteArray kGoodbye = bytesOf(kGoodbyeDatagram).toByteArray();

// The relay program as a headless board runs it: no display, no platform plugin named.
struct Relay
{
    void start(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(VEXILO_RELAY), arguments);
        process.waitForStarted();
    }

    // Whether a log line holding text has come within the wait.
    bool waitForLog(const QString &text, std::chrono::milliseconds wait = 3s)
    {
        const QDeadlineTimer deadline(wait);
        while (!log().contains(text)) {
            if (deadline.hasExpired() || process.state() != QProcess::Running)
                return log().contains(text);
            process.waitForReadyRead(20);
        }
        return true;
    }

    QString log()
    {
        while (process.state() == QProcess::Running && process.waitForReadyRead(0)) { }
        logged += QString::fromLocal8Bit(process.readAllStandardError());
        return logged;
    }

    // Sends the signal and returns the exit code, -1 when it did not exit normally in time.
    int stop(int signalNumber = SIGTERM)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        log();
        return process.exitCode();
    }

    ~Relay()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QProcess process;
    QString logged;
};

QStringList relayArguments(const QUdpSocket &server, const QString &serial)
{
    return {QStringLiteral("--server"),
        server.localAddress().toString() + u':' + QString::number(server.localPort()),
        QStringLiteral("--serial"), serial, QStringLiteral("--speed"), QStringLiteral("115200")};
}

// The datagrams that reached the server's socket within the wait.
QList<QByteArray> received(QUdpSocket &server, std::chrono::milliseconds wait)
{
    QList<QByteArray> all;
    const QDeadlineTimer deadline(wait);
    while (!deadline.hasExpired()) {
        server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        while (server.hasPendingDatagrams())
            all.append(server.receiveDatagram().data());
    }
    return all;
}

// Waits for the relay's first heartbeat at the server; its address for replies.
bool awaitHeartbeat(QUdpSocket &server, std::chrono::milliseconds wait, QNetworkDatagram *from)
{
    const QDeadlineTimer deadline(wait);
    while (!deadline.hasExpired()) {
        if (!server.hasPendingDatagrams()
            && !server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            continue;
        const QNetworkDatagram datagram = server.receiveDatagram();
        if (datagram.data() == kHeartbeat) {
            *from = datagram;
            return true;
        }
    }
    return false;
}

QByteArray patterned(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 13);
    return bytes;
}

} // namespace

class TestRelayProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void relaysTheDemoStreamWholeAndInOrder();
    void onlyTheServersDatagramsReachTheLine();
    void lineIsReopenedWithoutHelp_data();
    void lineIsReopenedWithoutHelp();
    void silenceIsLoggedOnceWhileHeartbeatsGoOn();
    void stopSignalSaysGoodbyeOnce_data();
    void stopSignalSaysGoodbyeOnce();
    void badOptionsAreRefusedInOneLine_data();
    void badOptionsAreRefusedInOneLine();
    void linksNoGuiLibrary();
};

// The demo server's frames, numbered from 0 for its only subscriber, arrive on the line one after
// the other, each whole, with nothing between them.
void TestRelayProgram::relaysTheDemoStreamWholeAndInOrder()
{
    quint16 port = 0;
    {
        const std::unique_ptr<QUdpSocket> probe = Loopback::serverSocket();
        QVERIFY(probe);
        port = probe->localPort();
    }
    QProcess server;
    server.start(QStringLiteral(VEXILO_DEMO_SERVER),
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.2:%1").arg(port),
            QStringLiteral("--fps"), QStringLiteral("200"), QStringLiteral("--size"),
            QStringLiteral("96x32")});
    QVERIFY(server.waitForReadyRead(5000));
    QVERIFY(server.readAllStandardOutput().startsWith("listening on 127.0.0.2:"));

    PseudoTerminal line;
    QVERIFY(line.isValid());
    Relay relay;
    relay.start({QStringLiteral("--server"), QStringLiteral("127.0.0.2:%1").arg(port),
        QStringLiteral("--serial"), line.slavePath()});

    const TestPicture picture(96, 32, 255);
    constexpr int kFrames = 100;
    QByteArray expected;
    for (int n = 0; n < kFrames; ++n)
        expected += picture.frame(n);
    const QByteArray arrived = line.read(expected.size(), 10s);
    QCOMPARE(arrived.size(), expected.size());
    QVERIFY(arrived == expected);

    QCOMPARE(relay.stop(), 0);
    QVERIFY2(relay.logged.contains(QStringLiteral("subscribed to 127.0.0.2 port %1").arg(port)),
        qPrintable(relay.logged));
    QVERIFY(server.waitForReadyRead(2000) || server.bytesAvailable() > 0);
    QTest::qWait(100);
    QVERIFY(server.readAllStandardOutput().contains("(goodbye)"));
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
}

// Datagrams of any content and length from the server go out as they came; a stranger's,
// interleaved with them, never do and are counted.
void TestRelayProgram::onlyTheServersDatagramsReachTheLine()
{
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    QUdpSocket stranger;
    QVERIFY(stranger.bind(Loopback::strangerAddress(), 0));
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Relay relay;
    relay.start(relayArguments(*server, line.slavePath()));
    QNetworkDatagram heartbeat;
    // The first heartbeat goes out at once, well before the first tick.
    QVERIFY(awaitHeartbeat(*server, 800ms, &heartbeat));
    QVERIFY(relay.waitForLog(QStringLiteral("serial line opened")));

    const QList<QByteArray> served{FrameDatagram(12, 12, 1, 255, patterned(144, 1)),
        patterned(1, 'a'), FrameDatagram(48, 64, 1, 15, patterned(3072, 2)),
        QByteArray("not a frame at all"), patterned(2000, 'z')};
    QByteArray expected;
    int strangers = 0;
    for (const QByteArray &datagram : served) {
        stranger.writeDatagram(QByteArray("stranger ") + datagram.left(8),
            heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
        ++strangers;
        server->writeDatagram(datagram, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
        expected += datagram;
        QTest::qWait(10);
    }
    QCOMPARE(line.read(expected.size() + 1, 1s), expected);

    QCOMPARE(relay.stop(), 0);
    QVERIFY2(
        relay.logged.contains(
            QStringLiteral("relayed %1 frames, %2 bytes").arg(served.size()).arg(expected.size())),
        qPrintable(relay.logged));
    QVERIFY2(relay.logged.contains(QStringLiteral("from strangers ignored %1").arg(strangers)),
        qPrintable(relay.logged));
}

void TestRelayProgram::lineIsReopenedWithoutHelp_data()
{
    QTest::addColumn<bool>("presentAtStart");
    QTest::newRow("adapter unplugged while relaying") << true;
    QTest::newRow("device missing at start") << false;
}

// The line's device goes away (or is not there yet) and comes back under the same name: the relay
// opens it again by itself and relays again, the subscription running all along.
void TestRelayProgram::lineIsReopenedWithoutHelp()
{
    QFETCH(bool, presentAtStart);
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString link = folder.filePath(QStringLiteral("panel-line"));
    PseudoTerminal first, second;
    QVERIFY(first.isValid() && second.isValid());
    QVERIFY(
        QFile::link(presentAtStart ? first.slavePath() : QStringLiteral("/nonexistent/tty"), link));

    Relay relay;
    relay.start(relayArguments(*server, link));
    QNetworkDatagram heartbeat;
    QVERIFY(awaitHeartbeat(*server, 800ms, &heartbeat));
    const auto serve = [&](const QByteArray &datagram) {
        server->writeDatagram(datagram, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    };

    if (presentAtStart) {
        QVERIFY(relay.waitForLog(QStringLiteral("serial line opened")));
        serve("before");
        QCOMPARE(first.read(6), QByteArray("before"));
        first.closeMaster();
        QVERIFY2(relay.waitForLog(QStringLiteral("serial line lost")), qPrintable(relay.log()));
    } else {
        QVERIFY2(relay.waitForLog(QStringLiteral("cannot be opened")), qPrintable(relay.log()));
    }
    serve("while away");
    QTest::qWait(50);

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    QVERIFY2(relay.waitForLog(QStringLiteral("serial line back"), 3s), qPrintable(relay.log()));
    serve("after");
    QCOMPARE(second.read(6, 1s), QByteArray("after"));
    // Heartbeats went on meanwhile.
    QVERIFY(received(*server, 1100ms).contains(kHeartbeat));

    QCOMPARE(relay.stop(), 0);
    QVERIFY2(relay.logged.contains(QStringLiteral("while the line was away 1")),
        qPrintable(relay.logged));
    QCOMPARE(relay.logged.count(QStringLiteral("cannot be opened")), presentAtStart ? 0 : 1);
}

// A server that falls silent still gets its heartbeats; the silence is logged once, and the
// return of frames once.
void TestRelayProgram::silenceIsLoggedOnceWhileHeartbeatsGoOn()
{
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Relay relay;
    relay.start(relayArguments(*server, line.slavePath()));
    QNetworkDatagram heartbeat;
    QVERIFY(awaitHeartbeat(*server, 800ms, &heartbeat));
    server->writeDatagram("one", heartbeat.senderAddress(), quint16(heartbeat.senderPort()));

    const QList<QByteArray> during = received(*server, 7s);
    QCOMPARE(relay.log().count(QStringLiteral("no frames for 5 s")), 1);
    QVERIFY(!relay.log().contains(QStringLiteral("frames again")));
    QVERIFY(during.count(kHeartbeat) >= 6);

    server->writeDatagram("two", heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    QVERIFY(relay.waitForLog(QStringLiteral("frames again")));
    QCOMPARE(line.read(6), QByteArray("onetwo"));
    QCOMPARE(relay.stop(), 0);
    QCOMPARE(relay.logged.count(QStringLiteral("no frames for")), 1);
}

void TestRelayProgram::stopSignalSaysGoodbyeOnce_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestRelayProgram::stopSignalSaysGoodbyeOnce()
{
    QFETCH(int, signalNumber);
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Relay relay;
    relay.start(relayArguments(*server, line.slavePath()));
    QNetworkDatagram heartbeat;
    QVERIFY(awaitHeartbeat(*server, 800ms, &heartbeat));
    // Something queued for the line, so that stopping has a flush to do.
    server->writeDatagram(
        patterned(3084, 5), heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    QTest::qWait(100);

    QCOMPARE(relay.stop(signalNumber), 0);
    const QList<QByteArray> after = received(*server, 1500ms);
    QCOMPARE(after.count(kGoodbye), 1);
    QCOMPARE(after.last(), kGoodbye);
    QCOMPARE(line.read(3084), patterned(3084, 5));
    QVERIFY2(relay.logged.contains(QStringLiteral("relayed 1 frames")), qPrintable(relay.logged));
}

void TestRelayProgram::badOptionsAreRefusedInOneLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString serial = QStringLiteral("/dev/null");
    const auto with = [&](const QString &server, const QStringList &more = {}) {
        return QStringList{QStringLiteral("--server"), server, QStringLiteral("--serial"), serial}
        + more;
    };
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("no serial") << QStringList{QStringLiteral("--server"), QStringLiteral("h")};
    QTest::newRow("no server") << QStringList{QStringLiteral("--serial"), serial};
    QTest::newRow("port 0") << with(QStringLiteral("127.0.0.2:0"));
    QTest::newRow("port 65536") << with(QStringLiteral("127.0.0.2:65536"));
    QTest::newRow("port not a number") << with(QStringLiteral("127.0.0.2:http"));
    QTest::newRow("colon without port") << with(QStringLiteral("127.0.0.2:"));
    QTest::newRow("empty host") << with(QStringLiteral(":23231"));
    QTest::newRow("unclosed bracket") << with(QStringLiteral("[::1:23231"));
    QTest::newRow("speed too low") << with(QStringLiteral("h"), {"--speed", "49"});
    QTest::newRow("speed too high") << with(QStringLiteral("h"), {"--speed", "4000001"});
    QTest::newRow("speed not a number") << with(QStringLiteral("h"), {"--speed", "fast"});
    QTest::newRow("nine data bits") << with(QStringLiteral("h"), {"--framing", "9n1"});
    QTest::newRow("parity x") << with(QStringLiteral("h"), {"--framing", "8x1"});
    QTest::newRow("three stop bits") << with(QStringLiteral("h"), {"--framing", "8n3"});
    QTest::newRow("framing cut short") << with(QStringLiteral("h"), {"--framing", "8n"});
    QTest::newRow("serial number 0") << QStringList{"--server", "h", "--serial", "0"};
    QTest::newRow("serial number 256") << QStringList{"--server", "h", "--serial", "256"};
    QTest::newRow("serial neither") << QStringList{"--server", "h", "--serial", "ttyUSB0"};
    QTest::newRow("unknown option") << with(QStringLiteral("h"), {"--colour", "red"});
    QTest::newRow("stray argument") << with(QStringLiteral("h"), {"extra"});
}

void TestRelayProgram::badOptionsAreRefusedInOneLine()
{
    QFETCH(QStringList, arguments);
    Relay relay;
    relay.start(arguments);
    QVERIFY(relay.process.waitForFinished(5000));
    QCOMPARE(relay.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.process.exitCode(), 2);
    const QString text = relay.log();
    QCOMPARE(text.count(u'\n'), 1);
    QVERIFY(text.endsWith(u'\n'));
    QVERIFY(text.startsWith(QStringLiteral("vexilo-relay: ")));
    QCOMPARE(relay.process.readAllStandardOutput(), QByteArray());
}

// What the program needs of the system: Qt Core, Network and SerialPort, nothing of a display.
void TestRelayProgram::linksNoGuiLibrary()
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(VEXILO_RELAY)});
    QVERIFY(readelf.waitForFinished(10000));
    QCOMPARE(readelf.exitCode(), 0);
    QStringList needed;
    static const QRegularExpression entry(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    for (const QString &row : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split(u'\n'))
        if (const QRegularExpressionMatch match = entry.match(row); match.hasMatch())
            needed.append(match.captured(1));
    QVERIFY(needed.contains(QStringLiteral("libQt6Core.so.6")));
    QVERIFY(needed.contains(QStringLiteral("libQt6Network.so.6")));
    QVERIFY(needed.contains(QStringLiteral("libQt6SerialPort.so.6")));
    static const QRegularExpression display(
        QStringLiteral("Gui|Widgets|OpenGL|libGL|libEGL|libX|xcb|wayland|fontconfig"));
    for (const QString &library : std::as_const(needed))
        QVERIFY2(!display.match(library).hasMatch(), qPrintable(library));
}

QTEST_GUILESS_MAIN(TestRelayProgram)
#include "tst_relayprogram.moc"
