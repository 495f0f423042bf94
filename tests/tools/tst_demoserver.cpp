/*
 * Tests the demo stream server at three levels: the picture it draws, the server object inside the
 * test, and the finished program as a child process. The tests of the server object start it on a
 * port the system picks, send datagrams from Client sockets and check the returned frames, the
 * subscriber count and the log lines. The server object is created in the test's own thread, so
 * the waits run the event loop instead of blocking it. The program tests talk to a child process,
 * where blocking waits do no harm, and read the port from its first line of output.
 */
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tools/streamserver.h"
#include "tools/testpicture.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QHostAddress kServerAddress = Loopback::serverAddress();
const QHostAddress kClientAddress = Loopback::programAddress();
const QByteArray kHeartbeat = bytesOf(kHeartbeatDatagram).toByteArray();
const QByteArray kGoodbye = bytesOf(kGoodbyeDatagram).toByteArray();

// Reads a 16-bit number, high byte first: 0x01 0x2c gives 1 * 256 + 44 = 300. The casts to quint8
// matter where char is signed, as 0xff would otherwise count as -1. The datagram must hold at
// least offset + 2 bytes, so the tests check its size first.
int field(const QByteArray &datagram, int offset)
{
    return quint8(datagram[offset]) * 256 + quint8(datagram[offset + 1]);
}

// A subscriber's socket on 127.0.0.1 with a port of its own.
struct Client
{
    // Port 0 asks the system for a free port, which gives each client an address the server can
    // tell from the others. A constructor cannot return a failure, so the result is kept in bound
    // for the test to check.
    Client() { bound = socket.bind(kClientAddress, 0, QAbstractSocket::DontShareAddress); }

    void send(const QByteArray &datagram, const StreamServer &server)
    {
        socket.writeDatagram(datagram, server.address(), server.port());
    }

    // The next datagram within the wait, or a null array; the sender must be the server's socket.
    QByteArray next(const StreamServer &server, int waitMs = 2000)
    {
        QElapsedTimer clock;
        clock.start();
        // Polls in steps of 5 ms and runs the event loop in between, so that the server in this
        // process can read requests and send frames meanwhile.
        while (!socket.hasPendingDatagrams()) {
            if (clock.elapsed() > waitMs)
                return {};
            QTest::qWait(5);
        }
        const QNetworkDatagram datagram = socket.receiveDatagram();
        // A datagram from another address or port is replaced by a marker text, so comparing it
        // with an expected frame fails with something readable.
        if (datagram.senderAddress() != server.address() || datagram.senderPort() != server.port())
            return QByteArrayLiteral("from elsewhere");
        return datagram.data();
    }

    // Whatever came in up to now is thrown away.
    void drain()
    {
        // Used before a check for silence or for a new frame, since frames sent earlier may still
        // be queued in the socket.
        while (socket.hasPendingDatagrams())
            socket.receiveDatagram();
    }

    // Nothing arrives for a while (many frame intervals).
    bool staysQuiet(int waitMs = 300)
    {
        // At 100 frames per second the default 300 ms cover about 30 frames. The queue must be
        // empty at the start, or an old frame would count as noise.
        QTest::qWait(waitMs);
        return !socket.hasPendingDatagrams();
    }

    QUdpSocket socket;
    bool bound = false;
};

// Returns a listening server on a free port, which the caller gets from port(), or null when
// listen() fails. The caller owns it, and must check the pointer before using it.
std::unique_ptr<StreamServer> startServer(const StreamServerOptions &options)
{
    auto server = std::make_unique<StreamServer>(options);
    QString error;
    if (!server->listen(kServerAddress, 0, &error))
        return nullptr;
    return server;
}

} // namespace

class TestDemoServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pictureIsAValidAnimatedFrame_data();
    void pictureIsAValidAnimatedFrame();
    void heartbeatSubscribes_data();
    void heartbeatSubscribes();
    void otherDatagramsSubscribeNobody_data();
    void otherDatagramsSubscribeNobody();
    void goodbyeEndsTheSubscription();
    void silenceEndsTheSubscription();
    void takesAtMost32Subscribers();
    void programStreamsAndStopsCleanly_data();
    void programStreamsAndStopsCleanly();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();
};

