/*
 * Runs the relay as a child process between a loopback UDP socket, which plays the stream server,
 * and a pseudo-terminal, which plays the serial line, and checks its HTTP status endpoint against
 * what was sent. A test builds its own StatusRig, so no counter carries over between data rows.
 * start() has to succeed first: it learns the HTTP port from the relay's log and the relay's UDP
 * address from its heartbeat, which get() and serve() then use. Tests of connection limits and
 * malformed traffic go round QNetworkAccessManager and use plain TCP sockets, some of them on
 * threads of their own.
 */
#include "protocol/frameheader.h"
#include "tests/support/decodedpng.h"
#include "tests/support/loopback.h"
#include "tests/support/promtool.h"
#include "tests/support/pseudoterminal.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Held as a QByteArray to compare with whole received datagrams; start() takes the sender of an
// equal one for the relay.
const QByteArray kHeartbeat = bytesOf(kHeartbeatDatagram).toByteArray();

// What get() keeps of a reply. A status of 0 means that no HTTP status came, as after a failed
// connection or a timeout. The length is the header's text, so that a HEAD reply can be checked
// although it has no body.
struct Answer
{
    int status = 0;
    QByteArray type;
    QByteArray length;
    QByteArray body;
};

// The relay on a pseudo-terminal line with its status endpoint on a free loopback port, and the
// stream server's socket that serves it.
class StatusRig
{
public:
    // False, with why in failure, when the relay does not come up with its endpoint.
    bool start(const QStringList &extra = {})
    {
        if (!server || !line.isValid()) {
            failure = QStringLiteral("no server socket or no pseudo-terminal");
            return false;
        }
        // With neither variable set, the relay has to come up without a display or a chosen
        // platform plugin, even when the test itself runs in a desktop session.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        relay.setProcessEnvironment(environment);
        // Both output channels arrive in one readAll(), so the search below finds the port line on
        // either.
        relay.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system choose a free port, so runs side by side do not collide; the real
        // number has to be read from the log. The extra arguments go last, after the defaults,
        // which is how a test gives --speed a second time.
        relay.start(QStringLiteral(VEXILO_RELAY),
            QStringList{u"--server"_qs, u"127.0.0.2:%1"_qs.arg(server->localPort()), u"--serial"_qs,
                line.slavePath(), u"--speed"_qs, u"115200"_qs, u"--status"_qs, u"127.0.0.1:0"_qs}
                + extra);
        // The result needs no check: after a failed start the state is not Running, the loop below
        // is skipped and port stays 0, which is reported.
        relay.waitForStarted();
        static const QRegularExpression listening(
            QStringLiteral("status page at http://127\\.0\\.0\\.1:(\\d+)/\n"));
        // One limit of 5 s covers both waits, for the port line and for the heartbeat.
        const QDeadlineTimer deadline(5s);
        while (!deadline.hasExpired() && relay.state() == QProcess::Running) {
            relay.waitForReadyRead(50);
            // The text is gathered over all reads because the line may arrive in pieces. The
            // pattern asks for the slash and line end after the digits, so a piece that ends
            // inside the port number does not match as a shorter one.
            log += QString::fromLocal8Bit(relay.readAll());
            if (const QRegularExpressionMatch match = listening.match(log); match.hasMatch()) {
                port = match.captured(1).toUShort();
                break;
            }
        }
        if (port == 0) {
            failure = QStringLiteral("no status port logged: ") + log;
            return false;
        }
        // A heartbeat sent while the log was being read waits in the socket's buffer. Other
        // datagrams are skipped, and the heartbeat's sender address is where the server's
        // datagrams have to go.
        while (!deadline.hasExpired()) {
            server->waitForReadyRead(50);
            while (server->hasPendingDatagrams()) {
                const QNetworkDatagram datagram = server->receiveDatagram();
                if (datagram.data() == kHeartbeat) {
                    relayAddress = datagram.senderAddress();
                    relayPort = quint16(datagram.senderPort());
                    return true;
                }
            }
        }
        failure = QStringLiteral("no heartbeat: ") + log;
        return false;
    }

