#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/relayprogram.h"
#include "tests/support/testdatagrams.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

// The relay program, subscribed to a stream server on loopback, with its log.
class Relay : public RelayProgram
{
public:
    Relay()
        : RelayProgram(QStringLiteral(VEXILO_RELAY))
    { }

    // Started against the server, and its first heartbeat heard.
    bool subscribe(const QStringList &arguments)
    {
        // Null when the loopback socket could not be set up; the caller's QVERIFY then fails
        // instead of the start below using it.
        if (!server)
            return false;
        start(QStringList{QStringLiteral("--server"),
                  server->localAddress().toString() + u':' + QString::number(server->localPort())}
            + arguments);
        const std::optional<QNetworkDatagram> first = awaitHeartbeat(*server, 5s);
        if (first)
            heartbeat = *first;
        return first.has_value();
    }

    void serve(const QByteArray &datagram)
    {
        // Needs a successful subscribe first: the destination is the address and port the
        // heartbeat came from.
        server->writeDatagram(datagram, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    }

    // The status page's port, from the line that says where it listens.
    quint16 statusPort()
    {
        static const QRegularExpression listening(
            QStringLiteral("status page at http://127\\.0\\.0\\.1:(\\d+)/"));
        const QDeadlineTimer deadline(5s);
        while (!deadline.hasExpired()) {
            const QRegularExpressionMatch match
                = listening.match(log() + QString::fromLocal8Bit(process.readAllStandardOutput()));
            if (match.hasMatch())
                return match.captured(1).toUShort();
            process.waitForReadyRead(50);
        }
        // No listening line within five seconds. The tests ask for port 0, so the relay's own
        // output is the only place the real number can be read.
        return 0;
    }

private:
    // Bound when the Relay is constructed, so its port is known before the program is started with
    // it.
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QNetworkDatagram heartbeat;
};

// A panel controller on 127.0.0.3, away from the stream server's 127.0.0.2.
class Controller
{
public:
    Controller() { QVERIFY(socket.bind(Loopback::strangerAddress(), 0)); }

    QString url(const QString &scheme, const QString &rest = QString()) const
    {
        // The rest brings its own separator: "/7,idle=blank" adds a path and options,
        // ",region=8,0,8,8" options alone.
        return QStringLiteral("%1://127.0.0.3:%2%3").arg(scheme).arg(socket.localPort()).arg(rest);
    }

    // Every datagram that has come so far, waiting a little for the first of them.
    QList<QByteArray> take(qsizetype count, std::chrono::milliseconds wait = 5s)
    {
        const QDeadlineTimer deadline(wait);
        // The count is a total since construction, not a number of new datagrams, because received
        // is never cleared. After take(1), take(5) waits for four more and returns all five. On
        // timeout the list is shorter, and a burst can make it longer.
        while (received.size() < count && !deadline.hasExpired()) {
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(20))
                continue;
            while (socket.hasPendingDatagrams())
                received.append(socket.receiveDatagram().data());
        }
        return received;
    }

private:
    QUdpSocket socket;
    QList<QByteArray> received;
};

// The first output of the status page's figures.
QJsonObject statusOutput(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Headers, then as much body as they announce.
    static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)\r\n"),
        QRegularExpression::CaseInsensitiveOption);
    QByteArray answer;
    // Stays -1 until the headers are complete, which keeps the loop reading while the length is
    // unknown.
    qsizetype whole = -1;
    while ((whole < 0 || answer.size() < whole) && socket.waitForReadyRead(2000)) {
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        // Two bytes past the end mark's start keep the line break after the last header, which the
        // pattern needs when Content-Length comes last. Without an end mark, end is -1 and the
        // single byte left cannot match.
        const QRegularExpressionMatch match
            = length.match(QString::fromLatin1(answer.left(end + 2)));
        if (end >= 0 && match.hasMatch())
            whole = end + 4 + match.captured(1).toLongLong();
    }
    const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    // An answer that is missing or cut short does not parse and ends as an empty object, so a
    // caller can simply ask again.
    return QJsonDocument::fromJson(body).object().value(u"outputs").toArray().at(0).toObject();
}

} // namespace

class TestRelayNetwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serialAndNetworkFromOneStream();
    void e131EndsItsStreamAtAStop();
    void onTheStatusPage_data();
    void onTheStatusPage();
    void refused_data();
    void refused();
};

