#include "outputs/netsender.h"
#include "tests/support/panelreceiver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

namespace {

NetSettings settingsFor(const QString &url, int fps = 60)
{
    QString refusal;
    const std::optional<NetTarget> target = NetTarget::parse(url, &refusal);
    if (!target)
        qFatal("%s", qPrintable(refusal));
    NetSettings settings;
    settings.target = *target;
    settings.fps = fps;
    return settings;
}

QByteArray ledBytes(int leds, int seed = 0)
{
    QByteArray bytes(leds * 3, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251 + seed);
    return bytes;
}

// The LED bytes a datagram carries, read as each protocol lays them out: after DDP's 10-byte
// header, ArtDmx's 18 (its length in bytes 16 and 17), E1.31's 126.
QByteArray payload(const QString &scheme, const QByteArray &datagram)
{
    if (scheme == u"ddp")
        return datagram.mid(10);
    if (scheme == u"artnet")
        return datagram.mid(18, quint8(datagram[16]) << 8 | quint8(datagram[17]));
    return datagram.mid(126);
}

// The universe of an ArtDmx (little-endian at 14) or E1.31 (big-endian at 113) datagram.
int universeOf(const QString &scheme, const QByteArray &datagram)
{
    if (scheme == u"artnet")
        return quint8(datagram[14]) | quint8(datagram[15]) << 8;
    return quint8(datagram[113]) << 8 | quint8(datagram[114]);
}

// The first byte of a frame's first LED tells frames of ledBytes(n, seed) apart by seed.
int seedOf(const QString &scheme, const QByteArray &datagram)
{
    return quint8(payload(scheme, datagram)[0]);
}

} // namespace

class TestNetSender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameArrivesWhole_data();
    void frameArrivesWhole();
    void tooSoonWaitsNewestOnly();
    void paceOverAStream();
    void stop_data();
    void stop();
    void controllerComesLater();
    void hostNameLookedUp();
    void hostNotFoundSaidOnce();
    void destination_data();
    void destination();
};

void TestNetSender::frameArrivesWhole_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("packets");
    QTest::newRow("ddp") << "ddp"
                         << "" << 9;
    QTest::newRow("artnet from universe 4") << "artnet"
                                            << "/4" << 25;
    QTest::newRow("e131 from universe 1") << "e131"
                                          << "" << 25;
}

void TestNetSender::frameArrivesWhole()
{
    QFETCH(QString, scheme);
    QFETCH(QString, path);
    QFETCH(int, packets);
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    NetSender sender(
        settingsFor(QStringLiteral("%1://127.0.0.2:%2%3").arg(scheme).arg(panel.port()).arg(path)),
        NetSender::programCid());
    sender.start();
    QCOMPARE(sender.state(), NetSender::State::Open);
    const QByteArray first = ledBytes(64 * 64, 1);
    const QByteArray second = ledBytes(64 * 64, 2);
    sender.send(first);
    QTRY_COMPARE(panel.datagrams.size(), packets);
    // The next frame, once its turn has come.
    QTest::qWait(1000 / 60 + 5);
    sender.send(second);
    QTRY_COMPARE(panel.datagrams.size(), 2 * packets);
    // Every universe of a frame, in order, before any of the next frame.
    QByteArray joined[2];
    for (int i = 0; i < panel.datagrams.size(); ++i) {
        const QByteArray &datagram = panel.datagrams[i];
        if (scheme != u"ddp") {
            const int first = scheme == u"artnet" ? 4 : 1;
            QCOMPARE(universeOf(scheme, datagram), first + i % packets);
        }
        joined[i / packets] += payload(scheme, datagram);
    }
    QCOMPARE(joined[0], first);
    QCOMPARE(joined[1], second);
    QCOMPARE(sender.counts().framesSent, 2);
    QCOMPARE(sender.counts().sendErrors, 0);
}

void TestNetSender::tooSoonWaitsNewestOnly()
{
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    NetSender sender(settingsFor(QStringLiteral("ddp://127.0.0.2:%1").arg(panel.port()), 10),
        NetSender::programCid());
    sender.start();
    for (int seed = 1; seed <= 4; ++seed)
        sender.send(ledBytes(1, seed));
    QTRY_COMPARE(panel.datagrams.size(), 2);
    // Long enough for frames 2 and 3 to show up, were they queued.
    QTest::qWait(300);
    QCOMPARE(panel.datagrams.size(), 2);
    QCOMPARE(seedOf(u"ddp"_qs, panel.datagrams[0]), 1);
    QCOMPARE(seedOf(u"ddp"_qs, panel.datagrams[1]), 4);
    // A tenth of a second apart at 10 frames a second.
    QVERIFY2(panel.arrivals[1] - panel.arrivals[0] >= 95,
        qPrintable(QString::number(panel.arrivals[1] - panel.arrivals[0])));
    QCOMPARE(sender.counts().framesSent, 2);
    QCOMPARE(sender.counts().framesReplaced, 2);
}