    // The relay's exit code after a stop signal, -1 when it did not exit normally in time.
    int stop()
    {
        ::kill(pid_t(relay.processId()), SIGTERM);
        // An exit code means something only after a normal exit, so a relay ended by the signal
        // itself counts as a failure too.
        if (!relay.waitForFinished(5000) || relay.exitStatus() != QProcess::NormalExit)
            return -1;
        return relay.exitCode();
    }

    // Runs before the members are destroyed, so the relay still has its line and server socket
    // while it stops.
    ~StatusRig()
    {
        // The state is checked first because processId() is 0 for a process that is not running,
        // and kill() with pid 0 would signal the test's whole process group.
        if (relay.state() != QProcess::NotRunning && stop() != 0) {
            relay.kill();
            relay.waitForFinished();
        }
    }

    // The datagram from the server, waited for at the far end of the line (it goes there whole,
    // whatever it holds), so none is dropped for a newer one.
    bool serve(const QByteArray &datagram)
    {
        server->writeDatagram(datagram, relayAddress, relayPort);
        const QByteArray arrived = line.read(datagram.size());
        received += arrived;
        if (arrived == datagram)
            return true;
        // Gives the relay up to 100 ms to say something about it before its log goes into the
        // failure text.
        relay.waitForReadyRead(100);
        log += QString::fromLocal8Bit(relay.readAll());
        failure = QStringLiteral("sent %1, the line got %2; the relay said: %3")
                      .arg(QString::fromLatin1(datagram.toHex(' ')),
                          QString::fromLatin1(arrived.toHex(' ')), log);
        return false;
    }

    // Sends the request and runs the event loop through qWait() until the reply is finished, since
    // replies make progress only through events. After 10 s it returns whatever there is. A 4xx
    // answer is an error to QNetworkReply, but its status attribute is still set, so the refusal
    // tests can read it.
    Answer get(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_qs.arg(port).arg(path)));
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        QDeadlineTimer deadline(10s);
        while (!reply->isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->rawHeader("Content-Type"), reply->rawHeader("Content-Length"), reply->readAll()};
        reply->deleteLater();
        return answer;
    }

    // What the line's output counts as written.
    int framesWritten()
    {
        // A missing key or a failed request gives 0 at the end of this chain, so a caller that
        // retries just asks again.
        return json().value(u"outputs").toArray().at(0).toObject().value(u"frames_written").toInt();
    }

    // Each call is a new request, so two calls may show different moments. A body that does not
    // parse gives an empty object.
    QJsonObject json()
    {
        return QJsonDocument::fromJson(get("GET", u"/status.json"_qs).body).object();
    }

    // Null when no socket could be had, which start() checks before anything uses it.
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    PseudoTerminal line;
    QProcess relay;
    // All that has been read so far of what the relay printed; it is quoted in failure texts.
    QString log;
    // Set whenever start() or serve() returns false, for the message of QVERIFY2.
    QString failure;
    // 0 until start() has found the port in the log.
    quint16 port = 0;
    QHostAddress relayAddress;
    quint16 relayPort = 0;
    // Bytes read from the far end of the line, in order of arrival.
    QByteArray received;
    QNetworkAccessManager network;
};

// Whether the bytes hold one whole response: its headers and as much body as they announce.
bool wholeResponse(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)\r\n"),
        QRegularExpression::CaseInsensitiveOption);
    // Cutting at end + 2 keeps the line break of the last header, which the pattern needs when
    // Content-Length comes last. The leading line break in the pattern ties the name to the start
    // of a line.
    const QRegularExpressionMatch match = length.match(QString::fromLatin1(bytes.left(end + 2)));
    // With the blank line found at 60 and a length of 5, the response is whole from 60 + 4 + 5 =
    // 69 bytes on. Without the header no body is expected, so the headers alone are whole, as for
    // a 204.
    return bytes.size() >= end + 4 + (match.hasMatch() ? match.captured(1).toLongLong() : 0);
}

