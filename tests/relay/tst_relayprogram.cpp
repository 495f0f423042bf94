#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/multihomedserver.h"
#include "tests/support/notifysocket.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/relayprogram.h"
#include "tools/testpicture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QByteArray kHeartbeat = bytesOf(kHeartbeatDatagram).toByteArray();
const QByteArray kGoodbye = bytesOf(kGoodbyeDatagram).toByteArray();

// The relay program as a headless board runs it: no display, no platform plugin named.
struct Relay : RelayProgram
{
    Relay()
        : RelayProgram(QStringLiteral(VEXILO_RELAY))
    { }
};

// The speed comes last, and the test that stops a busy line relies on that: it replaces the last
// argument to set another speed.
QStringList relayArguments(const QUdpSocket &server, const QString &serial)
{
    return {QStringLiteral("--server"),
        server.localAddress().toString() + u':' + QString::number(server.localPort()),
        QStringLiteral("--serial"), serial, QStringLiteral("--speed"), QStringLiteral("115200")};
}

// The datagrams that reached the server's socket within the wait.
QList<QByteArray> received(QUdpSocket &server, std::chrono::milliseconds wait)
{
    // Waits the full time even when datagrams have come, so that a test can also tell what did not
    // arrive and how many did. One wake-up may stand for several datagrams, hence the inner loop.
    QList<QByteArray> all;
    const QDeadlineTimer deadline(wait);
    while (!deadline.hasExpired()) {
        // The remaining time can have dropped to 0 since the check, and the minimum of 1 ms still
        // gives the socket a moment.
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
        // Datagrams already queued are taken first; waiting before that would sit until another
        // one came.
        if (!server.hasPendingDatagrams()
            && !server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            continue;
        // Anything but a heartbeat is read and dropped, and from is written only on success.
        const QNetworkDatagram datagram = server.receiveDatagram();
        if (datagram.data() == kHeartbeat) {
            *from = datagram;
            return true;
        }
    }
    return false;
}

// Fills the bytes from seed in steps of 13, cut to a byte: seed 1 gives 1, 14, 27 and so on. As 13
// and 256 share no factor, the pattern repeats only after 256 bytes, so a lost or doubled byte
// shifts all that follow and shows in a comparison.
QByteArray patterned(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 13);
    return bytes;
}

// A server socket on loopback, a pseudo-terminal, and the relay started on both and subscribed:
// its first heartbeat is in, which gives the address the server sends to.
struct Subscribed
{
    // The relay's arguments, by default the server and the line with a speed; false (and why in
    // failure) when it does not start or sends no heartbeat in time.
    bool start(const QStringList &arguments = {})
    {
        // Checked here, because neither a null socket nor a terminal that failed to open can be
        // used below.
        if (!server || !line.isValid()) {
            failure = QStringLiteral("no server socket or no pseudo-terminal");
            return false;
        }
        relay.start(arguments.isEmpty() ? relayArguments(*server, line.slavePath()) : arguments);
        // The first heartbeat goes out at once, well before the first tick.
        if (!awaitHeartbeat(*server, 800ms, &heartbeat)) {
            failure = QStringLiteral("no heartbeat: ") + relay.log();
            return false;
        }
        return true;
    }

    // Sends from the server's own socket, because the relay passes on only what comes from there.
    // The target is the sender of the heartbeat, so start must have succeeded, or heartbeat have
    // been set by hand.
    void serve(const QByteArray &datagram)
    {
        server->writeDatagram(datagram, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    }

    // Members are destroyed in reverse order, so the relay is killed before its terminal and the
    // server socket go. The order of these declarations therefore matters.
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    PseudoTerminal line;
    Relay relay;
    QNetworkDatagram heartbeat;
    QString failure;
};

// The window's settings file: the nine values, each ended by CR LF.
bool writeSettings(
    const QString &path, const QStringList &values, const QString &lineEnd = QStringLiteral("\r\n"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write((values.join(lineEnd) + lineEnd).toLocal8Bit()) > 0;
}

// The control characters in a text, each as its code, so a failure shows which.
QString controlCharacters(const QString &text)
{
    QString found;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            found += QStringLiteral("U+%1 ").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return found;
}

} // namespace

class TestRelayProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void relaysTheDemoStreamWholeAndInOrder();
    void onlyTheServersDatagramsReachTheLine();
    void portNumberMapsAsTheWindowDoes_data();
    void portNumberMapsAsTheWindowDoes();
    void lineIsReopenedWithoutHelp_data();
    void lineIsReopenedWithoutHelp();
    void silenceIsLoggedOnceWhileHeartbeatsGoOn();
    void configFileServesAsTheOptions_data();
    void configFileServesAsTheOptions();
    void stopFinishesTheDatagramOnTheLine_data();
    void stopFinishesTheDatagramOnTheLine();
    void stopSignalSaysGoodbyeOnce_data();
    void stopSignalSaysGoodbyeOnce();
    void badOptionsAreRefusedInOneLine_data();
    void badOptionsAreRefusedInOneLine();
    void refusalBlamesTheRightValue_data();
    void refusalBlamesTheRightValue();
    void tellsTheServiceManagerHowItIsDoing();
    void logLinesCarryTheirPriorityForTheJournal_data();
    void logLinesCarryTheirPriorityForTheJournal();
    void latchIsLoggedAndCanBeSwitchedOff_data();
    void latchIsLoggedAndCanBeSwitchedOff();
    void bindLeavesThePortToALocalServer_data();
    void bindLeavesThePortToALocalServer();
    void followsTheServersNameToANewAddress();
    void helpAndVersionGoToStandardOutput_data();
    void helpAndVersionGoToStandardOutput();
    void talkingToItselfIsSaidOnce_data();
    void talkingToItselfIsSaidOnce();
    void outsideValuesAreQuotedInTheLog_data();
    void outsideValuesAreQuotedInTheLog();
    void linksNoGuiLibrary();

private:
    // A settings file of the bytes given, for a row: the --config arguments.
    QStringList rawConfig(const QString &name, const QByteArray &bytes);

