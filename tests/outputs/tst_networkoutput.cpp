/*
 * Feeds whole frames to a NetworkOutput and checks the LED bytes, timing and figures that come out
 * of it on a loopback receiver. The receiver is bound first because its port goes into the
 * description the settings are parsed from; then the output is started and shown frames. Waiting
 * is done with the QTRY macros and qWait, which keep the event loop running so that sockets and
 * timers get their turn. The last test shows the same frames to a serial output as well, to prove
 * that neither slows the other.
 */
#include "outputs/networkoutput.h"
#include "outputs/outputoptions.h"
#include "outputs/serialoutput.h"
#include "protocol/frameheader.h"
#include "tests/support/panelreceiver.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testdatagrams.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// A panel controller on a loopback address, keeping every datagram it gets.
OutputSettings settingsOf(const QString &described)
{
    OutputSettings settings;
    // parseOutput fills settings and returns the reason for a refusal, empty when there is none. A
    // refusal here is a mistake in the test's own text, so it ends the program; QVERIFY would not
    // compile in a function that returns a value.
    const QString refusal = OutputOptions::parseOutput(described, settings);
    if (!refusal.isEmpty())
        qFatal("%s", qPrintable(refusal));
    return settings;
}

// DDP's data after its 10-byte header; E1.31's after its 126 bytes.
QByteArray ddpData(const QByteArray &datagram)
{
    return datagram.mid(10);
}

QByteArray e131Data(const QByteArray &datagram)
{
    return datagram.mid(126);
}

} // namespace

class TestNetworkOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mapping_data();
    void mapping();
    void blankWhenTheStreamStops();
    void fadeWhenTheStreamStops();
    void repeatOnASilentStream();
    void stop_data();
    void stop();
    void figures();
    void hostNotFound();
    void serialAndNetworkFromOneStream_data();
    void serialAndNetworkFromOneStream();
};

void TestNetworkOutput::mapping_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("leds");
    // Three pixels wide, two high, three channels, maxval 255. No two of the 18 bytes are equal,
    // so a wrong pixel or colour order cannot pass unnoticed. In the region row, pixel (1,0) is
    // 28323c: reordered to 32283c, then halved to 19141e.
    const QByteArray rgb = FrameDatagram(
        3, 2, 3, 255, QByteArray::fromHex("0a141e 28323c 46505a 646e78 828c96 a0aab4"));
    QTest::newRow("the whole frame, row by row")
        << "" << rgb << QByteArray::fromHex("0a141e 28323c 46505a 646e78 828c96 a0aab4");
    // Pixels (1,0) (2,0) (1,1) (2,1); green, red, blue; each byte halved, halves up.
    QTest::newRow("region, order, brightness")
        << ",region=1,0,2,2,order=grb,brightness=50" << rgb
        << QByteArray::fromHex("19141e 28232d 46414b 55505a");
    QTest::newRow("serpentine: the second row backwards")
        << ",serpentine" << rgb << QByteArray::fromHex("0a141e 28323c 46505a a0aab4 828c96 646e78");
    // Grey of maxval 15: 15 is full, 5 a third of it (85), on all three colours.
    QTest::newRow("grey scaled to 8 bits")
        << "" << FrameDatagram(2, 1, 1, 15, QByteArray::fromHex("0f05"))
        << QByteArray::fromHex("ffffff 555555");
}

void TestNetworkOutput::mapping()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, leds);
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    NetworkOutput output(
        settingsOf(QStringLiteral("ddp://127.0.0.2:%1").arg(panel.port()) + options));
    output.start();
    output.showFrame(frame);
    // Both sides are compared as spaced hex so that a failure prints readable bytes.
    QTRY_COMPARE(panel.datagrams.size(), 1);
    QCOMPARE(ddpData(panel.datagrams[0]).toHex(' '), leds.toHex(' '));
}

void TestNetworkOutput::blankWhenTheStreamStops()
{
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    // The options put the idle moment 0.1 s after the last frame, so the second datagram comes
    // without another showFrame.
    NetworkOutput output(settingsOf(
        QStringLiteral("ddp://127.0.0.2:%1,idle=blank,idle-after=0.1").arg(panel.port())));
    output.start();
    output.showFrame(placeMarkedFrame(7));
    QTRY_COMPARE(panel.datagrams.size(), 2);
    QCOMPARE(ddpData(panel.datagrams[0]).first(3), QByteArray::fromHex("070000"));
    // The marked frame is 16 by 8 pixels, so black is 384 zero bytes, not merely a first LED that
    // is dark.
    QCOMPARE(ddpData(panel.datagrams[1]), QByteArray(16 * 8 * 3, '\0'));
    // One black frame, not one per idle moment.
    QTest::qWait(300);
    // The 300 ms waited are three times idle-after, time enough for a repeated blank to show up.
    QCOMPARE(panel.datagrams.size(), 2);
}