// A request on a socket of its own: the response once it is whole, or what came before the
// server closed the socket or the wait ended.
QByteArray rawExchange(
    QTcpSocket &socket, const QByteArray &request, std::chrono::milliseconds wait)
{
    // This only queues the bytes; waitForReadyRead() sends them, so no event loop is needed and
    // the function also works on a plain thread.
    socket.write(request);
    QByteArray answer;
    const QDeadlineTimer deadline(wait);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState
        && !wholeResponse(answer)) {
        // The time left can reach 0 after the loop's check, so the wait is kept to at least 1 ms.
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        answer += socket.readAll();
    }
    // When the server closes the socket the loop ends by its state, and bytes that came just
    // before may still be in the buffer.
    return answer + socket.readAll();
}

// Opens a connection for one exchange and closes it on return. A failed connection gives a text,
// not an empty array, because tests take an empty answer to mean that the server closed without a
// word.
QByteArray rawExchange(quint16 port, const QByteArray &request, std::chrono::milliseconds wait)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    return rawExchange(socket, request, wait);
}

// Clients that ask for one path again and again, each on its own kept-alive connection, as fast
// as they are answered; stopped and joined however the test ends.
class Pollers
{
public:
    // The lambda copies port and request, since the constructor's arguments are gone while the
    // threads still run. It also holds this, so the object has to stay where it is until stop()
    // has joined them.
    Pollers(int count, quint16 port, const QByteArray &path)
    {
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        threads.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this, port, request] { poll(port, request); });
    }
    ~Pollers() { stop(); }

    // May be called twice, by the test and again by the destructor: a joined thread is no longer
    // joinable and is skipped. The join is a must, as destroying a joinable std::thread ends the
    // program. It can take some seconds, because a thread first finishes the exchange or
    // connection attempt it is in.
    void stop()
    {
        stopping = true;
        for (std::thread &thread : threads)
            if (thread.joinable())
                thread.join();
    }

    // Counts 200 answers that hold a PNG; the test reads it while the threads add to it.
    std::atomic<int> pictures = 0;

private:
    // The socket is created here because a QObject belongs to the thread that makes it. The inner
    // loop reuses one connection, and the outer loop opens another when the server has closed it.
    void poll(quint16 port, const QByteArray &request)
    {
        while (!stopping) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
            if (!socket.waitForConnected(1000))
                continue;
            while (!stopping && socket.state() == QAbstractSocket::ConnectedState) {
                const QByteArray answer = rawExchange(socket, request, 5s);
                if (answer.startsWith("HTTP/1.1 200 OK\r\n") && answer.contains("\x89PNG"))
                    ++pictures;
            }
        }
    }

    std::atomic<bool> stopping = false;
    std::vector<std::thread> threads;
};

// Frames and other datagrams that a server sends, with what the relay makes of each.
struct KnownStream
{
    QList<QByteArray> datagrams;
    // The size of all datagrams, since the line also carries those that are no frames. With 12
    // bytes of header per frame they are 18, 18, 18, 8, 14 and 18 bytes, 94 together.
    qint64 bytes = 0;

    KnownStream()
    {
        // Grey 3 × 2 at maxval 10, then a frame no picture comes from, then the last frame:
        // RGB 2 × 1 at maxval 100.
        datagrams = {FrameDatagram(3, 2, 1, 10, QByteArray::fromHex("000102030405")),
            FrameDatagram(3, 2, 1, 10, QByteArray::fromHex("0a0b0c0d0e0f")),
            QByteArray("not a frame at all"), QByteArray::fromHex("2354266600020002"),
            FrameDatagram(1, 1, 2, 255, QByteArray::fromHex("0102")),
            FrameDatagram(2, 1, 3, 100, QByteArray::fromHex("32 64 ff 00 01 19"))};
        // as_const() keeps the loop from detaching the list.
        for (const QByteArray &datagram : std::as_const(datagrams))
            bytes += datagram.size();
    }
};

} // namespace