    // Settings files for the rows of the refusals.
    QTemporaryDir files;
};

QStringList TestRelayProgram::rawConfig(const QString &name, const QByteArray &bytes)
{
    const QString path = files.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qWarning("cannot write %s", qPrintable(path));
    return {QStringLiteral("--config"), path};
}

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
            QStringLiteral("--fps"), QStringLiteral("100"), QStringLiteral("--size"),
            QStringLiteral("96x32")});
    QVERIFY(server.waitForReadyRead(5000));
    QVERIFY(server.readAllStandardOutput().startsWith("listening on 127.0.0.2:"));

    PseudoTerminal line;
    QVERIFY(line.isValid());
    Relay relay;
    // 308 kB/s on a line that carries 400 kB/s.
    relay.start({QStringLiteral("--server"), QStringLiteral("127.0.0.2:%1").arg(port),
        QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
        QStringLiteral("4000000")});

    const TestPicture picture(96, 32, 255);
    constexpr int kFrames = 100;
    QByteArray expected;
    for (int n = 0; n < kFrames; ++n)
        expected += picture.frame(n);
    const QByteArray arrived = line.read(expected.size(), 10s);
    QCOMPARE(arrived.size(), expected.size());
    QVERIFY(arrived == expected);

    QCOMPARE(relay.stop(), 0);
    // What happened, in order: heartbeats out (from the address that routes to the server, since
    // the server holds the port number on its own), then the server's frames in.
    const qsizetype heartbeats = relay.logged.indexOf(
        QStringLiteral("heartbeats to 127.0.0.2:%1 from 127.0.0.1:%1").arg(port));
    QVERIFY2(heartbeats >= 0, qPrintable(relay.logged));
    QVERIFY2(
        relay.logged.indexOf(QStringLiteral("frames from 127.0.0.2:%1").arg(port)) > heartbeats,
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
    // The stranger has a socket and an address of its own, so its datagrams come from another
    // source than the server's.
    QUdpSocket stranger;
    QVERIFY(stranger.bind(Loopback::strangerAddress(), 0));
    Subscribed rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    // Datagrams that arrive before the line is open are dropped, so serving has to wait for this.
    QVERIFY(rig.relay.waitForLog(QStringLiteral("serial line opened")));

    // Frames and arbitrary bytes, from 1 byte to 3,084, show that the relay does not ask for a
    // valid header before it passes a datagram on.
    const QList<QByteArray> served{FrameDatagram(12, 12, 1, 255, patterned(144, 1)),
        patterned(1, 'a'), FrameDatagram(48, 64, 1, 15, patterned(3072, 2)),
        QByteArray("not a frame at all"), patterned(2000, 'z')};
    QByteArray expected;
    int strangers = 0;
    for (const QByteArray &datagram : served) {
        stranger.writeDatagram(QByteArray("stranger ") + datagram.left(8),
            rig.heartbeat.senderAddress(), quint16(rig.heartbeat.senderPort()));
        ++strangers;
        rig.serve(datagram);
        expected += datagram;
        // A pause after each pair keeps the two senders interleaved at the relay.
        QTest::qWait(10);
    }
    // Asks for one byte more than was served, so that a stranger's byte would make the result
    // longer. The price is that a good run waits out the whole second.
    QCOMPARE(rig.line.read(expected.size() + 1, 1s), expected);

    QCOMPARE(rig.relay.stop(), 0);
    const QString &logged = rig.relay.logged;
    QVERIFY2(
        logged.contains(
            QStringLiteral("relayed %1 frames, %2 bytes").arg(served.size()).arg(expected.size())),
        qPrintable(logged));
    QVERIFY2(logged.contains(QStringLiteral("from strangers ignored %1").arg(strangers)),
        qPrintable(logged));
}

void TestRelayProgram::portNumberMapsAsTheWindowDoes_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("given");
    QTest::newRow("portable copy: com3 beside the executable") << false << "3";
    QTest::newRow("installed copy: com3 in the config home") << true << "3";
    // As a Windows user types the port.
    QTest::newRow("portable copy, COM3") << false << "COM3";
    QTest::newRow("installed copy, com3") << true << "com3";
    QTest::newRow("installed copy, device name") << true << "\\\\.\\COM3";
}

