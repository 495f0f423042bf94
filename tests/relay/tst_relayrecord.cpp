/*
 * Starts the relay program as a child process with `--record`, feeds it frames over loopback UDP,
 * and checks the movie files it leaves in a temporary directory. Frames come either from the demo
 * server playing a movie, or from a socket in the test that waits for the relay's heartbeat and
 * answers to the address it came from. Progress is followed through the relay's log, and
 * recordings are read back only after the relay has been stopped.
 */
#include "movie/moviefile.h"
#include "movie/xmlmovie.h"
#include "protocol/frameheader.h"
#include "tests/support/demoserverprocess.h"
#include "tests/support/loopback.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/relayprogram.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// The relay program, its log on standard error, under a file size limit when one is given.
struct Relay : RelayProgram
{
    // A negative limit means none. The constructor also starts the process, so everything named in
    // the arguments, such as a movie path or a bound port, must be settled before.
    explicit Relay(const QStringList &arguments, qint64 fileSizeLimit = -1)
        : RelayProgram(QStringLiteral(VEXILO_RELAY))
    {
        // The modifier runs in the child between fork and exec, so the limit binds the relay and
        // not the test. It has to be set before `start`.
        if (fileSizeLimit >= 0)
            process.setChildProcessModifier([fileSizeLimit] {
                // Soft and hard limit are the same, so an unprivileged relay cannot raise its own.
                rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        start(arguments);
    }
};

QStringList serverArguments(quint16 port)
{
    return {QStringLiteral("--server"), QStringLiteral("127.0.0.2:%1").arg(port),
        QStringLiteral("--bind"), QStringLiteral("127.0.0.1")};
}

// Frame n of a w x h RGB picture, every value telling the frame and the place apart.
QByteArray rgbPixels(int width, int height, int n)
{
    QByteArray pixels(qsizetype(width) * height * 3, Qt::Uninitialized);
    // For n = 1 and i = 2 this gives 14 + 13 = 27. As 7 is odd, values repeat only after 256
    // bytes, and the next frame differs by 13 at every place, so a shifted or swapped frame is
    // noticed.
    for (qsizetype i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7 + n * 13) & 0xFF);
    return pixels;
}

} // namespace

class TestRelayRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip();
    void sizeChangeWithoutLine();
    void diskFullKeepsRelaying();
};

// A movie played by the demo server and recorded by the relay: the same frames, pixel for pixel,
// each as long as it was within 2 ms.
void TestRelayRecord::roundTrip()
{
    QTemporaryDir dir;
    Movie movie;
    movie.width = 8;
    movie.height = 4;
    movie.channels = 3;
    movie.bits = 8;
    // Neighbours differ by at least 10 ms, well over the 2 ms tolerance, so durations moved by one
    // frame fail. Twelve rounds of 200 ms make 2400 ms of play.
    const QList<int> durations{30, 45, 60, 25, 40};
    for (int n = 0; n < 60; ++n)
        movie.frames.append({durations[n % durations.size()], rgbPixels(8, 4, n)});
    const QString played = dir.filePath(QStringLiteral("played.bml"));
    QFile file(played);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(XmlMovie::write(movie));
    file.close();

    const quint16 port = Loopback::freePort();
    const QString recorded = dir.filePath(QStringLiteral("recorded.bml"));
    Relay relay(serverArguments(port) + QStringList{QStringLiteral("--record"), recorded});
    // The recording must be under way before the server plays, or the first frames could be
    // missed.
    QVERIFY2(relay.waitForLog(QStringLiteral("recording to")), qPrintable(relay.log()));
    DemoServerProcess server;
    QVERIFY(server.start(QStringLiteral(VEXILO_DEMO_SERVER),
        QStringLiteral("127.0.0.2:%1").arg(port), {QStringLiteral("--movie"), played}));
    QCOMPARE(server.waitForExit(20000), 0);
    QCOMPARE(relay.stop(), 0);

    const MovieReading reading = MovieFile::read(recorded);
    QVERIFY2(reading.movie, qPrintable(reading.refusal + relay.log()));
    QCOMPARE(reading.warnings, QStringList());
    const Movie &back = *reading.movie;
    QCOMPARE(back.width, movie.width);
    QCOMPARE(back.height, movie.height);
    QCOMPARE(back.channels, movie.channels);
    QCOMPARE(back.bits, movie.bits);
    QCOMPARE(back.frames.size(), movie.frames.size());
    qint64 playedTotal = 0;
    qint64 recordedTotal = 0;
    for (qsizetype n = 0; n < movie.frames.size(); ++n) {
        QCOMPARE(back.frames[n].pixels, movie.frames[n].pixels);
        // The last one lasts until the recording stops.
        if (n + 1 == movie.frames.size()) {
            // Only a lower bound holds here: frame 59 has 40 ms, so at least 38 is expected.
            QVERIFY(back.frames[n].duration >= movie.frames[n].duration - 2);
            break;
        }
        QVERIFY2(qAbs(back.frames[n].duration - movie.frames[n].duration) <= 2,
            qPrintable(QStringLiteral("frame %1 lasted %2 ms, not %3")
                           .arg(n)
                           .arg(back.frames[n].duration)
                           .arg(movie.frames[n].duration)));
        playedTotal += movie.frames[n].duration;
        recordedTotal += back.frames[n].duration;
    }
    // Errors of 2 ms in one direction could add up to 118 ms over the 59 frames summed, so the
    // total of 2360 ms has a tighter bound that catches drift.
    QVERIFY2(qAbs(recordedTotal - playedTotal) <= 25,
        qPrintable(
            QStringLiteral("%1 ms recorded, %2 played").arg(recordedTotal).arg(playedTotal)));
}