// Qt Test runs each private slot as a test; one whose name ends in _data runs first and fills the
// rows that its namesake reads with QFETCH.
class TestRelayStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void figuresOfAKnownStream_data();
    void figuresOfAKnownStream();
    void metricsAfterTheStream();
    void framePictureAsSent_data();
    void framePictureAsSent();
    void noFrameNoPicture();
    void refusals_data();
    void refusals();
    void headAsGetWithoutBody_data();
    void headAsGetWithoutBody();
    void oversizedRequestIsDropped_data();
    void oversizedRequestIsDropped();
    void slowClientIsDropped();
    void seventeenthClientIsTurnedAway();
    void pollersLeaveTheLineAlone();
    void badStatusAddressIsRefused_data();
    void badStatusAddressIsRefused();
    void lddShowsNoGuiLibrary();
};

// A path is a chain of object keys and array indexes split at the slashes, as
// figuresOfAKnownStream() walks it. The figures follow from KnownStream: of its six datagrams
// three count as frames and three are ignored, each for another reason.
void TestRelayStatus::figuresOfAKnownStream_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("value");
    const KnownStream stream;
    QTest::newRow("frames received") << "frames_received" << QJsonValue(3);
    QTest::newRow("last width") << "last_frame/width" << QJsonValue(2);
    QTest::newRow("last height") << "last_frame/height" << QJsonValue(1);
    QTest::newRow("last channels") << "last_frame/channels" << QJsonValue(3);
    QTest::newRow("last maxval") << "last_frame/maxval" << QJsonValue(100);
    // 12 bytes of header and 6 of pixels, for 2 × 1 pixels of 3 channels.
    QTest::newRow("last bytes") << "last_frame/bytes" << QJsonValue(18);
    QTest::newRow("not mcuf") << "datagrams_ignored/not_mcuf" << QJsonValue(1);
    QTest::newRow("short") << "datagrams_ignored/short" << QJsonValue(1);
    QTest::newRow("channels") << "datagrams_ignored/channels" << QJsonValue(1);
    // Not from KnownStream: the test sends this one itself from another address.
    QTest::newRow("strangers") << "datagrams_ignored/strangers" << QJsonValue(1);
    // An index past the end of an array gives Undefined, so this row shows that there is no second
    // output.
    QTest::newRow("one output") << "outputs/1" << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("kind") << "outputs/0/kind" << QJsonValue("serial");
    QTest::newRow("up") << "outputs/0/up" << QJsonValue(true);
    QTest::newRow("state") << "outputs/0/state" << QJsonValue("ON");
    QTest::newRow("speed") << "outputs/0/speed" << QJsonValue(115200);
    QTest::newRow("framing") << "outputs/0/framing" << QJsonValue("8n1");
    QTest::newRow("format") << "outputs/0/format" << QJsonValue("raw");
    // The line carries every datagram of the server, frame or not.
    QTest::newRow("frames written") << "outputs/0/frames_written" << QJsonValue(6);
    QTest::newRow("bytes written") << "outputs/0/bytes_written" << QJsonValue(stream.bytes);
    QTest::newRow("dropped newer") << "outputs/0/frames_dropped/newer" << QJsonValue(0);
    QTest::newRow("dropped away") << "outputs/0/frames_dropped/away" << QJsonValue(0);
    QTest::newRow("dropped skipped") << "outputs/0/frames_dropped/skipped" << QJsonValue(0);
    // Null asks for a key that is there with a null value; a missing key would be Undefined and
    // fail.
    QTest::newRow("latched") << "latched" << QJsonValue(QJsonValue::Null);
}

void TestRelayStatus::figuresOfAKnownStream()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    QUdpSocket stranger;
    QVERIFY(stranger.bind(Loopback::strangerAddress(), 0));
    stranger.writeDatagram(FrameDatagram(1, 1, 1, 1, "\1"), rig.relayAddress, rig.relayPort);
    for (const QByteArray &datagram : KnownStream().datagrams)
        QVERIFY2(rig.serve(datagram), qPrintable(rig.failure));
    // A datagram still being paced out is counted as written once it is; the status shows that
    // at the next datagram or tick. The stranger's datagram went first, so it is counted too.
    const int datagrams = int(KnownStream().datagrams.size());
    // The macro evaluates the call again on each try, so every try is a new request.
    QTRY_COMPARE(rig.framesWritten(), datagrams);
    QJsonValue found = rig.json();
    // For "outputs/0/speed" this takes the key "outputs", then element 0 since "0" parses as a
    // number, then the key "speed". A step that does not exist gives Undefined, and so do the
    // steps after it.
    for (const QString &key : path.split(u'/')) {
        bool index = false;
        const int at = key.toInt(&index);
        found = index ? found.toArray().at(at) : found.toObject().value(key);
    }
    QCOMPARE(found.type(), value.type());
    QCOMPARE(found, value);
}