// --serial 3 opens the line the window of the same copy opens for port 3: its comN link where
// that copy keeps its settings, never one beside an installed executable.
void TestRelayProgram::portNumberMapsAsTheWindowDoes()
{
    QFETCH(bool, installed);
    QFETCH(QString, given);
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString bin = prefix.filePath(QStringLiteral("usr/bin"));
    const QString home = prefix.filePath(QStringLiteral("home"));
    const QString settingsFolder = installed ? home + u"/vexilo" : bin;
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(settingsFolder));
    const QString program = bin + u"/vexilo-relay";
    QVERIFY(QFile::copy(QStringLiteral(VEXILO_RELAY), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (installed) {
        QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("usr/share/vexilo"))));
        QFile marker(prefix.filePath(QStringLiteral("usr/share/vexilo/installed")));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }
    PseudoTerminal line, besideProgram;
    QVERIFY(line.isValid() && besideProgram.isValid());
    QVERIFY(line.linkAs(settingsFolder, 3));
    if (installed)
        QVERIFY(besideProgram.linkAs(bin, 3));

    Subscribed rig;
    QVERIFY(rig.server);
    rig.relay.start(relayArguments(*rig.server, given), program, home);
    QNetworkDatagram from;
    QVERIFY2(awaitHeartbeat(*rig.server, 2s, &from), qPrintable(rig.relay.log()));
    rig.heartbeat = from;
    const QString expected = QDir(settingsFolder).filePath(QStringLiteral("com3"));
    QVERIFY2(rig.relay.waitForLog(QStringLiteral("serial line opened: '%1'").arg(expected)),
        qPrintable(rig.relay.log()));
    rig.serve("port three");
    QCOMPARE(line.read(10, 2s), QByteArray("port three"));
    QCOMPARE(besideProgram.readAvailable(), QByteArray());
    QCOMPARE(rig.relay.stop(), 0);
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
    Subscribed rig;
    PseudoTerminal &first = rig.line;
    Relay &relay = rig.relay;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString link = folder.filePath(QStringLiteral("panel-line"));
    PseudoTerminal second;
    QVERIFY(first.isValid() && second.isValid());
    QVERIFY(
        QFile::link(presentAtStart ? first.slavePath() : QStringLiteral("/nonexistent/tty"), link));
    QVERIFY2(rig.start(relayArguments(*rig.server, link)), qPrintable(rig.failure));
    const auto serve = [&](const QByteArray &datagram) { rig.serve(datagram); };

    if (presentAtStart) {
        QVERIFY(relay.waitForLog(QStringLiteral("serial line opened")));
        serve("before");
        QCOMPARE(first.read(6), QByteArray("before"));
        first.closeMaster();
        QVERIFY2(relay.waitForLog(
                     QStringLiteral("serial line '%1' lost: the device went away").arg(link)),
            qPrintable(relay.log()));
    } else {
        // The log says why.
        QVERIFY2(relay.waitForLog(
                     QStringLiteral("serial line '%1' cannot be opened: no such device").arg(link)),
            qPrintable(relay.log()));
    }
    serve("while away");
    QTest::qWait(50);

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    QVERIFY2(relay.waitForLog(QStringLiteral("serial line back"), 3s), qPrintable(relay.log()));
    serve("after");
    QCOMPARE(second.read(6, 1s), QByteArray("after"));
    // Heartbeats went on meanwhile.
    QVERIFY(received(*rig.server, 1100ms).contains(kHeartbeat));

    QCOMPARE(relay.stop(), 0);
    QVERIFY2(relay.logged.contains(QStringLiteral("while the line was away 1")),
        qPrintable(relay.logged));
    QCOMPARE(relay.logged.count(QStringLiteral("cannot be opened")), presentAtStart ? 0 : 1);
}

// A server that falls silent still gets its heartbeats; the silence is logged once, and the
// return of frames once.
void TestRelayProgram::silenceIsLoggedOnceWhileHeartbeatsGoOn()
{
    Subscribed rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    Relay &relay = rig.relay;
    rig.serve("one");

    // Seven seconds hold the 5 s of silence and 2 s more, in which a repeated message would show.
    // At about one heartbeat a second, at least 6 fall into that time.
    const QList<QByteArray> during = received(*rig.server, 7s);
    QCOMPARE(relay.log().count(QStringLiteral("no frames for 5 s")), 1);
    QVERIFY(!relay.log().contains(QStringLiteral("frames again")));
    QVERIFY(during.count(kHeartbeat) >= 6);

    rig.serve("two");
    QVERIFY(relay.waitForLog(QStringLiteral("frames again")));
    // The first three bytes have lain in the terminal since before the silence; reading both
    // together shows that nothing came between them.
    QCOMPARE(rig.line.read(6), QByteArray("onetwo"));
    QCOMPARE(relay.stop(), 0);
    QCOMPARE(relay.logged.count(QStringLiteral("no frames for")), 1);
}

void TestRelayProgram::configFileServesAsTheOptions_data()
{
    // "SERVER", "PORT" and "LINE" stand for the test's server address, its port and the line.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("lineEnd");
    const auto file = [](const QString &server, const QString &port, const QString &serial,
                          const QString &speed) {
        return QStringList{server, port, "10", "20", "255", "0", "0", serial, speed};
    };
    QTest::newRow("the file alone")
        << file("SERVER", "PORT", "LINE", "115200") << QStringList() << "115200,n,8,1"
        << "\r\n";
    QTest::newRow("options beside it win")
        << file("nowhere.invalid", "1", "/nonexistent/tty", "50")
        << QStringList{"--server", "SERVER:PORT", "--serial", "LINE", "--speed", "9600"}
        << "9600,n,8,1"
        << "\r\n";
    QTest::newRow("its port for a server given without one")
        << file("nowhere.invalid", "PORT", "LINE", "19200") << QStringList{"--server", "SERVER"}
        << "19200,n,8,1"
        << "\r\n";
    QTest::newRow("a short file, the rest from options")
        << QStringList{"SERVER", "PORT"} << QStringList{"--serial", "LINE"} << "57600,n,8,1"
        << "\r\n";
    // As a Linux editor or an old Mac one leaves the file.
    QTest::newRow("LF line ends") << file("SERVER", "PORT", "LINE", "38400") << QStringList()
                                  << "38400,n,8,1"
                                  << "\n";
    QTest::newRow("CR line ends") << file("SERVER", "PORT", "LINE", "4800") << QStringList()
                                  << "4800,n,8,1"
                                  << "\r";
}

// The window's settings.ini gives the server, port, line and speed; options override them.
void TestRelayProgram::configFileServesAsTheOptions()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(QString, lineEnd);
    Subscribed rig;
    QVERIFY(rig.server && rig.line.isValid());
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("SERVER"), Loopback::serverAddress().toString())
            .replace(QStringLiteral("PORT"), QString::number(rig.server->localPort()))
            .replace(QStringLiteral("LINE"), rig.line.slavePath());
    };
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.ini"));
    QStringList values;
    for (const QString &line : std::as_const(lines))
        values.append(fill(line));
    QVERIFY(writeSettings(path, values, lineEnd));
    QStringList all{QStringLiteral("--config"), path};
    for (const QString &argument : std::as_const(arguments))
        all.append(fill(argument));

    QVERIFY2(rig.start(all), qPrintable(rig.failure));
    QVERIFY2(rig.relay.waitForLog(
                 QStringLiteral("serial line opened: '%1' %2").arg(rig.line.slavePath(), settings)),
        qPrintable(rig.relay.log()));
    rig.serve("through");
    QCOMPARE(rig.line.read(7, 1s), QByteArray("through"));
    QCOMPARE(rig.relay.stop(), 0);
}