void TestNetworkOutput::fadeWhenTheStreamStops()
{
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    // Ten steps in the fade's second at 10 frames a second.
    NetworkOutput output(settingsOf(
        QStringLiteral("ddp://127.0.0.2:%1,idle=fade,idle-after=0.1,fps=10").arg(panel.port())));
    output.start();
    output.showFrame(placeMarkedFrame(200));
    // Eleven datagrams: the frame itself and the ten steps, the tenth of which is black. At 10
    // frames a second the steps alone take about a second.
    QTRY_COMPARE_WITH_TIMEOUT(panel.datagrams.size(), 11, 5000);
    // The first LED's red at 9/10, 8/10 ... of 200, then black.
    QList<int> reds;
    // as_const keeps the loop from detaching the receiver's list, which a plain range-for over a
    // shared Qt container may do.
    for (const QByteArray &datagram : std::as_const(panel.datagrams))
        reds.append(quint8(ddpData(datagram)[0]));
    QCOMPARE(reds, (QList<int>{200, 180, 160, 140, 120, 100, 80, 60, 40, 20, 0}));
    QCOMPARE(ddpData(panel.datagrams.constLast()), QByteArray(16 * 8 * 3, '\0'));
    QTest::qWait(300);
    QCOMPARE(panel.datagrams.size(), 11);
}

void TestNetworkOutput::repeatOnASilentStream()
{
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    NetworkOutput output(
        settingsOf(QStringLiteral("ddp://127.0.0.2:%1,repeat=0.2").arg(panel.port())));
    output.start();
    output.showFrame(placeMarkedFrame(5));
    // The frame and two repeats, so that the silence is measured again after a repeat and not just
    // after a shown frame.
    QTRY_COMPARE_WITH_TIMEOUT(panel.datagrams.size(), 3, 5000);
    // The same picture again, each time the output has been silent for 0.2 s.
    for (const QByteArray &datagram : std::as_const(panel.datagrams))
        QCOMPARE(ddpData(datagram), ddpData(panel.datagrams[0]));
    QCOMPARE(ddpData(panel.datagrams[0]).first(3), QByteArray::fromHex("050000"));
    // 190 rather than 200 leaves 10 ms for timers and for the arrival times, which are taken on
    // the receiving side.
    for (int i = 1; i < 3; ++i)
        QVERIFY2(panel.arrivals[i] - panel.arrivals[i - 1] >= 190,
            qPrintable(QString::number(panel.arrivals[i] - panel.arrivals[i - 1])));
}

void TestNetworkOutput::stop_data()
{
    QTest::addColumn<QString>("idle");
    QTest::addColumn<bool>("black");
    QTest::newRow("hold: the picture stays") << "hold" << false;
    QTest::newRow("blank: black, then the end") << "blank" << true;
    QTest::newRow("fade: black, then the end") << "fade" << true;
}

void TestNetworkOutput::stop()
{
    QFETCH(QString, idle);
    QFETCH(bool, black);
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    // 384 bytes of LEDs fit the 510 that a universe takes in whole RGB pixels, so each frame is
    // one datagram and the counts below stay simple.
    NetworkOutput output(
        settingsOf(QStringLiteral("e131://127.0.0.2:%1/5,idle=%2").arg(panel.port()).arg(idle)));
    output.start();
    const QByteArray frame = placeMarkedFrame(9);
    output.showFrame(frame);
    // There is no return to the event loop between showFrame and stop, so no timer can have sent
    // the frame or the black: what is still due has to go out because of the stop.
    output.stop();
    // The frame, maybe black, and three packets ending the stream, on the one universe.
    const int expected = 1 + (black ? 1 : 0) + 3;
    // With hold that is 1 + 0 + 3 = 4 datagrams, with blank or fade 1 + 1 + 3 = 5. Fade does not
    // play its steps on a stop but goes to black at once.
    QTRY_COMPARE(panel.datagrams.size(), expected);
    QTest::qWait(100);
    QCOMPARE(panel.datagrams.size(), expected);
    const QByteArray lit = e131Data(panel.datagrams[0]);
    QCOMPARE(lit.first(3), QByteArray::fromHex("090000"));
    // The ending packets repeat the data sent last, so under hold they must carry the lit picture:
    // a black one there would darken the panel.
    const QByteArray last = black ? QByteArray(16 * 8 * 3, '\0') : lit;
    if (black)
        QCOMPARE(e131Data(panel.datagrams[1]), last);
    for (int i = expected - 3; i < expected; ++i) {
        // 0x40 in the options byte marks the stream as terminated.
        QCOMPARE(quint8(panel.datagrams[i][112]), 0x40);
        QCOMPARE(e131Data(panel.datagrams[i]), last);
    }
    QCOMPARE(output.figures().state, Output::State::Closed);
}