// Four rounds of the six datagrams make 4 × 6 = 24 written, 4 × 3 = 12 frames received and 4 of
// each ignored kind. No stranger sends here, so that count is exported as 0.
void TestRelayStatus::metricsAfterTheStream()
{
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    const KnownStream stream;
    for (int round = 0; round < 4; ++round)
        for (const QByteArray &datagram : stream.datagrams)
            QVERIFY2(rig.serve(datagram), qPrintable(rig.failure));
    QTRY_COMPARE(rig.framesWritten(), 24);
    const Answer answer = rig.get("GET", u"/metrics"_qs);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.type, QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    QCOMPARE(promtoolComplaints(answer.body), QString());
    const QString text = QString::fromUtf8(answer.body);
    const QString output = rig.line.slavePath();
    const QStringList expected{
        u"vexilo_relay_frames_received_total 12"_qs,
        u"vexilo_relay_frames_written_total{output=\"%1\"} 24"_qs.arg(output),
        u"vexilo_relay_bytes_written_total{output=\"%1\"} %2"_qs.arg(output).arg(4 * stream.bytes),
        u"vexilo_relay_frames_dropped_total{output=\"%1\",reason=\"newer\"} 0"_qs.arg(output),
        u"vexilo_relay_datagrams_ignored_total{reason=\"not_mcuf\"} 4"_qs,
        u"vexilo_relay_datagrams_ignored_total{reason=\"short\"} 4"_qs,
        u"vexilo_relay_datagrams_ignored_total{reason=\"channels\"} 4"_qs,
        u"vexilo_relay_datagrams_ignored_total{reason=\"strangers\"} 0"_qs,
        u"vexilo_relay_output_up{output=\"%1\"} 1"_qs.arg(output),
        u"vexilo_relay_build_info{version=\"%1\"} 1"_qs.arg(QStringLiteral(VEXILO_VERSION)),
    };
    // Whole lines are compared, so a total of 120 cannot pass for one of 12.
    const QStringList lines = text.split(u'\n');
    for (const QString &line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line + u"\n---\n" + text));
}

void TestRelayStatus::framePictureAsSent_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    // The expected samples, brought to 0 to 255, row after row without padding. At scale 2 each
    // pixel fills a 2 × 2 block, so the sent row 03 0a becomes 4d 4d ff ff twice. The spaces only
    // group the digits, as fromHex() skips them.
    QTest::addColumn<QByteArray>("pixels");
    // 50·255/100 = 127.5 → 128, 255 above maxval → 255, 1·255/100 = 2.55 → 3, 25·255/100 = 63.75
    // → 64.
    QTest::newRow("rgb") << FrameDatagram(2, 1, 3, 100, QByteArray::fromHex("32 64 ff 00 01 19"))
                         << "" << 2 << 1 << 3 << QByteArray::fromHex("80 ff ff 00 03 40");
    // 3·255/10 = 76.5 → 77, 10 → 255, 5 → 127.5 → 128, 0 → 0.
    QTest::newRow("grey at scale 2")
        << FrameDatagram(2, 2, 1, 10, QByteArray::fromHex("03 0a 05 00")) << "?scale=2" << 4 << 4
        << 1 << QByteArray::fromHex("4d4dffff 4d4dffff 80800000 80800000");
}