void TestRelayProgram::stopFinishesTheDatagramOnTheLine_data()
{
    // In the first row 25 datagrams of 3,084 bytes a second make 77,100 bytes, more than 13 times
    // the 5,760 that the line carries at 10 bits a byte, so some are still waiting when the stop
    // comes.
    QTest::addColumn<QString>("speed");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("intervalMillis");
    QTest::addColumn<int>("farEndRate");
    QTest::addColumn<bool>("whole");
    // The far end reads at exactly the line's speed (0: not at all until the relay is gone).
    QTest::newRow("57,600 baud, 25 frames/s of 3,084 bytes")
        << "57600" << 3084 << 30 << 40 << 5760 << true;
    // 51,212 bytes are more than the pseudo-terminal holds: the stop comes while one is in
    // parts, and waits the 128 ms it takes on the line.
    QTest::newRow("4,000,000 baud, frames larger than the line's buffer")
        << "4000000" << 51212 << 3 << 20 << 400000 << true;
    // Nothing can finish a datagram that the far end does not take: it is cut, and only what
    // reached the line whole counts as relayed.
    QTest::newRow("far end stalled") << "4000000" << 3084 << 40 << 10 << 0 << false;
}

// A stop ends the line on a datagram's end: the one being written is finished, those waiting are
// dropped and counted, and the statistics count what reached the line whole.
void TestRelayProgram::stopFinishesTheDatagramOnTheLine()
{
    QFETCH(QString, speed);
    QFETCH(int, size);
    QFETCH(int, count);
    QFETCH(int, intervalMillis);
    QFETCH(int, farEndRate);
    QFETCH(bool, whole);
    Subscribed rig;
    QVERIFY(rig.server);
    QStringList arguments = relayArguments(*rig.server, rig.line.slavePath());
    arguments.last() = speed;
    QVERIFY2(rig.start(arguments), qPrintable(rig.failure));
    QVERIFY(rig.relay.waitForLog(QStringLiteral("serial line opened")));

    QByteArray received;
    // The bytes received and the reading of the terminal belong to the far end's thread until the
    // join; this flag is what tells it to finish, so it has to be atomic.
    std::atomic<bool> relayGone = false;
    std::thread farEnd([&] {
        const auto start = std::chrono::steady_clock::now();
        while (!relayGone) {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            // What the line would have carried since the start, less what was taken already: at
            // 5,760 bytes a second, 576 after 100 ms. A rate of 0 never allows any, so that reader
            // just sleeps until the relay is gone.
            const qint64 allowed = qint64(elapsed.count() * farEndRate) - received.size();
            if (allowed <= 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            received += rig.line.read(qsizetype(std::min<qint64>(allowed, 4096)), 5ms);
        }
        // The relay has exited: what it left on the line is all there is.
        received += rig.line.read(1 << 24, 200ms);
    });
    for (int sequence = 0; sequence < count; ++sequence) {
        QByteArray datagram = patterned(size, char(sequence));
        // The first byte numbers the datagram, so that the check below can tell which ones
        // arrived. With at most 40 in a row of the table, the number fits in a byte.
        datagram[0] = char(sequence);
        rig.serve(datagram);
        QTest::qWait(intervalMillis);
    }
    // The result is kept and checked only after the join. A failed check returns from the
    // function, and destroying a thread that has not been joined ends the whole test program, so
    // no check may stand between the thread's start and its join.
    const int status = rig.relay.stop();
    relayGone = true;
    farEnd.join();
    QCOMPARE(status, 0);

    const qsizetype wholeOnes = received.size() / size;
    // A remainder means that the last datagram was cut, which is expected only when the far end
    // has stalled.
    QCOMPARE(received.size() % size == 0, whole);
    int previous = -1;
    // Dropped datagrams leave gaps, so the numbers have to rise but need not follow one another.
    // Each whole datagram is built again from its number and compared in full.
    for (qsizetype at = 0; at + size <= received.size(); at += size) {
        const int sequence = uchar(received[at]);
        QVERIFY(sequence > previous && sequence < count);
        QByteArray datagram = patterned(size, char(sequence));
        datagram[0] = char(sequence);
        QVERIFY(received.mid(at, size) == datagram);
        previous = sequence;
    }
    static const QRegularExpression statistics(
        QStringLiteral("relayed (\\d+) frames, (\\d+) bytes; dropped at the line (\\d+)"));
    const QRegularExpressionMatch match = statistics.match(rig.relay.logged);
    QVERIFY2(match.hasMatch(), qPrintable(rig.relay.logged));
    QCOMPARE(match.captured(1).toLongLong(), qint64(wholeOnes));
    QCOMPARE(match.captured(2).toLongLong(), qint64(wholeOnes) * size);
    // Every datagram served is accounted for: one that was cut counts as dropped, not as relayed.
    QCOMPARE(match.captured(1).toInt() + match.captured(3).toInt(), count);
}

void TestRelayProgram::stopSignalSaysGoodbyeOnce_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("burst");
    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGINT") << SIGINT << false;
    QTest::newRow("SIGHUP") << SIGHUP << false;
    // Signals every 0.3 ms until the relay has ended: none may end it the default way.
    QTest::newRow("SIGTERM burst") << SIGTERM << true;
}