void TestDemoServer::pictureIsAValidAnimatedFrame_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("maxval");
    QTest::newRow("default 48x24") << 48 << 24 << 255;
    QTest::newRow("96x32, maxval 7") << 96 << 32 << 7;
    // With maxval 1 a pixel is either 0 or 1, so the rule that nothing is lit in frame 0 makes
    // that whole frame 0.
    QTest::newRow("small 12x7, maxval 1") << 12 << 7 << 1;
}

// Header as announced, every pixel within maxval, a moving background, and a word that enters
// from the right edge (the only pixels at full maxval).
void TestDemoServer::pictureIsAValidAnimatedFrame()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, maxval);
    const TestPicture picture(width, height, maxval);

    bool wordSeen = false;
    QByteArray previous;
    bool moved = false;
    // Runs for the width plus 100 frames, 148 for the default size, which gives the word time to
    // come in from the right edge.
    for (qint64 n = 0; n < width + 100; ++n) {
        const QByteArray frame = picture.frame(n);
        QCOMPARE(frame.size(), kHeaderSize + width * height);
        // The magic has no closing NUL to rely on, so its length of 4 is given.
        QCOMPARE(frame.left(4), QByteArray(kFrameMagic.data(), 4));
        QCOMPARE(field(frame, 4), height);
        QCOMPARE(field(frame, 6), width);
        QCOMPARE(field(frame, 8), 1);
        QCOMPARE(field(frame, 10), maxval);
        int lit = 0;
        for (qsizetype i = kHeaderSize; i < frame.size(); ++i) {
            QVERIFY(quint8(frame[i]) <= maxval);
            // Counts the pixels at full maxval. The comparison adds 1 or 0.
            lit += quint8(frame[i]) == maxval;
        }
        // The word starts outside the picture, and the background must stay below maxval, so the
        // first frame has no lit pixel.
        if (n == 0)
            QCOMPARE(lit, 0);
        // Ten lit pixels in one frame are taken as enough to say that the word is visible.
        wordSeen = wordSeen || lit >= 10;
        // There is no previous frame in the first round, so the comparison counts from the second
        // one on.
        moved = moved || (!previous.isEmpty() && frame != previous);
        previous = frame;
    }
    QVERIFY(wordSeen);
    QVERIFY(moved);
}

void TestDemoServer::heartbeatSubscribes_data()
{
    QTest::addColumn<QByteArray>("heartbeat");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("12-byte heartbeat, 48x24") << kHeartbeat << 48 << 24;
    // Four bytes of 0x42 are enough to subscribe, and the next row shows that a longer datagram is
    // accepted as well. Three bytes are not enough, as the table of datagrams that subscribe
    // nobody says.
    QTest::newRow("magic alone, 96x32") << QByteArray(4, 0x42) << 96 << 32;
    QTest::newRow("longer heartbeat, 5x3") << QByteArray(40, 0x42) << 5 << 3;
}

void TestDemoServer::heartbeatSubscribes()
{
    QFETCH(QByteArray, heartbeat);
    QFETCH(int, width);
    QFETCH(int, height);
    StreamServerOptions options;
    options.width = width;
    options.height = height;
    options.fps = 50;
    const std::unique_ptr<StreamServer> server = startServer(options);
    QVERIFY(server);
    // Connected before the first heartbeat, so that the line about the subscription is counted.
    QSignalSpy logged(server.get(), &StreamServer::logged);
    QVERIFY(logged.isValid());
    Client client;
    QVERIFY(client.bound);

    client.send(heartbeat, *server);
    // Three frames after a single heartbeat show a running stream and not one answer per request.
    for (int i = 0; i < 3; ++i) {
        const QByteArray frame = client.next(*server);
        QCOMPARE(frame.size(), kHeaderSize + width * height);
        QCOMPARE(field(frame, 4), height);
        QCOMPARE(field(frame, 6), width);
    }
    QCOMPARE(server->subscriberCount(), 1);
    // Further heartbeats keep the one subscription.
    client.send(heartbeat, *server);
    // The count is already 1, so waiting for it to become 1 would prove nothing. The fixed 50 ms
    // let the server read the second heartbeat first.
    QTest::qWait(50);
    QCOMPARE(server->subscriberCount(), 1);
    // Still one line: renewing a subscription is not logged.
    QCOMPARE(logged.count(), 1);
    QVERIFY(logged.at(0).at(0).toString().startsWith(
        QStringLiteral("subscribed 127.0.0.1:%1").arg(client.socket.localPort())));
}