void TestRelayStatus::framePictureAsSent()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, query);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(QByteArray, pixels);
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    // An earlier frame of another size and content, so that the picture has to come from the
    // latest one.
    QVERIFY2(rig.serve(FrameDatagram(1, 1, 1, 1, "\1")), qPrintable(rig.failure));
    QVERIFY2(rig.serve(frame), qPrintable(rig.failure));
    const Answer answer = rig.get("GET", u"/frame.png"_qs + query);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.type, QByteArray("image/png"));
    const DecodedPng decoded = DecodedPng::read(answer.body);
    QCOMPARE(decoded.width, width);
    QCOMPARE(decoded.height, height);
    QCOMPARE(decoded.channels, channels);
    // Compared as hex text, so that a mismatch prints readably.
    QCOMPARE(decoded.pixels.toHex(' '), pixels.toHex(' '));
}

void TestRelayStatus::noFrameNoPicture()
{
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    // This datagram reaches the line but is no frame, so traffic alone must not bring up a
    // picture.
    QVERIFY2(rig.serve("no frame"), qPrintable(rig.failure));
    const Answer answer = rig.get("GET", u"/frame.png"_qs);
    QCOMPARE(answer.status, 204);
    QCOMPARE(answer.body, QByteArray());
    QCOMPARE(rig.json().value(u"last_frame").type(), QJsonValue::Null);
}

void TestRelayStatus::refusals_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown path") << QByteArray("GET") << "/nothing" << 404;
    QTest::newRow("path below a page") << QByteArray("GET") << "/status.json/more" << 404;
    QTest::newRow("post") << QByteArray("POST") << "/status.json" << 405;
    QTest::newRow("put") << QByteArray("PUT") << "/" << 405;
    QTest::newRow("delete") << QByteArray("DELETE") << "/metrics" << 405;
    // 405 and not 404: the method is refused even where the path does not exist.
    QTest::newRow("post to nowhere") << QByteArray("POST") << "/nothing" << 405;
    // One above 32, the scale that pollersLeaveTheLineAlone() asks for with success.
    QTest::newRow("scale too large") << QByteArray("GET") << "/frame.png?scale=33" << 400;
    QTest::newRow("scale zero") << QByteArray("GET") << "/frame.png?scale=0" << 400;
    QTest::newRow("scale not a number") << QByteArray("GET") << "/frame.png?scale=big" << 400;
}

void TestRelayStatus::refusals()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    // With a frame there, a bad scale cannot be answered with the 204 for no picture.
    QVERIFY2(rig.serve(FrameDatagram(1, 1, 1, 1, "\1")), qPrintable(rig.failure));
    QCOMPARE(rig.get(method, path).status, status);
    // The endpoint goes on answering.
    QCOMPARE(rig.get("GET", u"/status.json"_qs).status, 200);
}

void TestRelayStatus::headAsGetWithoutBody_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("page") << "/" << QByteArray("text/html; charset=utf-8");
    QTest::newRow("json") << "/status.json" << QByteArray("application/json");
    QTest::newRow("picture") << "/frame.png?scale=4" << QByteArray("image/png");
}

void TestRelayStatus::headAsGetWithoutBody()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, type);
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    QVERIFY2(rig.serve(FrameDatagram(2, 2, 1, 255, QByteArray::fromHex("01020304"))),
        qPrintable(rig.failure));
    const Answer got = rig.get("GET", path);
    const Answer head = rig.get("HEAD", path);
    QCOMPARE(got.status, 200);
    QCOMPARE(got.type, type);
    QCOMPARE(head.status, 200);
    QCOMPARE(head.type, type);
    QCOMPARE(head.body, QByteArray());
    // The picture is the same bytes both times; the page and JSON hold an age that moves on.
    if (type == "image/png")
        QCOMPARE(head.length, QByteArray::number(got.body.size()));
    else
        QVERIFY(head.length.toInt() > 0);
}

// The sizes are of the padding alone; the rest of the request adds a little. The first two rows
// put the limit between 7 and 9 KiB, and the last goes far past it.
void TestRelayStatus::oversizedRequestIsDropped_data()
{
    QTest::addColumn<int>("headerBytes");
    QTest::addColumn<bool>("answered");
    QTest::newRow("7 KiB of headers answered") << 7 * 1024 << true;
    QTest::newRow("9 KiB of headers dropped") << 9 * 1024 << false;
    QTest::newRow("64 KiB of headers dropped") << 64 * 1024 << false;
}