void TestRelayProgram::stopSignalSaysGoodbyeOnce()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, burst);
    Subscribed rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    // Something queued for the line, so that stopping has a flush to do.
    rig.serve(patterned(3084, 5));
    // At 115,200 baud and 10 bits a byte, 3,084 bytes take about 268 ms, so a stop after 100 ms
    // falls within that time.
    QTest::qWait(100);

    if (burst) {
        const pid_t pid = pid_t(rig.relay.process.processId());
        // Sending a signal still succeeds on a process that has ended but not been collected by
        // its parent, so kill alone cannot tell when to stop. The state in /proc can: Z marks such
        // a process.
        const auto running = [pid] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            // The program's name stands in brackets and may itself hold brackets or spaces, so the
            // state is looked for after the last one: in "17 (name) S 1" it is S. A file that
            // cannot be read gives an empty line and counts as ended.
            const qsizetype name = line.lastIndexOf(')');
            return name > 0 && line.mid(name + 2, 1) != "Z";
        };
        const QDeadlineTimer deadline(5000);
        while (running() && !deadline.hasExpired() && ::kill(pid, signalNumber) == 0)
            ::usleep(300);
    }
    // After a burst the relay may have ended already; this call then mainly collects its exit code
    // and the rest of its log.
    QCOMPARE(rig.relay.stop(signalNumber), 0);
    // Longer than the time between two heartbeats, so one sent after the goodbye would turn up as
    // the last datagram.
    const QList<QByteArray> after = received(*rig.server, 1500ms);
    // Comes before the look at the last datagram, which must not be asked of an empty list.
    QCOMPARE(after.count(kGoodbye), 1);
    QCOMPARE(after.last(), kGoodbye);
    QCOMPARE(rig.line.read(3084), patterned(3084, 5));
    QVERIFY2(rig.relay.logged.contains(QStringLiteral("relayed 1 frames")),
        qPrintable(rig.relay.logged));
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
    QTest::newRow("latch neither on nor off") << with(QStringLiteral("h"), {"--latch", "maybe"});
    QTest::newRow("bind to a name") << with(QStringLiteral("h"), {"--bind", "localhost"});
    QTest::newRow("serial COM without number") << QStringList{"--server", "h", "--serial", "COM"};
    QTest::newRow("serial COM256") << QStringList{"--server", "h", "--serial", "COM256"};
    // Values that would break the line or reach the terminal as control sequences.
    QTest::newRow("speed with a line feed") << with(QStringLiteral("h"), {"--speed", "4\n9"});
    QTest::newRow("server with an escape sequence")
        << with(QStringLiteral("\x1b[2J:"), {"--speed", "50"});
    QTest::newRow("stray argument with a line feed") << with(QStringLiteral("h"), {"ex\ntra"});
    QTest::newRow("unknown option with a line feed")
        << with(QStringLiteral("h"), {"--col\nour", "red"});
    QTest::newRow("serial with a carriage return and a bell")
        << QStringList{"--server", "h", "--serial", "tty\r\a"};

    const auto config = [&](const QString &name, const QStringList &values) {
        const QString path = files.filePath(name);
        writeSettings(path, values);
        return QStringList{QStringLiteral("--config"), path};
    };
    const auto settings = [](const QString &server, const QString &port, const QString &serial,
                              const QString &speed) {
        return QStringList{server, port, "10", "20", "255", "0", "0", serial, speed};
    };
    QTest::newRow("config missing") << QStringList{"--config", files.filePath("none.ini")};
    QTest::newRow("config a folder") << QStringList{"--config", files.path()};
    const QString fifo = files.filePath(QStringLiteral("fifo.ini"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
    QTest::newRow("config a FIFO, never waited for") << QStringList{"--config", fifo};
    QTest::newRow("config port 0") << config("port.ini", settings("h", "0", serial, "57600"));
    QTest::newRow("config speed not a number")
        << config("speed.ini", settings("h", "23231", serial, "fast"));
    QTest::newRow("config serial neither")
        << config("serial.ini", settings("h", "23231", "ttyUSB0", "57600"));
    QTest::newRow("config server bad") << config("server.ini", settings(":1", "1", serial, "50"));
    QTest::newRow("config without server")
        << config("noserver.ini", settings("", "23231", serial, "57600"));
    QTest::newRow("config port bad beside a bare server")
        << config("port2.ini", settings("nowhere.invalid", "http", serial, "57600"))
            + QStringList{"--server", "h"};
    QTest::newRow("config serial with an escape and a byte of no UTF-8") << rawConfig(
        "hostile.ini", "h\r\n23231\r\n10\r\n20\r\n255\r\n0\r\n0\r\ntty\x1b[2J\xff\r\n");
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
    QCOMPARE(controlCharacters(text.chopped(1)), QString());
    QCOMPARE(relay.process.readAllStandardOutput(), QByteArray());
}

void TestRelayProgram::refusalBlamesTheRightValue_data()
{
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("blamed");
    QTest::newRow("speed") << QStringList{"--speed", "49"} << "bad speed '49' (--speed)";
    QTest::newRow("framing") << QStringList{"--framing", "9n1"} << "bad --framing '9n1'";
    QTest::newRow("framing beside a good speed")
        << QStringList{"--speed", "9600", "--framing", "8x1"} << "bad --framing '8x1'";
    QTest::newRow("speed with an escape")
        << QStringList{"--speed", "4\x1b[9"} << "bad speed '4\\x1b[9' (--speed)";
    QTest::newRow("speed from the file, its bytes as they are")
        << rawConfig("rawspeed.ini", "h\r\n1\r\n\r\n\r\n\r\n\r\n\r\n\r\n9\xff\x07\r\n")
        << "bad speed '9\\xff\\x07' (line 9 of '";
}

// A framing the line cannot take is not put down to the speed, nor the other way round.
void TestRelayProgram::refusalBlamesTheRightValue()
{
    QFETCH(QStringList, more);
    QFETCH(QString, blamed);
    Relay relay;
    relay.start(QStringList{"--server", "h", "--serial", "/dev/null"} + more);
    QVERIFY(relay.process.waitForFinished(5000));
    QCOMPARE(relay.process.exitCode(), 2);
    const QString text = relay.log();
    QVERIFY2(text.startsWith(QStringLiteral("vexilo-relay: ") + blamed), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("speed")), blamed.contains(QStringLiteral("speed")));
}