void TestNetworkOutput::figures()
{
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    const QString url = QStringLiteral("ddp://127.0.0.2:%1").arg(panel.port());
    // At 5 frames a second a turn comes every 200 ms, which leaves time to look at the figures
    // while frame 3 is still waiting.
    NetworkOutput output(settingsOf(url + u",fps=5"));
    output.start();
    // The second comes too soon and the third replaces it; a 4-channel frame is skipped.
    output.showFrame(placeMarkedFrame(1));
    output.showFrame(placeMarkedFrame(2));
    output.showFrame(placeMarkedFrame(3));
    // The spy is made after the three good frames, so it counts only what the skipped ones log:
    // two skips for the same reason, one line.
    QSignalSpy logged(&output, &Output::logged);
    QVERIFY(logged.isValid());
    output.showFrame(FrameDatagram(1, 1, 4, 255, QByteArray(4, '\x10')));
    output.showFrame(FrameDatagram(1, 1, 4, 255, QByteArray(4, '\x10')));
    QCOMPARE(logged.size(), 1);
    // Age is how long the waiting frame has waited. It cannot pass one interval, 200 ms, and is 0
    // again at the end, when nothing waits.
    const Output::Figures waiting = output.figures();
    QVERIFY2(waiting.ageMs > 0 && waiting.ageMs <= 200, qPrintable(QString::number(waiting.ageMs)));
    QTRY_COMPARE(panel.datagrams.size(), 2);
    // Frame 3 also proves that a skipped frame does not push out the one that waits.
    QCOMPARE(ddpData(panel.datagrams[1]).first(3), QByteArray::fromHex("030000"));
    const Output::Figures figures = output.figures();
    QCOMPARE(figures.device, url);
    QCOMPARE(figures.state, Output::State::Open);
    QCOMPARE(figures.opens, 1);
    QCOMPARE(figures.format, QStringLiteral("ddp"));
    QCOMPARE(figures.speed, 0);
    QCOMPARE(figures.framesWritten, 2);
    // Bytes are counted as whole datagrams, headers included: 10 + 384 = 394 for each frame here,
    // 788 for both.
    QCOMPARE(figures.bytesWritten, panel.datagrams[0].size() + panel.datagrams[1].size());
    QCOMPARE(figures.framesDropped, 1);
    QCOMPARE(figures.framesSkipped, 2);
    QCOMPARE(figures.framesWhileAway, 0);
    QCOMPARE(figures.ageMs, 0.0);
}

void TestNetworkOutput::hostNotFound()
{
    // The top-level name invalid is reserved and never resolves, so the lookup fails on a network
    // of any kind; the 20 s below allow for a slow resolver.
    NetworkOutput output(settingsOf(QStringLiteral("artnet://nothing.invalid/1")));
    QSignalSpy logged(&output, &Output::logged);
    QVERIFY(logged.isValid());
    output.start();
    // The answer to the lookup arrives through the event loop, so right after start the output can
    // only be opening.
    QCOMPARE(output.figures().state, Output::State::Opening);
    QTRY_COMPARE_WITH_TIMEOUT(output.figures().state, Output::State::Away, 20000);
    output.showFrame(placeMarkedFrame(1));
    const Output::Figures figures = output.figures();
    QCOMPARE(figures.reason, QStringLiteral("cannot find nothing.invalid"));
    // A frame shown while the host is unknown is counted as away, not as written, and adds no line
    // to the log.
    QCOMPARE(figures.framesWhileAway, 1);
    QCOMPARE(figures.framesWritten, 0);
    QCOMPARE(figures.opens, 0);
    QCOMPARE(logged.size(), 1);
}