void TestRelayStatus::oversizedRequestIsDropped()
{
    QFETCH(int, headerBytes);
    QFETCH(bool, answered);
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    const QByteArray request = "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: "
        + QByteArray(headerBytes, 'a') + "\r\nConnection: close\r\n\r\n";
    const QByteArray answer = rawExchange(rig.port, request, 5s);
    QCOMPARE(answer.startsWith("HTTP/1.1 200 OK\r\n"), answered);
    // A dropped request gets nothing at all, not even an error status.
    if (!answered)
        QCOMPARE(answer, QByteArray());
    QCOMPARE(rig.get("GET", u"/status.json"_qs).status, 200);
}

void TestRelayStatus::slowClientIsDropped()
{
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    QTcpSocket slow;
    slow.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), rig.port);
    QVERIFY(slow.waitForConnected(5000));
    // A request begun and never finished: still held after 2 s, closed unanswered well
    // before 10 s.
    slow.write("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    QVERIFY(slow.waitForBytesWritten(5000));
    // False here means that the 2 s ran out with the connection still open.
    QVERIFY(!slow.waitForDisconnected(2000));
    // One more header line still does not finish the request, and it must not buy the client much
    // time: the close has to come within 8 s of it.
    slow.write("X-Slow: yes\r\n");
    QVERIFY(slow.waitForDisconnected(8000));
    QCOMPARE(slow.readAll(), QByteArray());
    QCOMPARE(rig.get("GET", u"/status.json"_qs).status, 200);
}

void TestRelayStatus::seventeenthClientIsTurnedAway()
{
    StatusRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.failure));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), rig.port);
        // Connected means that the kernel has finished the handshake, which can be before the
        // relay accepts the client. The pause after the loop lets it take in all 16 before the
        // next one comes.
        QVERIFY(held.back()->waitForConnected(5000));
    }
    // Each of the 16 is answered when it asks; the 17th is closed without an answer.
    QTest::qWait(200);
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QCOMPARE(rawExchange(rig.port, request, 3s), QByteArray());
    for (const auto &socket : held) {
        socket->write(request);
        QVERIFY(socket->waitForReadyRead(5000));
        QVERIFY(socket->readAll().startsWith("HTTP/1.1 200 OK\r\n"));
    }
    // Closes all 16. The relay may notice that a little later, so the next check retries with a
    // new connection each time.
    held.clear();
    QTRY_COMPARE(rawExchange(rig.port, request, 3s).left(17), QByteArray("HTTP/1.1 200 OK\r\n"));
    // A stop with clients connected ends the endpoint's thread as well.
    held.push_back(std::make_unique<QTcpSocket>());
    held.back()->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), rig.port);
    QVERIFY(held.back()->waitForConnected(5000));
    // 0 means a normal exit within the 5 s that stop() allows, with a client still connected.
    QCOMPARE(rig.stop(), 0);
}