// Under a service manager: ready once heartbeats go out, a status that follows what happens (no
// frames yet, relaying, silence, the line lost), watchdog pings, and stopping said at the end.
void TestRelayProgram::tellsTheServiceManagerHowItIsDoing()
{
    QTemporaryDir folder;
    NotifySocket manager(folder.filePath(QStringLiteral("notify")));
    QVERIFY(manager.isValid());
    Subscribed rig;
    rig.relay.extraEnvironment
        = {{"NOTIFY_SOCKET", QString::fromLocal8Bit(manager.name())}, {"WATCHDOG_USEC", "400000"}};
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    const QString server
        = Loopback::serverAddress().toString() + u':' + QString::number(rig.server->localPort());

    const QList<QByteArray> starting = manager.receiveUntil("READY=1", 2s);
    QVERIFY(!starting.isEmpty());
    QCOMPARE(starting.last(),
        QStringLiteral("READY=1\nSTATUS=heartbeats to %1, no frames yet").arg(server).toUtf8());

    // Frames at about 25 a second for two seconds.
    QList<QByteArray> relaying;
    for (int n = 0; n < 50; ++n) {
        rig.serve(FrameDatagram(2, 2, 1, 255, patterned(4, char(n))));
        relaying += manager.receive(40ms);
    }
    QVERIFY2(relaying.count("WATCHDOG=1") >= 5, relaying.join('|').constData());
    static const QRegularExpression rate(
        QStringLiteral("^STATUS=relaying ([0-9]+) frames/s to '") + rig.line.slavePath() + u"'$");
    const auto relayingStatus
        = std::find_if(relaying.begin(), relaying.end(), [](const QByteArray &message) {
              return rate.match(QString::fromUtf8(message)).hasMatch();
          });
    QVERIFY2(relayingStatus != relaying.end(), relaying.join('|').constData());
    QVERIFY(rate.match(QString::fromUtf8(*relayingStatus)).captured(1).toInt() >= 10);

    QVERIFY(
        manager.receiveUntil("STATUS=no frames for 5 s", 8s).contains("STATUS=no frames for 5 s"));
    rig.line.closeMaster();
    QVERIFY(manager.receiveUntil("STATUS=line lost, reopening", 3s)
                .contains("STATUS=line lost, reopening"));
    ::kill(pid_t(rig.relay.process.processId()), SIGTERM);
    QVERIFY(manager.receiveUntil("STOPPING=1", 3s).contains("STOPPING=1"));
    QVERIFY(rig.relay.process.waitForFinished(5000));
    QCOMPARE(rig.relay.process.exitCode(), 0);
}

void TestRelayProgram::logLinesCarryTheirPriorityForTheJournal_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("standard error is the journal") << true;
    QTest::newRow("standard error is a file") << false;
}

// "journalctl -p warning" must find the line that could not be opened; the events and the
// verbose lines keep their own, lower priorities. Elsewhere the lines stay plain.
void TestRelayProgram::logLinesCarryTheirPriorityForTheJournal()
{
    QFETCH(bool, journal);
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    QTemporaryDir folder;
    const QString logPath = folder.filePath(QStringLiteral("stderr"));
    QVERIFY(writeSettings(logPath, {}));
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(logPath).constData(), &status), 0);
    Relay relay;
    // The stream the journal would be: the relay's standard error by its device and inode, or
    // another file's.
    const QString named
        = QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino + (journal ? 0 : 1));
    relay.extraEnvironment = {{"JOURNAL_STREAM", named}};
    relay.process.setStandardErrorFile(logPath);
    relay.start(
        relayArguments(*server, QStringLiteral("/nonexistent/tty")) + QStringList{"--verbose"});
    QNetworkDatagram heartbeat;
    QVERIFY(awaitHeartbeat(*server, 2s, &heartbeat));
    QVERIFY(awaitHeartbeat(*server, 2s, &heartbeat));
    QCOMPARE(relay.stop(), 0);

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString logged = QString::fromLocal8Bit(file.readAll());
    const auto has = [&](int priority, const QString &text) {
        const QString line = (journal ? QStringLiteral("<%1>").arg(priority) : QString())
            + QStringLiteral("vexilo.relay: ") + text;
        return logged.startsWith(line) || logged.contains(u'\n' + line);
    };
    QVERIFY2(has(4, QStringLiteral("serial line '/nonexistent/tty' cannot be opened")),
        qPrintable(logged));
    QVERIFY2(has(6, QStringLiteral("heartbeats to ")), qPrintable(logged));
    QVERIFY2(has(7, QStringLiteral("heartbeat\n")), qPrintable(logged));
    // A refused command line is a failure as well.
    Relay refused;
    refused.extraEnvironment = relay.extraEnvironment;
    refused.process.setStandardErrorFile(logPath);
    refused.start({"--server", "h", "--serial", "/dev/null", "--latch", "maybe"});
    QVERIFY(refused.process.waitForFinished(5000));
    QCOMPARE(refused.process.exitCode(), 2);
    QVERIFY(file.seek(0));
    const QByteArray refusal = file.readAll();
    QVERIFY2(
        refusal.startsWith(journal ? "<4>vexilo-relay: bad --latch" : "vexilo-relay: bad --latch"),
        refusal.constData());
    // Every line has its prefix, or none has.
    for (const QString &line : logged.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith(u'<') == journal, qPrintable(line));
}

void TestRelayProgram::latchIsLoggedAndCanBeSwitchedOff_data()
{
    QTest::addColumn<QString>("latch");
    QTest::addColumn<bool>("fromServersPort");
    QTest::addColumn<bool>("relayed");
    QTest::newRow("latch on, from the server's port") << "on" << true << true;
    QTest::newRow("latch off, from the server's port") << "off" << true << false;
    QTest::newRow("latch on, from another port") << "on" << false << false;
}