void TestNetworkOutput::serialAndNetworkFromOneStream_data()
{
    QTest::addColumn<QString>("speed");
    QTest::addColumn<int>("fps");
    QTest::addColumn<bool>("serialKeepsUp");
    QTest::addColumn<bool>("networkKeepsUp");
    // 198 bytes of adalight take about 200 ms at 9600 baud: a frame in ten gets through.
    QTest::newRow("slow line, fast network") << "9600" << 100 << false << true;
    // At 1,000,000 baud and ten bits a byte, 198 bytes take about 2 ms, far less than the 25 ms
    // between frames. Two a second is a turn every 500 ms, so the network must miss most of the 30
    // frames.
    QTest::newRow("fast line, network at 2 a second") << "1000000" << 2 << true << false;
}

void TestNetworkOutput::serialAndNetworkFromOneStream()
{
    QFETCH(QString, speed);
    QFETCH(int, fps);
    QFETCH(bool, serialKeepsUp);
    QFETCH(bool, networkKeepsUp);
    PseudoTerminal line;
    QVERIFY(line.isValid());
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    // The left half of the frame on the line, the right half on the network.
    SerialOutput serial(settingsOf(
        line.slavePath() + QStringLiteral(",format=adalight,speed=%1,region=0,0,8,8").arg(speed)));
    NetworkOutput network(settingsOf(
        QStringLiteral("ddp://127.0.0.2:%1,region=8,0,8,8,fps=%2").arg(panel.port()).arg(fps)));
    const QList<Output *> outputs{&serial, &network};
    for (Output *output : outputs)
        output->start();
    QCOMPARE(serial.figures().state, Output::State::Open);
    // 30 frames, 25 ms apart: what each output gets is up to it, never to the other.
    constexpr int kFrames = 30;
    // The line is read after every frame because a terminal holds a limited number of unread
    // bytes, and the fast row puts 30 * 198 = 5,940 on it.
    QByteArray onLine;
    for (int k = 1; k <= kFrames; ++k) {
        const QByteArray frame = placeMarkedFrame(k);
        for (Output *output : outputs)
            output->showFrame(frame);
        QTest::qWait(25);
        onLine += line.readAvailable();
    }
    // What waits goes out: the newest frame reaches both.
    QTRY_VERIFY(
        !panel.datagrams.isEmpty() && quint8(ddpData(panel.datagrams.constLast())[0]) == kFrames);
    // Six header bytes and 64 LEDs of three bytes: 198.
    constexpr int kAdalightFrame = 6 + 8 * 8 * 3;
    // Each try reads more before it tests. The end is reached when the bytes make whole frames and
    // the last one's first LED carries number 30. The empty check has to come before the index: 0
    // % 198 is 0 as well, and the index would be negative.
    QTRY_VERIFY_WITH_TIMEOUT((onLine += line.readAvailable()).size() % kAdalightFrame == 0
            && !onLine.isEmpty() && quint8(onLine[onLine.size() - kAdalightFrame + 6]) == kFrames,
        5000);
    // Each its own region: the line's LEDs start at pixel (0,0), the network's at (8,0).
    QList<int> lineFrames;
    // Stepping by whole frames and finding the header at each step also shows that no frame was
    // cut short or mixed with the next.
    for (qsizetype at = 0; at < onLine.size(); at += kAdalightFrame) {
        QCOMPARE(onLine.mid(at, 3), QByteArray("Ada"));
        QCOMPARE(onLine.mid(at + 7, 2), QByteArray::fromHex("0000"));
        lineFrames.append(quint8(onLine[at + 6]));
    }
    QList<int> networkFrames;
    for (const QByteArray &datagram : std::as_const(panel.datagrams)) {
        QCOMPARE(ddpData(datagram).size(), 8 * 8 * 3);
        // Bytes 1 and 2 tell the place of a pixel: 0000 at (0,0) on the line, 5000 at (8,0) here.
        // Byte 0 is the frame's number.
        QCOMPARE(ddpData(datagram).mid(1, 2), QByteArray::fromHex("5000"));
        networkFrames.append(quint8(ddpData(datagram)[0]));
    }
    const auto everyFrame = [](const QList<int> &frames) { return frames.size() == kFrames; };
    // Compared with the expected value both ways: the slow side has to lose frames, or the row
    // would not show that the fast side kept all 30 beside a slow one.
    QVERIFY2(
        everyFrame(lineFrames) == serialKeepsUp, qPrintable(QString::number(lineFrames.size())));
    QVERIFY2(everyFrame(networkFrames) == networkKeepsUp,
        qPrintable(QString::number(networkFrames.size())));
    for (Output *output : outputs)
        output->stop();
}

// A main without a GUI still creates the core application, whose event loop the sockets and timers
// need.
QTEST_GUILESS_MAIN(TestNetworkOutput)
#include "tst_networkoutput.moc"