void TestDemoServer::otherDatagramsSubscribeNobody_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("three bytes of the magic") << QByteArray(3, 0x42);
    QTest::newRow("goodbye") << kGoodbye;
    // A message of the kind the server itself sends must not be taken for a request.
    QTest::newRow("a frame") << QByteArray::fromHex("23542666000100010001000100");
}

void TestDemoServer::otherDatagramsSubscribeNobody()
{
    QFETCH(QByteArray, datagram);
    StreamServerOptions options;
    options.fps = 100;
    const std::unique_ptr<StreamServer> server = startServer(options);
    QVERIFY(server);
    Client client;
    QVERIFY(client.bound);
    client.send(datagram, *server);
    // The quiet time also lets the server read the datagram, so the count of 0 on the next line is
    // taken after it was handled.
    QVERIFY(client.staysQuiet());
    QCOMPARE(server->subscriberCount(), 0);
}

void TestDemoServer::goodbyeEndsTheSubscription()
{
    StreamServerOptions options;
    options.fps = 100;
    const std::unique_ptr<StreamServer> server = startServer(options);
    QVERIFY(server);
    QSignalSpy logged(server.get(), &StreamServer::logged);
    QVERIFY(logged.isValid());
    Client staying;
    Client leaving;
    QVERIFY(staying.bound && leaving.bound);
    staying.send(kHeartbeat, *server);
    leaving.send(kHeartbeat, *server);
    // A first frame proves that the subscription had begun; otherwise the silence checked below
    // could also come from a heartbeat that never took effect.
    QVERIFY(!leaving.next(*server).isEmpty());

    leaving.send(kGoodbye, *server);
    QTRY_COMPARE(server->subscriberCount(), 1);
    // Frames sent just before the goodbye was handled get 20 ms to arrive and are then thrown
    // away, so that staysQuiet() sees later ones only.
    QTest::qWait(20);
    leaving.drain();
    QVERIFY(leaving.staysQuiet());
    staying.drain();
    // The other subscriber must still be served: a goodbye ends the subscription of its sender
    // alone.
    QVERIFY(!staying.next(*server).isEmpty());
    // Two lines for the subscriptions and one for the goodbye, which is therefore at index 2.
    QCOMPARE(logged.count(), 3);
    QCOMPARE(logged.at(2).at(0).toString(),
        QStringLiteral("unsubscribed 127.0.0.1:%1 (goodbye)").arg(leaving.socket.localPort()));
}

// Kept while heartbeats come more often than the timeout, dropped once they stop.
void TestDemoServer::silenceEndsTheSubscription()
{
    StreamServerOptions options;
    options.fps = 100;
    options.timeout = 300ms;
    const std::unique_ptr<StreamServer> server = startServer(options);
    QVERIFY(server);
    Client client;
    QVERIFY(client.bound);
    // Eight heartbeats 100 ms apart last about 800 ms, well beyond the timeout of 300 ms, so the
    // first heartbeat alone could not keep the subscription alive.
    for (int i = 0; i < 8; ++i) {
        client.send(kHeartbeat, *server);
        QTest::qWait(100);
    }
    // Old frames are dropped first, so the next one must have been sent after the loop.
    client.drain();
    QVERIFY(!client.next(*server).isEmpty());
    QCOMPARE(server->subscriberCount(), 1);

    // Should happen about 300 ms after the last heartbeat; the limit of 3 s allows for a busy
    // machine.
    QTRY_COMPARE_WITH_TIMEOUT(server->subscriberCount(), 0, 3000);
    QTest::qWait(20);
    client.drain();
    QVERIFY(client.staysQuiet());
}