// Frames that come first from the server host's second address (127.0.0.3): latched and said so,
// or with the latch off (or from another port) kept off the line with one hint at who sent them.
// The server's own address gets through in every case.
void TestRelayProgram::latchIsLoggedAndCanBeSwitchedOff()
{
    QFETCH(QString, latch);
    QFETCH(bool, fromServersPort);
    QFETCH(bool, relayed);
    MultiHomedServer host;
    QVERIFY(host.isValid());
    PseudoTerminal line;
    QVERIFY(line.isValid());
    QUdpSocket &server = host.socket(2, true);
    QUdpSocket &second = host.socket(3, fromServersPort);
    Relay relay;
    relay.start({"--server", QStringLiteral("127.0.0.2:%1").arg(host.port()), "--serial",
        line.slavePath(), "--latch", latch});
    QNetworkDatagram heartbeat;
    QVERIFY2(awaitHeartbeat(server, 2s, &heartbeat), qPrintable(relay.log()));

    const QByteArray fromSecond = FrameDatagram(2, 2, 1, 255, "2nd!");
    second.writeDatagram(fromSecond, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    second.writeDatagram(fromSecond, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    const QString hint
        = QStringLiteral("frames from 127.0.0.3:%1 are not from the server 127.0.0.2; "
                         "is that the server's other address?")
              .arg(second.localPort());
    const QString latched = QStringLiteral("latched 127.0.0.3 as the server's second address");
    QVERIFY2(relay.waitForLog(relayed ? latched : hint), qPrintable(relay.log()));

    const QByteArray fromServer = FrameDatagram(2, 2, 1, 255, "1st!");
    server.writeDatagram(fromServer, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    const QByteArray expected = (relayed ? fromSecond + fromSecond : QByteArray()) + fromServer;
    QCOMPARE(line.read(expected.size() + 1, 1s), expected);
    QCOMPARE(relay.stop(), 0);
    QCOMPARE(relay.logged.count(hint), relayed ? 0 : 1);
    QCOMPARE(relay.logged.contains(latched), relayed);
}

void TestRelayProgram::bindLeavesThePortToALocalServer_data()
{
    QTest::addColumn<QStringList>("bind");
    QTest::addColumn<bool>("serverBinds");
    QTest::newRow("--bind the address that routes to the server")
        << QStringList{"--bind", "127.0.0.1"} << true;
    QTest::newRow("every address") << QStringList() << false;
    QTest::newRow("--bind empty: every address") << QStringList{"--bind", ""} << false;
}

// A stream server on the same board that starts after the relay: with --bind it can still take
// the port number on its own address, and the stream flows.
void TestRelayProgram::bindLeavesThePortToALocalServer()
{
    QFETCH(QStringList, bind);
    QFETCH(bool, serverBinds);
    const quint16 port = portFreeEverywhere();
    QVERIFY(port != 0);
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Relay relay;
    relay.start(QStringList{"--server", QStringLiteral("127.0.0.2:%1").arg(port), "--serial",
                    line.slavePath()}
        + bind);
    QVERIFY2(relay.waitForLog(QStringLiteral("heartbeats to 127.0.0.2:%1 from %2")
                                  .arg(port)
                                  .arg(serverBinds ? QStringLiteral("127.0.0.1:%1").arg(port)
                                                   : QStringLiteral("port %1").arg(port))),
        qPrintable(relay.log()));

    QUdpSocket server;
    QCOMPARE(server.bind(Loopback::serverAddress(), port, QAbstractSocket::DontShareAddress),
        serverBinds);
    if (serverBinds) {
        QNetworkDatagram heartbeat;
        QVERIFY(awaitHeartbeat(server, 2s, &heartbeat));
        server.writeDatagram("local", heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
        QCOMPARE(line.read(5, 1s), QByteArray("local"));
    }
    QCOMPARE(relay.stop(), 0);
}

// The server's host gets a new address while the relay runs (a new DHCP lease, here a hosts file
// of the relay's own that is rewritten): after some silence the relay finds the name there, says
// so, and the stream flows from the new address.
void TestRelayProgram::followsTheServersNameToANewAddress()
{
    QTemporaryDir folder;
    const QString hostsPath = folder.filePath(QStringLiteral("hosts"));
    const auto serverAt = [&](const QHostAddress &address) {
        // Rewritten in place: the relay sees this file, by its inode, as /etc/hosts.
        QFile hosts(hostsPath);
        return hosts.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && hosts.write(address.toString().toLatin1() + " vexilo-panel-server\n") > 0;
    };
    MultiHomedServer host;
    QVERIFY(host.isValid());
    QVERIFY(serverAt(MultiHomedServer::address(2)));
    QProcess probe;
    const QStringList wrapper{QStringLiteral("unshare"), QStringLiteral("-rm"),
        QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("mount --bind \"$0\" /etc/hosts && exec \"$@\""), hostsPath};
    probe.start(wrapper.constFirst(),
        wrapper.mid(1)
            + QStringList{QStringLiteral("getent"), QStringLiteral("hosts"),
                QStringLiteral("vexilo-panel-server")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        QSKIP("no user and mount namespace for a hosts file of the relay's own");

    PseudoTerminal line;
    QVERIFY(line.isValid());
    Relay relay;
    relay.wrapper = wrapper;
    relay.start({"--server", QStringLiteral("vexilo-panel-server:%1").arg(host.port()), "--serial",
        line.slavePath()});
    QNetworkDatagram heartbeat;
    QVERIFY2(awaitHeartbeat(host.socket(2, true), 3s, &heartbeat), qPrintable(relay.log()));
    host.socket(2, true).writeDatagram(
        "old", heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    QCOMPARE(line.read(3, 2s), QByteArray("old"));

    QVERIFY(serverAt(MultiHomedServer::address(3)));
    QVERIFY2(relay.waitForLog(QStringLiteral("server 'vexilo-panel-server' moved from 127.0.0.2 to "
                                             "127.0.0.3"),
                 40s),
        qPrintable(relay.log()));
    QVERIFY2(awaitHeartbeat(host.socket(3, true), 3s, &heartbeat), qPrintable(relay.log()));
    host.socket(3, true).writeDatagram(
        "new", heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    QCOMPARE(line.read(3, 2s), QByteArray("new"));
    QCOMPARE(relay.stop(), 0);
    QCOMPARE(relay.logged.count(QStringLiteral(" moved from ")), 1);
}

void TestRelayProgram::helpAndVersionGoToStandardOutput_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("said");
    const QString relay = QStringLiteral(VEXILO_RELAY);
    const QString server = QStringLiteral(VEXILO_DEMO_SERVER);
    // This system's words, never another's.
    const QStringList relayHelp{"/dev/ttyS<n-1>", "$XDG_CONFIG_HOME/vexilo", "SIGHUP", "COM5"};
    QTest::newRow("relay --help") << relay << "--help" << relayHelp;
    QTest::newRow("relay --help-all") << relay << "--help-all" << relayHelp;
    QTest::newRow("relay --version") << relay << "--version" << QStringList{"vexilo-relay 1."};
    QTest::newRow("demo server --help") << server << "--help" << QStringList{"SIGINT", "--listen"};
    QTest::newRow("demo server --version")
        << server << "--version" << QStringList{"vexilo-demo-server 1."};
}

// --help and --version print to standard output, to a file as well as to a terminal, and end
// with status 0; the help speaks of this system's device names, folders and stop signals.
void TestRelayProgram::helpAndVersionGoToStandardOutput()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QStringList, said);
    QProcess process;
    process.start(program, {option});
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardError(), QByteArray());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const QString &text : std::as_const(said))
        QVERIFY2(out.contains(text), qPrintable(text + u" missing from: " + out));
    for (const char *foreign : {"%APPDATA%", "Ctrl+Break", "COMn)"})
        QVERIFY2(!out.contains(QLatin1String(foreign)), qPrintable(out));
}

void TestRelayProgram::talkingToItselfIsSaidOnce_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("itself");
    // The server listens on 127.0.0.2; localhost is 127.0.0.1, where only the relay listens.
    QTest::newRow("localhost, the server on 127.0.0.2") << "localhost" << true;
    QTest::newRow("the server's own address") << "127.0.0.2" << false;
}

// Heartbeats that come back to the relay's own port mean a server typed as an address of this
// machine where the server is not: said once, as the relay goes on trying.
void TestRelayProgram::talkingToItselfIsSaidOnce()
{
    QFETCH(QString, host);
    QFETCH(bool, itself);
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    Relay relay;
    relay.start({"--server", host + u':' + QString::number(server->localPort()), "--serial",
        "/nonexistent/tty"});
    const QString said = QStringLiteral("it is talking to itself");
    if (itself) {
        QVERIFY2(relay.waitForLog(said, 3s), qPrintable(relay.log()));
        QVERIFY2(relay.log().contains(QStringLiteral("heartbeats to 127.0.0.1:%1 come back to "
                                                     "this relay")
                                          .arg(server->localPort())),
            qPrintable(relay.log()));
    } else {
        QNetworkDatagram heartbeat;
        QVERIFY2(awaitHeartbeat(*server, 2s, &heartbeat), qPrintable(relay.log()));
    }
    // Two more heartbeats go out and come back meanwhile.
    QTest::qWait(2500);
    QCOMPARE(relay.stop(), 0);
    QCOMPARE(relay.logged.count(said), itself ? 1 : 0);
}

void TestRelayProgram::outsideValuesAreQuotedInTheLog_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("shown");
    const QByteArray noFile;
    QTest::newRow("host with a line feed and an escape sequence, on the command line")
        << QStringList{"--server", "nowhere\n\x1b[31m.invalid", "--serial", "/nonexistent/tty"}
        << noFile << "stream: Host not found: 'nowhere\\n\\x1b[31m.invalid'";
    QTest::newRow("host with an escape sequence and a bell, in a CR LF settings file")
        << QStringList{"--serial", "/nonexistent/tty"}
        << QByteArray("nowhere\x1b]0;title\x07.invalid\r\n23231\r\n")
        << "stream: Host not found: 'nowhere\\x1b]0;title\\x07.invalid'";
    QTest::newRow("device path with a carriage return")
        << QStringList{"--server", "127.0.0.2:9", "--serial", "/nonexistent/\rtty"} << noFile
        << "serial line '/nonexistent/\\rtty' cannot be opened";
}

// A value from outside reaches the log quoted, its control characters escaped: every event one
// line, and nothing for the terminal or the journal to take as a control sequence.
void TestRelayProgram::outsideValuesAreQuotedInTheLog()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QTemporaryDir folder;
    if (!file.isEmpty()) {
        const QString path = folder.filePath(QStringLiteral("settings.ini"));
        QFile settings(path);
        QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write(file) == file.size());
        arguments += QStringList{QStringLiteral("--config"), path};
    }
    Relay relay;
    relay.start(arguments);
    QVERIFY2(relay.waitForLog(shown, 5s), qPrintable(relay.log()));
    QCOMPARE(relay.stop(), 0);
    const QStringList lines = relay.logged.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines) {
        QVERIFY2(line.startsWith(QStringLiteral("vexilo.relay: ")), qPrintable(line));
        QCOMPARE(controlCharacters(line), QString());
    }
}