// While 16 clients ask for the enlarged picture as fast as they are answered, every frame of
// a stream that keeps the line busy reaches it whole and in order, and the relay counts none
// dropped: the endpoint never holds up the datagram path.
void TestRelayStatus::pollersLeaveTheLineAlone()
{
    StatusRig rig;
    // At 8n1 a byte takes 10 bits on the line, so 1000000 baud carry 100 kB/s.
    QVERIFY2(rig.start({u"--speed"_qs, u"1000000"_qs}), qPrintable(rig.failure));
    // Declared after the rig and so destroyed before it: the threads are joined while the relay
    // still runs, even when a check fails early. Until the first frame they get 204, which does
    // not count as a picture.
    Pollers pollers(16, rig.port, "/frame.png?scale=32");
    // 16 × 16 grey frames, each 268 bytes, 2.7 ms of a line of 100 kB/s, sent every 4 ms: the
    // writer drops a frame for a newer one whenever the relay is late by more than its backlog.
    QByteArray expected;
    const int frames = 500;
    for (int i = 0; i < frames; ++i) {
        // The fill value wraps after 256 frames, but neighbours always differ, so a lost or
        // swapped frame shows in the comparison.
        const QByteArray frame = FrameDatagram(16, 16, 1, 255, QByteArray(256, char(i)));
        expected += frame;
        // Not through serve(), which waits for each datagram at the far end and would never let
        // frames queue up in the relay.
        rig.server->writeDatagram(frame, rig.relayAddress, rig.relayPort);
        QThread::msleep(4);
        // The line is emptied as the stream goes, because a pseudo-terminal's buffer is finite and
        // a full one would hold the relay up.
        rig.received += rig.line.readAvailable();
        // Some pictures were served before the stream ends, so the load was there.
        if (i == frames / 2)
            QTRY_VERIFY(pollers.pictures > 32);
    }
    rig.received += rig.line.read(expected.size() - rig.received.size());
    // Taken before stop(), so that pictures finished while the threads wind down do not count.
    const int served = pollers.pictures;
    pollers.stop();
    QVERIFY2(served > 32, qPrintable(QString::number(served)));
    // The sizes go first, as a short message when bytes are missing; the next check leaves the
    // 134,000 bytes out of its own.
    QCOMPARE(rig.received.size(), expected.size());
    QVERIFY(rig.received == expected);
    QTRY_COMPARE(rig.framesWritten(), frames);
    const QJsonObject output = rig.json().value(u"outputs").toArray().at(0).toObject();
    QCOMPARE(output.value(u"frames_dropped").toObject().value(u"newer").toInt(), 0);
    QCOMPARE(rig.json().value(u"frames_received").toInt(), frames);
}

void TestRelayStatus::badStatusAddressIsRefused_data()
{
    QTest::addColumn<QString>("value");
    // Each row lacks a numeric address or a port in range; 65536 is one more than 16 bits hold,
    // and even localhost is refused.
    QTest::newRow("no port") << "127.0.0.1";
    QTest::newRow("a name") << "localhost:8080";
    QTest::newRow("port too large") << "127.0.0.1:65536";
    QTest::newRow("no address") << ":8080";
}

void TestRelayStatus::badStatusAddressIsRefused()
{
    QFETCH(QString, value);
    PseudoTerminal line;
    QProcess relay;
    relay.setProcessChannelMode(QProcess::MergedChannels);
    // Started without the rig, as the relay should end by itself before it has any use for a
    // server.
    relay.start(QStringLiteral(VEXILO_RELAY),
        {u"--server"_qs, u"127.0.0.2"_qs, u"--serial"_qs, line.slavePath(), u"--status"_qs, value});
    QVERIFY(relay.waitForFinished(5000));
    QCOMPARE(relay.exitCode(), 2);
    const QString said = QString::fromLocal8Bit(relay.readAll());
    QVERIFY2(said.contains(u"bad --status '" + value + u"'"), qPrintable(said));
}

void TestRelayStatus::lddShowsNoGuiLibrary()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(VEXILO_RELAY)});
    QVERIFY(ldd.waitForFinished(10000));
    QCOMPARE(ldd.exitCode(), 0);
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // These two have to be found, which shows that ldd really listed the relay's libraries;
    // otherwise an empty list would pass the search below.
    QVERIFY2(libraries.contains(u"libQt6HttpServer.so.6"), qPrintable(libraries));
    QVERIFY2(libraries.contains(u"libpng16.so.16"), qPrintable(libraries));
    // The names are matched anywhere in the text, so libxcb also covers the libraries whose names
    // go on after it.
    static const QRegularExpression display(
        QStringLiteral("libQt6(Gui|Widgets|OpenGL)|libGL|libEGL|libX11|libxcb|wayland"));
    const QRegularExpressionMatch match = display.match(libraries);
    QVERIFY2(!match.hasMatch(), qPrintable(match.captured(0)));
}

// Makes a QCoreApplication, so the test needs no display either but still has the event loop that
// get() depends on.
QTEST_GUILESS_MAIN(TestRelayStatus)
#include "tst_relaystatus.moc"