// Record only: no line opened; a frame of another size goes on in the next file, logged.
void TestRelayRecord::sizeChangeWithoutLine()
{
    QTemporaryDir dir;
    std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    const QString recorded = dir.filePath(QStringLiteral("rec.bml"));
    Relay relay(
        serverArguments(server->localPort()) + QStringList{QStringLiteral("--record"), recorded});
    const std::optional<QNetworkDatagram> heartbeat = awaitHeartbeat(*server, 5s);
    QVERIFY2(heartbeat, qPrintable(relay.log()));
    const QNetworkDatagram from = *heartbeat;
    // Sends one row of single-channel pixels, all of the same value; the wait spaces the frames in
    // time.
    const auto send = [&](int width, int value) {
        server->writeDatagram(FrameDatagram(width, 1, 1, 255, QByteArray(width, char(value))),
            from.senderAddress(), quint16(from.senderPort()));
        QTest::qWait(30);
    };
    send(2, 1);
    send(2, 2);
    send(3, 3);
    send(3, 4);
    const QString next = dir.filePath(QStringLiteral("rec-2.bml"));
    QVERIFY2(relay.waitForLog(u"recording goes on in " + next), qPrintable(relay.log()));
    QCOMPARE(relay.stop(), 0);
    QVERIFY2(!relay.log().contains(QStringLiteral("serial")), qPrintable(relay.log()));

    // Two frames of two pixels, then two of three: a frame lost or put in the wrong file changes
    // the joined bytes.
    const QList<std::pair<QString, QByteArray>> files{
        {recorded, QByteArray("\1\1\2\2", 4)}, {next, QByteArray("\3\3\3\4\4\4", 6)}};
    for (const auto &[path, values] : files) {
        const MovieReading reading = MovieFile::read(path);
        QVERIFY2(reading.movie, qPrintable(reading.refusal));
        QByteArray all;
        for (const MovieFrame &frame : reading.movie->frames)
            all += frame.pixels;
        QCOMPARE(all, values);
    }
}

// A file size limit stands for a full disk: one warning, and the frames still reach the line.
void TestRelayRecord::diskFullKeepsRelaying()
{
    QTemporaryDir dir;
    std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    PseudoTerminal line;
    QVERIFY(server);
    QVERIFY(line.isValid());
    const QString recorded = dir.filePath(QStringLiteral("rec.bml"));
    // Each frame has 32 * 16 * 3 = 1536 pixel bytes, so twenty hold 30720, past the limit of 20000
    // unless the file packs them.
    Relay relay(serverArguments(server->localPort())
            + QStringList{QStringLiteral("--serial"), line.slavePath(), QStringLiteral("--speed"),
                QStringLiteral("4000000"), QStringLiteral("--record"), recorded},
        20000);
    const std::optional<QNetworkDatagram> heartbeat = awaitHeartbeat(*server, 5s);
    QVERIFY2(heartbeat, qPrintable(relay.log()));
    const QNetworkDatagram from = *heartbeat;
    QVERIFY2(relay.waitForLog(QStringLiteral("serial line opened")), qPrintable(relay.log()));
    const QByteArray frame = FrameDatagram(32, 16, 3, 255, rgbPixels(32, 16, 0));
    for (int n = 0; n < 20; ++n) {
        server->writeDatagram(frame, from.senderAddress(), quint16(from.senderPort()));
        QTest::qWait(20);
        // Draining the terminal keeps its buffer from filling up and holding back the relay's
        // writes.
        line.readAvailable();
    }
    QVERIFY2(relay.waitForLog(QStringLiteral("recording stopped: cannot write ")),
        qPrintable(relay.log()));
    // After the recording has stopped, the line still gets every frame.
    line.readAvailable();
    server->writeDatagram(frame, from.senderAddress(), quint16(from.senderPort()));
    QByteArray arrived;
    const QDeadlineTimer deadline(5s);
    // The terminal may hand over a frame in pieces, so they are gathered until the size is reached
    // or five seconds are over.
    while (arrived.size() < frame.size() && !deadline.hasExpired()) {
        QTest::qWait(10);
        arrived += line.readAvailable();
    }
    QCOMPARE(arrived, frame);
    QCOMPARE(relay.stop(), 0);
    // The frame sent after the failure must not bring a second warning.
    QCOMPARE(relay.log().count(QStringLiteral("cannot write")), 1);
}

QTEST_GUILESS_MAIN(TestRelayRecord)
#include "tst_relayrecord.moc"