void TestDemoServer::takesAtMost32Subscribers()
{
    StreamServerOptions options;
    options.fps = 100;
    const std::unique_ptr<StreamServer> server = startServer(options);
    QVERIFY(server);
    QSignalSpy logged(server.get(), &StreamServer::logged);
    QVERIFY(logged.isValid());
    // The clients are kept until the end, because each needs its own open socket and port to count
    // as a separate subscriber.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 33; ++i) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->bound);
        clients.back()->send(kHeartbeat, *server);
    }
    // Waits for 32 subscriptions and one refusal. Waiting for the subscriber count instead could
    // end before the 33rd heartbeat was read, as the count stops at 32.
    QTRY_COMPARE(logged.count(), 33);
    QCOMPARE(server->subscriberCount(), 32);
    QVERIFY(logged.last().at(0).toString().startsWith(QStringLiteral("refused")));
    QVERIFY(!clients.front()->next(*server).isEmpty());
    // Index 31 is the 32nd client, the last one to get a place.
    QVERIFY(!clients[31]->next(*server).isEmpty());
    QVERIFY(clients.back()->staysQuiet());
    // Turned away again without another line; taken once a place is free.
    clients.back()->send(kHeartbeat, *server);
    QTest::qWait(50);
    QCOMPARE(logged.count(), 33);
    clients.front()->send(kGoodbye, *server);
    // The place must be free before the refused client asks again. Nobody moves up by themselves:
    // the count drops to 31 and returns to 32 only after a new heartbeat.
    QTRY_COMPARE(server->subscriberCount(), 31);
    clients.back()->send(kHeartbeat, *server);
    QTRY_COMPARE(server->subscriberCount(), 32);
    clients.back()->drain();
    QVERIFY(!clients.back()->next(*server).isEmpty());
}

void TestDemoServer::programStreamsAndStopsCleanly_data()
{
    QTest::addColumn<int>("stopSignal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("terminate") << int(SIGTERM);
}

void TestDemoServer::programStreamsAndStopsCleanly()
{
    QFETCH(int, stopSignal);
    QProcess program;
    // The program listens on port 0 and tells the port it got in its first line, so test runs do
    // not compete for a fixed one.
    program.start(QStringLiteral(VEXILO_DEMO_SERVER),
        {QStringLiteral("--listen"), QStringLiteral("127.0.0.2:0"), QStringLiteral("--size"),
            QStringLiteral("8x4"), QStringLiteral("--fps"), QStringLiteral("50"),
            QStringLiteral("--maxval"), QStringLiteral("9")});
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForReadyRead(5000));
    // Takes just the first line; what the program prints later stays in the process object for the
    // checks at the end.
    const QString banner = QString::fromUtf8(program.readLine());
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.2:(\\d+)")).match(banner);
    QVERIFY2(match.hasMatch(), qPrintable(banner));
    const quint16 port = quint16(match.captured(1).toUInt());

    QUdpSocket client;
    QVERIFY(client.bind(kClientAddress, 0, QAbstractSocket::DontShareAddress));
    client.writeDatagram(kHeartbeat, kServerAddress, port);
    QVERIFY(client.waitForReadyRead(5000));
    const QNetworkDatagram frame = client.receiveDatagram();
    QCOMPARE(frame.senderPort(), int(port));
    // 8x4 makes 32 pixels of one byte each. The header gives the height at offset 4 and the width
    // at offset 6, the reverse of the order in --size.
    QCOMPARE(frame.data().size(), kHeaderSize + 32);
    QCOMPARE(field(frame.data(), 4), 4);
    QCOMPARE(field(frame.data(), 6), 8);
    QCOMPARE(field(frame.data(), 10), 9);

    ::kill(pid_t(program.processId()), stopSignal);
    QVERIFY(program.waitForFinished(5000));
    // A process killed by the signal itself would be reported as CrashExit, so this shows that the
    // program handled the signal and left on its own.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString log = QString::fromUtf8(program.readAllStandardOutput());
    QVERIFY2(log.contains(QStringLiteral("subscribed 127.0.0.1:%1").arg(client.localPort())),
        qPrintable(log));
    // Must be the last line, printed after the stream has ended.
    QVERIFY2(log.endsWith(QStringLiteral("stopped\n")), qPrintable(log));
}