// The left half on a slow line, the right half on the network: the network gets every frame,
// the line what it can carry, and neither waits for the other.
void TestRelayNetwork::serialAndNetworkFromOneStream()
{
    PseudoTerminal line;
    QVERIFY(line.isValid());
    Controller panel;
    Relay relay;
    QVERIFY(relay.subscribe({QStringLiteral("--output"),
        line.slavePath() + QStringLiteral(",format=adalight,speed=9600,region=0,0,8,8"),
        QStringLiteral("--output"),
        panel.url(QStringLiteral("ddp"), QStringLiteral(",region=8,0,8,8"))}));
    constexpr int kFrames = 10;
    // Numbered from 1, so the mark of a real frame is never mistaken for black.
    for (int k = 1; k <= kFrames; ++k) {
        relay.serve(placeMarkedFrame(k));
        QTest::qWait(20);
    }
    const QList<QByteArray> network = panel.take(kFrames);
    QCOMPARE(network.size(), kFrames);
    for (int k = 1; k <= kFrames; ++k) {
        // DDP's data after its 10 bytes: the right half's first LED is pixel (8, 0).
        QCOMPARE(network[k - 1].mid(10, 3), QByteArray(1, char(k)) + QByteArray::fromHex("50 00"));
        // 64 LEDs of three bytes after the header make 202 bytes, so only the region was sent, not
        // the whole frame.
        QCOMPARE(network[k - 1].size(), 10 + 8 * 8 * 3);
    }
    // 198 bytes at 9600 baud take about 200 ms: the line carries the first frame, then the
    // newest when it is free, the ones between left out, each of the left half.
    constexpr qsizetype kAdalight = 6 + 8 * 8 * 3;
    QByteArray onLine;
    const QDeadlineTimer deadline(10s);
    // Reads until the last whole frame on the line bears the final number. An empty buffer also
    // divides evenly, so it is ruled out before the index, which would be 0 - 198 + 6. Each read
    // asks only for the rest of the current frame: with 250 bytes held, 146 more.
    while (!deadline.hasExpired()
        && !(onLine.size() % kAdalight == 0 && !onLine.isEmpty()
            && quint8(onLine[onLine.size() - kAdalight + 6]) == kFrames))
        onLine += line.read(kAdalight - onLine.size() % kAdalight, 50ms);
    QList<int> lineFrames;
    for (qsizetype at = 0; at + kAdalight <= onLine.size(); at += kAdalight) {
        QCOMPARE(onLine.mid(at, 3), QByteArray("Ada"));
        // The left half's first pixel has 00 where the right half's has 50, so a mixed-up region
        // would show here.
        QCOMPARE(onLine.mid(at + 7, 2), QByteArray::fromHex("00 00"));
        lineFrames.append(quint8(onLine[at + 6]));
    }
    QVERIFY(lineFrames.size() >= 2);
    QCOMPARE(lineFrames.constFirst(), 1);
    QCOMPARE(lineFrames.constLast(), kFrames);
    // Ten frames on the line would mean that none was left out and the relay had queued them.
    QVERIFY2(lineFrames.size() < kFrames, qPrintable(QString::number(lineFrames.size())));
    QCOMPARE(relay.stop(), 0);
}

void TestRelayNetwork::e131EndsItsStreamAtAStop()
{
    Controller panel;
    Relay relay;
    QVERIFY(relay.subscribe({QStringLiteral("--output"),
        panel.url(QStringLiteral("e131"), QStringLiteral("/7,idle=blank,source=Stage"))}));
    relay.serve(placeMarkedFrame(3));
    // The frame must have reached the panel before the stop, so that it is the first of the
    // packets checked below.
    QCOMPARE(panel.take(1).size(), 1);
    QCOMPARE(relay.stop(), 0);
    // The frame, black, then three packets with the stream-terminated option, all on universe 7.
    const QList<QByteArray> packets = panel.take(5);
    QCOMPARE(packets.size(), 5);
    // The whole 16 by 8 picture is 384 bytes, within the 512 slots of one universe, so each frame
    // is a single packet.
    const QByteArray black(16 * 8 * 3, '\0');
    QCOMPARE(packets[0].mid(126, 3), QByteArray::fromHex("03 00 00"));
    QCOMPARE(packets[1].mid(126), black);
    for (int i = 0; i < 5; ++i) {
        const QByteArray &packet = packets[i];
        QCOMPARE(packet.mid(113, 2), QByteArray::fromHex("00 07"));
        // The explicit length of 6 includes the terminating zero, which shows that the name ends
        // there.
        QCOMPARE(packet.mid(44, 6), QByteArray("Stage\0", 6));
        // 0x40 is the stream-terminated bit of the E1.31 options; the frame and the first black
        // packet must not carry it.
        QCOMPARE(quint8(packet[112]), i < 2 ? 0x00 : 0x40);
        if (i >= 2)
            QCOMPARE(packet.mid(126), black);
    }
}