void TestNetSender::paceOverAStream()
{
    constexpr int kFps = 25;
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    NetSender sender(settingsFor(QStringLiteral("e131://127.0.0.2:%1").arg(panel.port()), kFps),
        NetSender::programCid());
    sender.start();
    // A stream four times as fast as the output takes it, for two seconds.
    int seed = 0;
    QTimer stream;
    connect(&stream, &QTimer::timeout, &stream, [&] { sender.send(ledBytes(1, ++seed % 256)); });
    stream.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(seed >= 200, 10000);
    stream.stop();
    const int given = seed;
    QTest::qWait(2 * 1000 / kFps);
    QVERIFY(panel.datagrams.size() > kFps);
    // Each turn comes one interval after the one before, so kFps + 1 frames span at least kFps
    // intervals less the lateness of the first (under one interval): no second holds more than
    // kFps + 1 of them.
    for (int i = 0; i + kFps < panel.arrivals.size(); ++i) {
        const qint64 span = panel.arrivals[i + kFps] - panel.arrivals[i];
        QVERIFY2(span >= (kFps - 1) * 1000 / kFps - 2,
            qPrintable(
                QStringLiteral("frames %1 to %2 within %3 ms").arg(i).arg(i + kFps).arg(span)));
    }
    // The last frame given is the last one sent: the newest always gets through.
    QCOMPARE(seedOf(u"e131"_qs, panel.datagrams.constLast()), given % 256);
    const NetSender::Counts counts = sender.counts();
    QCOMPARE(counts.framesSent, panel.datagrams.size());
    QCOMPARE(counts.framesSent + counts.framesReplaced, given);
}

void TestNetSender::stop_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("endPackets");
    QTest::newRow("ddp: nothing more") << "ddp" << 0;
    QTest::newRow("artnet: nothing more") << "artnet" << 0;
    // Two universes, three packets each.
    QTest::newRow("e131: the stream's end") << "e131" << 6;
}

void TestNetSender::stop()
{
    QFETCH(QString, scheme);
    QFETCH(int, endPackets);
    PanelReceiver panel;
    QVERIFY(panel.isBound());
    NetSender sender(
        settingsFor(QStringLiteral("%1://127.0.0.2:%2").arg(scheme).arg(panel.port()), 1),
        NetSender::programCid());
    sender.start();
    sender.send(ledBytes(171, 1));
    // Black, as an idle output gives last: it comes too soon for 1 frame a second, so it waits,
    // and the stop sends it rather than dropping it.
    const QByteArray black(171 * 3, '\0');
    sender.send(black);
    sender.stop();
    const int framePackets = scheme == u"ddp" ? 1 : 2;
    QTRY_COMPARE(panel.datagrams.size(), 2 * framePackets + endPackets);
    QTest::qWait(100);
    QCOMPARE(panel.datagrams.size(), 2 * framePackets + endPackets);
    QCOMPARE(sender.state(), NetSender::State::Closed);
    QByteArray last;
    for (int i = framePackets; i < 2 * framePackets; ++i)
        last += payload(scheme, panel.datagrams[i]);
    QCOMPARE(last.first(black.size()), black);
    for (int i = 0; i < endPackets; ++i) {
        const QByteArray &end = panel.datagrams[2 * framePackets + i];
        // The options byte: stream terminated.
        QCOMPARE(quint8(end[112]), 0x40);
        QCOMPARE(universeOf(scheme, end), 1 + i % 2);
        QCOMPARE(payload(scheme, end), black.mid(i % 2 * 510, 510));
    }
    // Nothing after the stop.
    sender.send(ledBytes(1));
    QTest::qWait(50);
    QCOMPARE(panel.datagrams.size(), 2 * framePackets + endPackets);
}