// What the program needs of the system: Qt Core, Network and SerialPort, nothing of a display.
void TestRelayProgram::linksNoGuiLibrary()
{
    QProcess readelf;
    // Lists the libraries that the program itself names, not those that they load in turn.
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral(VEXILO_RELAY)});
    QVERIFY(readelf.waitForFinished(10000));
    QCOMPARE(readelf.exitCode(), 0);
    QStringList needed;
    // Takes the name in square brackets from the rows marked NEEDED: one that ends in
    // [libQt6Core.so.6] gives libQt6Core.so.6.
    static const QRegularExpression entry(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    for (const QString &row : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split(u'\n'))
        if (const QRegularExpressionMatch match = entry.match(row); match.hasMatch())
            needed.append(match.captured(1));
    QVERIFY(needed.contains(QStringLiteral("libQt6Core.so.6")));
    QVERIFY(needed.contains(QStringLiteral("libQt6Network.so.6")));
    QVERIFY(needed.contains(QStringLiteral("libQt6SerialPort.so.6")));
    // Each part matches anywhere in a name, so Gui is enough to catch libQt6Gui.so.6.
    static const QRegularExpression display(
        QStringLiteral("Gui|Widgets|OpenGL|libGL|libEGL|libX|xcb|wayland|fontconfig"));
    for (const QString &library : std::as_const(needed))
        QVERIFY2(!display.match(library).hasMatch(), qPrintable(library));
}

QTEST_GUILESS_MAIN(TestRelayProgram)
#include "tst_relayprogram.moc"