// The second column holds just the part of the message that differs. The program's name in front
// and the hint at --help behind it are added where the output is compared.
void TestDemoServer::programRefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("listen without port") << QStringList{"--listen",
        "127.0.0.2"} << "bad --listen '127.0.0.2': want HOST:PORT, like 127.0.0.2:23231";
    // The ending .invalid is reserved and belongs to no real host, so the lookup fails on any
    // properly set up machine.
    QTest::newRow("listen, unknown host")
        << QStringList{"--listen", "no-such-host.invalid:23231"}
        << "bad host 'no-such-host.invalid' in --listen: no IPv4 address found for it";
    QTest::newRow("listen, port beyond 65535") << QStringList{"--listen", "127.0.0.2:70000"}
                                               << "bad port '70000' in --listen: want 0 to 65535";
    // The brackets keep the colons of the IPv6 address apart from the one before the port. The
    // message is about the port, so that is what gets refused here, not the address.
    QTest::newRow("listen, port a name")
        << QStringList{"--listen", "[::1]:http"} << "bad port 'http' in --listen: want 0 to 65535";
    QTest::newRow("listen, no host") << QStringList{
        "--listen", ":23231"} << "bad --listen ':23231': want HOST:PORT, like 127.0.0.2:23231";
    QTest::newRow("size 0x4") << QStringList{"--size", "0x4"}
                              << "bad --size '0x4': want WIDTHxHEIGHT, at most 65495 pixels in all";
    // 300 * 300 = 90000 pixels. The limit is the largest UDP payload over IPv4, 65507 bytes, less
    // 12 bytes of header: 65495.
    QTest::newRow("size beyond a datagram") << QStringList{"--size",
        "300x300"} << "bad --size '300x300': want WIDTHxHEIGHT, at most 65495 pixels in all";
    QTest::newRow("size without x") << QStringList{
        "--size", "48"} << "bad --size '48': want WIDTHxHEIGHT, at most 65495 pixels in all";
    QTest::newRow("fps 0") << QStringList{"--fps", "0"}
                           << "bad --fps '0': want a whole number from 1 to 1000";
    QTest::newRow("maxval 256") << QStringList{"--maxval", "256"}
                                << "bad --maxval '256': want a whole number from 1 to 255";
    QTest::newRow("timeout 0") << QStringList{"--timeout", "0"}
                               << "bad --timeout '0': want milliseconds from 1 to 86400000";
    QTest::newRow("extra argument") << QStringList{
        "--fps", "10", "extra"} << "unexpected argument 'extra': files go with --movie or --check";
    QTest::newRow("loop without a movie")
        << QStringList{"--loop"} << "--loop and --speed go with --movie";
    // The test writes no a.bml, yet the complaint is about the speed, so the options are judged
    // before the movie is read.
    QTest::newRow("movie speed beyond 10") << QStringList{"--movie", "a.bml", "--speed", "20"}
                                           << "bad --speed '20': want a number from 0.1 to 10";
    QTest::newRow("unknown option") << QStringList{"--colour", "red"} << "unknown option 'colour'";
    QTest::newRow("option without its value")
        << QStringList{"--fps"} << "missing value after '--fps'";
    // The line feed must come out as \n in the message, or the one line of output would break in
    // two; the escape character must not reach the terminal raw.
    QTest::newRow("a line feed and an escape in a value") << QStringList{
        "--fps", "1\n\x1b[2J"} << "bad --fps '1\\n\\x1b[2J': want a whole number from 1 to 1000";
}

// A refused command line: one line on standard error, with the program's name and the part that
// is wrong, status 2, nothing served.
void TestDemoServer::programRefusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QProcess program;
    program.start(QStringLiteral(VEXILO_DEMO_SERVER), arguments);
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    // Compares the whole of standard error, so a second line or a stray warning also fails the
    // row.
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
        QStringLiteral("vexilo-demo-server: %1 (see --help)\n").arg(said));
    // The line that names the port goes to standard output, so an empty output shows that the
    // program never got as far as listening.
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(TestDemoServer)
#include "tst_demoserver.moc"