void TestNetSender::controllerComesLater()
{
    // A port on 127.0.0.2 that nobody listens on, until the controller has booted.
    quint16 port = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        port = probe.localPort();
    }
    NetSender sender(
        settingsFor(QStringLiteral("ddp://127.0.0.2:%1").arg(port), 1000), NetSender::programCid());
    QSignalSpy logged(&sender, &NetSender::logged);
    QVERIFY(logged.isValid());
    sender.start();
    for (int seed = 1; seed <= 3; ++seed) {
        sender.send(ledBytes(1, seed));
        QTest::qWait(20);
    }
    // The refusals of a port with nobody behind it are said once, whatever their number.
    QVERIFY(logged.size() <= 1);
    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress(QStringLiteral("127.0.0.2")), port));
    int received = 0;
    for (int seed = 4; seed <= 6; ++seed) {
        sender.send(ledBytes(1, seed));
        QTest::qWait(20);
    }
    QTRY_VERIFY(controller.hasPendingDatagrams());
    QByteArray last;
    while (controller.hasPendingDatagrams()) {
        last.resize(controller.pendingDatagramSize());
        controller.readDatagram(last.data(), last.size());
        ++received;
    }
    QVERIFY(received >= 2);
    QCOMPARE(seedOf(u"ddp"_qs, last), 6);
    QCOMPARE(sender.state(), NetSender::State::Open);
}

void TestNetSender::hostNameLookedUp()
{
    PanelReceiver panel(QStringLiteral("127.0.0.1"));
    QVERIFY(panel.isBound());
    NetSender sender(settingsFor(QStringLiteral("ddp://localhost:%1").arg(panel.port())),
        NetSender::programCid());
    QSignalSpy logged(&sender, &NetSender::logged);
    QVERIFY(logged.isValid());
    sender.start();
    QCOMPARE(sender.state(), NetSender::State::LookingUp);
    // Before the answer there is nowhere to send to.
    sender.send(ledBytes(1));
    QCOMPARE(sender.counts().framesUnresolved, 1);
    QTRY_COMPARE(sender.state(), NetSender::State::Open);
    QCOMPARE(sender.destination(), QStringLiteral("127.0.0.1:%1").arg(panel.port()));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0][0].value<QtMsgType>(), QtInfoMsg);
    sender.send(ledBytes(1, 5));
    QTRY_COMPARE(panel.datagrams.size(), 1);
    QCOMPARE(seedOf(u"ddp"_qs, panel.datagrams[0]), 5);
}

void TestNetSender::hostNotFoundSaidOnce()
{
    NetSender sender(
        settingsFor(QStringLiteral("artnet://nothing.invalid")), NetSender::programCid());
    QSignalSpy logged(&sender, &NetSender::logged);
    QVERIFY(logged.isValid());
    sender.start();
    QTRY_COMPARE_WITH_TIMEOUT(sender.state(), NetSender::State::Unresolved, 20000);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0][0].value<QtMsgType>(), QtWarningMsg);
    const QString line = logged[0][1].toString();
    QVERIFY2(line.contains(u"nothing.invalid") && line.contains(u"every 10 s"), qPrintable(line));
    // The lookups that follow (the timer's, made at once here) fail as quietly as they are asked.
    for (int again = 0; again < 2; ++again) {
        sender.lookUp();
        QCOMPARE(sender.state(), NetSender::State::Unresolved);
        QTest::qWait(200);
    }
    QTRY_COMPARE(sender.state(), NetSender::State::Unresolved);
    QCOMPARE(logged.size(), 1);
    sender.send(ledBytes(1));
    QCOMPARE(sender.counts().framesUnresolved, 1);
    QCOMPARE(sender.counts().framesSent, 0);
}

void TestNetSender::destination_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("destination");
    QTest::newRow("address and port") << "ddp://127.0.0.5:4100"
                                      << "127.0.0.5:4100";
    QTest::newRow("default port") << "artnet://127.0.0.6"
                                  << "127.0.0.6:6454";
    QTest::newRow("IPv6") << "ddp://[::1]"
                          << "[::1]:4048";
    // The group of the first universe; each further universe has its own.
    QTest::newRow("multicast") << "e131://multicast/300"
                               << "239.255.1.44:5568";
}

void TestNetSender::destination()
{
    QFETCH(QString, url);
    NetSender sender(settingsFor(url), NetSender::programCid());
    sender.start();
    QCOMPARE(sender.state(), NetSender::State::Open);
    QTEST(sender.destination(), "destination");
}

QTEST_GUILESS_MAIN(TestNetSender)
#include "tst_netsender.moc"