// The status page shows a network panel as it shows a line, with what it sent.
void TestRelayNetwork::onTheStatusPage_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::newRow("sending") << true;
    QTest::newRow("host not found") << false;
}

void TestRelayNetwork::onTheStatusPage()
{
    QFETCH(bool, reachable);
    Controller panel;
    const QString url = reachable ? panel.url(QStringLiteral("ddp"))
                                  : QStringLiteral("artnet://nothing.invalid/2");
    Relay relay;
    QVERIFY(relay.subscribe({QStringLiteral("--status"), QStringLiteral("127.0.0.1:0"),
        QStringLiteral("--output"), url}));
    const quint16 port = relay.statusPort();
    QVERIFY2(port != 0, qPrintable(relay.log()));
    qint64 bytes = 0;
    if (reachable) {
        for (int k = 1; k <= 2; ++k) {
            relay.serve(placeMarkedFrame(k));
            QTest::qWait(30);
        }
        const QList<QByteArray> sent = panel.take(2);
        QCOMPARE(sent.size(), 2);
        // Whole datagrams are added up, headers included, as bytes_written must count them.
        for (const QByteArray &datagram : sent)
            bytes += datagram.size();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(relay.log().contains(u"cannot find nothing.invalid"), 20000);
    }
    // The relay publishes its figures at the next datagram or tick.
    const QString state
        = reachable ? u"ON"_qs : u"cannot be opened: cannot find nothing.invalid"_qs;
    QJsonObject output;
    // Every try makes a new request and keeps its answer in output, so the checks below look at
    // the same snapshot that met the condition.
    QTRY_VERIFY_WITH_TIMEOUT((output = statusOutput(port)).value(u"state").toString() == state
            && output.value(u"frames_written").toInt() == (reachable ? 2 : 0),
        5000);
    QCOMPARE(output.value(u"up").toBool(), reachable);
    QCOMPARE(output.value(u"name").toString(), url);
    QCOMPARE(output.value(u"kind").toString(), QStringLiteral("network"));
    QCOMPARE(output.value(u"format").toString(), reachable ? u"ddp"_qs : u"artnet"_qs);
    // A network output has no baud rate, so the page gives 0.
    QCOMPARE(output.value(u"speed").toInt(), 0);
    QCOMPARE(output.value(u"bytes_written").toInteger(), bytes);
    QCOMPARE(relay.stop(), 0);
}

void TestRelayNetwork::refused_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown scheme") << "sacn://10.0.0.5"
                                    << "bad output 'sacn://10.0.0.5': unknown scheme 'sacn'";
    QTest::newRow("Art-Net universe out of range")
        << "artnet://10.0.0.5/40000"
        << "bad output 'artnet://10.0.0.5/40000': universe '40000' out of range: want 0 to 32767";
    QTest::newRow("E1.31 universe 0") << "e131://multicast/0"
                                      << "universe '0' out of range: want 1 to 63999";
    QTest::newRow("port 0") << "ddp://10.0.0.5:0"
                            << "bad output 'ddp://10.0.0.5:0': port 0";
    QTest::newRow("fps beyond 1000") << "ddp://10.0.0.5,fps=2000"
                                     << "bad fps '2000'";
    // The speed option belongs to serial lines, so on a network output it is refused as an unknown
    // name, not ignored.
    QTest::newRow("a line's speed")
        << "ddp://10.0.0.5,speed=9600"
        << "unknown name 'speed' in --output 'ddp://10.0.0.5,speed=9600'";
}

// One line and status 2, before anything is sent.
void TestRelayNetwork::refused()
{
    QFETCH(QString, output);
    QFETCH(QString, message);
    Relay relay;
    // Started directly, since subscribe would wait for a heartbeat that must never be sent. No
    // server is needed at this address.
    relay.start({QStringLiteral("--server"), QStringLiteral("127.0.0.2"),
        QStringLiteral("--output"), output});
    QVERIFY(relay.process.waitForFinished(5000));
    QCOMPARE(relay.process.exitCode(), 2);
    const QStringList lines = relay.log().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().contains(message), qPrintable(lines.constFirst()));
}

QTEST_GUILESS_MAIN(TestRelayNetwork)
#include "tst_relaynetwork.moc"
