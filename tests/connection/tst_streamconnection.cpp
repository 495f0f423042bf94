#include "connection/streamconnection.h"
#include "controls/textbox.h"
#include "display/framerenderer.h"
#include "line/serialdevice.h"
#include "net/udpendpoint.h"
#include "protocol/frameheader.h"
#include "serial/serialrelay.h"
#include "tests/support/loopback.h"
#include "tests/support/multihomedserver.h"
#include "tests/support/plaintext.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/renderrig.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QHostAddress kProgramAddress = Loopback::programAddress();
const QHostAddress kServerAddress = Loopback::serverAddress();
const QHostAddress kStrangerAddress = Loopback::strangerAddress();
const QByteArray kHeartbeat = bytesOf(kHeartbeatDatagram).toByteArray();
const QByteArray kGoodbye = bytesOf(kGoodbyeDatagram).toByteArray();

QByteArray frame(int width, int height, char fill = 1)
{
    return FrameDatagram(width, height, 1, 255, QByteArray(width * height, fill));
}

// Even, so that the halves on either side of the port number round to it.
std::unique_ptr<QUdpSocket> serverSocket()
{
    return Loopback::serverSocket(true);
}

// The window's parts that the connection drives, the serial line on a pseudo-terminal, and the
// error presenter replaced by a record of what it would show.
struct Rig
{
    Rig()
    {
        display.lblWidth.setCaption(QStringLiteral("unset"));
        device.setApplicationFolder(folder.path());
        connection.setErrorPresenter([this](const QString &text) { shown.append(text); });
    }

    void connectTo(const QUdpSocket &server, const QString &portText = QString())
    {
        txtServer.setText(server.localAddress().toString());
        txtPort.setText(portText.isEmpty() ? QString::number(server.localPort()) : portText);
        connection.switchOn();
    }

    bool openSerialLine()
    {
        if (!line.isValid() || !line.linkAs(folder.path(), 1))
            return false;
        relay.OpenSerialPort();
        return device.PortOpen();
    }

    // Everything that reached the far end of the serial line so far.
    QByteArray serialBytes()
    {
        QCoreApplication::processEvents();
        received += line.readAvailable();
        return received;
    }

    void showSomething() { display.picOutput.setPicture(&display.picTemp.image()); }
    bool outputCleared() const { return display.picOutput.picture() == nullptr; }

    RenderRig display;
    PlainTextBox txtServer, txtPort, txtCOM{"1"}, txtBaud{"115200"};
    PlainLabel lblStatus, lblFPS, lblPort;
    QTemporaryDir folder;
    PseudoTerminal line;
    QByteArray received;
    SerialDevice device;
    SerialRelay relay{device, txtCOM, txtBaud, lblPort};
    UdpEndpoint endpoint;
    StreamConnection connection{
        endpoint, display.renderer, relay, txtServer, txtPort, lblStatus, lblFPS};
    QStringList shown;
};

// The datagrams waiting at a socket now, with their senders' ports.
QList<QNetworkDatagram> takeAll(QUdpSocket &socket, int waitMs = 100)
{
    QTest::qWait(waitMs);
    QList<QNetworkDatagram> all;
    while (socket.hasPendingDatagrams())
        all.append(socket.receiveDatagram());
    return all;
}

} // namespace

class TestStreamConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void heartbeatsFollowTheTicks_data();
    void heartbeatsFollowTheTicks();
    void tickShowsFramesAndRefreshesThePortLabel();
    void offSaysGoodbyeOnlyWhenOpen_data();
    void offSaysGoodbyeOnlyWhenOpen();
    void onTwiceReopensWithTheNewTexts();
    void dispatchRelaysThenDraws_data();
    void dispatchRelaysThenDraws();
    void burstIsRelayedBeforeAnyIsDrawn();
    void socketErrorIsReportedOnce_data();
    void socketErrorIsReportedOnce();
    void floodLeavesTheTickRunning();
    void onlyTheServerReachesTheLine_data();
    void onlyTheServerReachesTheLine();
    void ownHeartbeatsNeverReachTheLine_data();
    void ownHeartbeatsNeverReachTheLine();
    void statusDescriptionTellsWhyNothingShows_data();
    void statusDescriptionTellsWhyNothingShows();
};

void TestStreamConnection::heartbeatsFollowTheTicks_data()
{
    QTest::addColumn<QString>("portPattern");
    QTest::newRow("whole number") << QStringLiteral("%1");
    QTest::newRow("odd and a half rounds up to even") << QStringLiteral("%2.5");
    QTest::newRow("even and a half rounds down to even") << QStringLiteral("%1.5");
    QTest::newRow("leading blank, trailing text") << QStringLiteral(" %1 udp");
}

// Nothing is sent at "ON"; each tick sends exactly one heartbeat from the same port number.
void TestStreamConnection::heartbeatsFollowTheTicks()
{
    QFETCH(QString, portPattern);
    std::unique_ptr<QUdpSocket> server = serverSocket();
    QVERIFY(server);
    const quint16 port = server->localPort();
    Rig rig;
    rig.lblStatus.setCaption(QStringLiteral("Connected"));
    rig.connectTo(*server,
        portPattern.replace(QStringLiteral("%1"), QString::number(port))
            .replace(QStringLiteral("%2"), QString::number(port - 1)));

    QCOMPARE(rig.endpoint.RemotePort(), qint32(port));
    QCOMPARE(rig.endpoint.LocalPort(), qint32(port));
    QVERIFY(rig.connection.Timer2.isActive());
    QCOMPARE(rig.connection.Timer2.intervalAsDuration(), StreamConnection::kTickInterval);
    QCOMPARE(rig.lblStatus.caption(), QString());
    QVERIFY(takeAll(*server).isEmpty());
    QCOMPARE(rig.lblStatus.caption(), QString());

    for (int tick = 0; tick < 2; ++tick) {
        rig.connection.tick();
        const QList<QNetworkDatagram> sent = takeAll(*server);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().data(), kHeartbeat);
        QCOMPARE(sent.first().senderAddress(), kProgramAddress);
        QCOMPARE(sent.first().senderPort(), int(port));
        QCOMPARE(rig.lblStatus.caption(), QStringLiteral("Connected"));
        QCOMPARE(rig.lblFPS.caption(), QStringLiteral("0"));
    }
}

void TestStreamConnection::tickShowsFramesAndRefreshesThePortLabel()
{
    std::unique_ptr<QUdpSocket> server = serverSocket();
    QVERIFY(server);
    Rig rig;
    QVERIFY(rig.openSerialLine());
    rig.connectTo(*server);
    QSignalSpy arrivals(&rig.endpoint, &UdpEndpoint::DataArrival);
    QVERIFY(arrivals.isValid());
    for (int i = 0; i < 3; ++i)
        server->writeDatagram(frame(4, 2), kProgramAddress, server->localPort());
    QTRY_COMPARE(arrivals.count(), 3);

    rig.lblPort.setCaption(QStringLiteral("stale"));
    rig.connection.tick();
    QCOMPARE(rig.lblFPS.caption(), QStringLiteral("3"));
    QCOMPARE(rig.display.renderer.frameCount.counted(), 0);
    QCOMPARE(rig.lblPort.caption(), QStringLiteral("ON"));
    rig.connection.tick();
    QCOMPARE(rig.lblFPS.caption(), QStringLiteral("0"));
}

void TestStreamConnection::offSaysGoodbyeOnlyWhenOpen_data()
{
    QTest::addColumn<bool>("switchOnFirst");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("status");
    QTest::newRow("open") << true << false << QStringLiteral("Disconnected");
    QTest::newRow("never switched on") << false << false << QString();
    QTest::newRow("on, but the endpoint failed") << true << true << QString();
}

// The goodbye goes out once, before the endpoint closes; the frame count and lblFPS stay.
void TestStreamConnection::offSaysGoodbyeOnlyWhenOpen()
{
    QFETCH(bool, switchOnFirst);
    QFETCH(bool, portTaken);
    QFETCH(QString, status);
    std::unique_ptr<QUdpSocket> server = serverSocket();
    QVERIFY(server);
    QUdpSocket taker;
    if (portTaken)
        QVERIFY(taker.bind(kProgramAddress, server->localPort(), QAbstractSocket::ShareAddress));
    Rig rig;
    if (switchOnFirst) {
        rig.connectTo(*server);
        if (portTaken)
            QTRY_COMPARE(rig.shown.size(), 1);
    }
    rig.lblFPS.setCaption(QStringLiteral("7"));
    rig.display.renderer.frameCount = FrameCounter(5);
    rig.showSomething();

    rig.connection.switchOff();
    const QList<QNetworkDatagram> sent = takeAll(*server);
    QCOMPARE(sent.size(), status.isEmpty() ? 0 : 1);
    if (!sent.isEmpty())
        QCOMPARE(sent.first().data(), kGoodbye);
    QCOMPARE(rig.lblStatus.caption(), status);
    QVERIFY(!rig.connection.Timer2.isActive());
    QVERIFY(rig.endpoint.State() != UdpEndpoint::StateCode::Open);
    QVERIFY(rig.outputCleared());
    QCOMPARE(rig.lblFPS.caption(), QStringLiteral("7"));
    QCOMPARE(rig.display.renderer.frameCount.counted(), 5);

    // A second "OFF" finds the endpoint closed.
    rig.connection.switchOff();
    QVERIFY(takeAll(*server).isEmpty());
    QCOMPARE(rig.lblStatus.caption(), QString());
}

void TestStreamConnection::onTwiceReopensWithTheNewTexts()
{
    std::unique_ptr<QUdpSocket> first = serverSocket();
    std::unique_ptr<QUdpSocket> second = serverSocket();
    QVERIFY(first && second);
    Rig rig;
    rig.connectTo(*first);
    rig.connection.tick();
    QCOMPARE(rig.lblStatus.caption(), QStringLiteral("Connected"));
    QCOMPARE(takeAll(*first).size(), 1);
    rig.showSomething();

    rig.connectTo(*second);
    QCOMPARE(rig.lblStatus.caption(), QString());
    QVERIFY(rig.outputCleared());
    QVERIFY(rig.connection.Timer2.isActive());
    rig.connection.tick();
    const QList<QNetworkDatagram> sent = takeAll(*second);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().data(), kHeartbeat);
    QCOMPARE(sent.first().senderPort(), int(second->localPort()));
    // No goodbye for the first server: "ON" only closes.
    QVERIFY(takeAll(*first).isEmpty());
    // The first port number is free again.
    QUdpSocket rebind;
    QVERIFY(rebind.bind(kProgramAddress, first->localPort(), QAbstractSocket::DontShareAddress));
}

void TestStreamConnection::dispatchRelaysThenDraws_data()
{
    QTest::addColumn<QHostAddress>("sender");
    QTest::addColumn<bool>("fromListeningPort");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("serialOpen");
    QTest::addColumn<bool>("relayed");
    QTest::addColumn<bool>("drawn");

    const QByteArray threeByTwo = frame(3, 2, 9);
    const QByteArray notAFrame = QByteArray::fromHex("2354266700020003000100ff010203040506");
    QTest::newRow("frame from the server")
        << kServerAddress << true << threeByTwo << true << true << true;
    QTest::newRow("frame from another port of the server")
        << kServerAddress << false << threeByTwo << true << true << true;
    QTest::newRow("no frame, relayed only")
        << kServerAddress << true << notAFrame << true << true << false;
    QTest::newRow("serial closed, drawn only")
        << kServerAddress << true << threeByTwo << false << false << true;
    QTest::newRow("frame from another address")
        << kStrangerAddress << false << threeByTwo << true << false << false;
}

void TestStreamConnection::dispatchRelaysThenDraws()
{
    QFETCH(QHostAddress, sender);
    QFETCH(bool, fromListeningPort);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, serialOpen);
    QFETCH(bool, relayed);
    QFETCH(bool, drawn);

    std::unique_ptr<QUdpSocket> server = serverSocket();
    QVERIFY(server);
    Rig rig;
    if (serialOpen)
        QVERIFY(rig.openSerialLine());
    rig.connectTo(*server);
    QCOMPARE(rig.endpoint.State(), UdpEndpoint::StateCode::Open);
    QSignalSpy arrivals(&rig.endpoint, &UdpEndpoint::DataArrival);
    QVERIFY(arrivals.isValid());

    QUdpSocket other;
    if (!fromListeningPort)
        QVERIFY(other.bind(sender, 0, QAbstractSocket::DontShareAddress));
    QUdpSocket &from = fromListeningPort ? *server : other;
    from.writeDatagram(datagram, kProgramAddress, server->localPort());
    // The server's marker after it shows that the datagram was handled, whichever way.
    const QByteArray marker("marker");
    server->writeDatagram(marker, kProgramAddress, server->localPort());
    const bool delivered = sender == kServerAddress;
    QTRY_COMPARE(arrivals.count(), delivered ? 2 : 1);

    if (serialOpen)
        QTRY_COMPARE(rig.serialBytes(), (relayed ? datagram : QByteArray()) + marker);
    QCOMPARE(rig.display.renderer.frameCount.counted(), drawn ? 1 : 0);
    QCOMPARE(rig.display.lblWidth.caption(), drawn ? QStringLiteral("3") : QStringLiteral("unset"));
    QCOMPARE(rig.display.picOutput.picture() == &rig.display.picTemp.image(), drawn);
}

// Datagrams that wait together reach the line before any of them is drawn; then every one is
// drawn and counted, in order, the last one's picture staying.
void TestStreamConnection::burstIsRelayedBeforeAnyIsDrawn()
{
    std::unique_ptr<QUdpSocket> server = serverSocket();
    QVERIFY(server);
    Rig rig;
    QVERIFY(rig.openSerialLine());
    rig.connectTo(*server);
    QCOMPARE(rig.endpoint.State(), UdpEndpoint::StateCode::Open);
    // Connected after the connection's own handler, so it sees each datagram once relayed.
    QList<int> drawnAtArrival;
    connect(&rig.endpoint, &UdpEndpoint::DataArrival, this,
        [&] { drawnAtArrival.append(rig.display.renderer.frameCount.counted()); });

    QByteArray sent;
    for (int width = 1; width <= 5; ++width) {
        const QByteArray datagram = frame(width, 2, char(width * 40));
        server->writeDatagram(datagram, kProgramAddress, server->localPort());
        sent += datagram;
    }
    QTRY_COMPARE(drawnAtArrival.size(), 5);
    QCOMPARE(drawnAtArrival, QList<int>(5, 0));
    QCOMPARE(rig.display.renderer.frameCount.counted(), 5);
    QCOMPARE(rig.display.lblWidth.caption(), QStringLiteral("5"));
    QCOMPARE(rig.display.pixel(45, 0), rig.display.brush(200));
    QTRY_COMPARE(rig.serialBytes(), sent);
}

void TestStreamConnection::socketErrorIsReportedOnce_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("description");
    // An empty port text means the free port of the test, taken by another program.
    QTest::newRow("port taken") << QStringLiteral("127.0.0.2") << QString()
                                << QStringLiteral("Address in use");
    QTest::newRow("no number in the port text")
        << QStringLiteral("127.0.0.2") << QStringLiteral("udp") << QStringLiteral("1 to 65535");
    QTest::newRow("port beyond 32 bits")
        << QStringLiteral("127.0.0.2") << QStringLiteral("1e10") << QStringLiteral("1 to 65535");
    QTest::newRow("no server") << QString() << QStringLiteral("23231")
                               << QStringLiteral("No server host");
}

// The report comes after "ON" has finished, once; it closes the endpoint and clears the output
// but leaves the tick, which from then on shows "" and keeps the output clear.
void TestStreamConnection::socketErrorIsReportedOnce()
{
    QFETCH(QString, server);
    QFETCH(QString, portText);
    QFETCH(QString, description);
    QUdpSocket taker;
    QVERIFY(taker.bind(kProgramAddress, 0, QAbstractSocket::ShareAddress));
    Rig rig;
    rig.txtServer.setText(server);
    rig.txtPort.setText(portText.isEmpty() ? QString::number(taker.localPort()) : portText);
    rig.connection.switchOn();
    QVERIFY(rig.shown.isEmpty());
    rig.showSomething();

    QTRY_COMPARE(rig.shown.size(), 1);
    QVERIFY2(rig.shown.first().startsWith(QStringLiteral("Winsock Error: ")),
        qPrintable(rig.shown.first()));
    QVERIFY2(rig.shown.first().contains(description), qPrintable(rig.shown.first()));
    QVERIFY(rig.endpoint.State() != UdpEndpoint::StateCode::Open);
    QVERIFY(rig.outputCleared());
    QVERIFY(rig.connection.Timer2.isActive());
    QCOMPARE(rig.lblStatus.caption(), QString());

    rig.display.renderer.frameCount = FrameCounter(2);
    rig.lblStatus.setCaption(QStringLiteral("Connected"));
    rig.showSomething();
    rig.connection.tick();
    QCOMPARE(rig.lblStatus.caption(), QString());
    QVERIFY(rig.outputCleared());
    QCOMPARE(rig.lblFPS.caption(), QStringLiteral("2"));
    rig.connection.tick();
    QCOMPARE(rig.lblFPS.caption(), QStringLiteral("0"));
    QTest::qWait(50);
    QCOMPARE(rig.shown.size(), 1);
}

// Far more datagrams than the window can draw, from the server and from strangers: the real
// timer still fires, the heartbeats still leave, and frames are still drawn and counted.
void TestStreamConnection::floodLeavesTheTickRunning()
{
    std::unique_ptr<QUdpSocket> server = serverSocket();
    QVERIFY(server);
    Rig rig;
    rig.connectTo(*server);
    QCOMPARE(rig.endpoint.State(), UdpEndpoint::StateCode::Open);
    const quint16 port = server->localPort();

    std::atomic<bool> flooding{true};
    // Plain sockets: the sending thread has no event loop.
    std::thread flood([&flooding, port] {
        const int fromServer = Loopback::plainSocket(kServerAddress);
        const int fromStranger = Loopback::plainSocket(kStrangerAddress);
        const sockaddr_in program = Loopback::socketAddress(kProgramAddress, port);
        const auto to = reinterpret_cast<const sockaddr *>(&program);
        const QByteArray big = frame(96, 32, 3);
        const QByteArray junk(40, 'j');
        while (flooding) {
            ::sendto(fromServer, big.constData(), size_t(big.size()), 0, to, sizeof program);
            ::sendto(fromServer, junk.constData(), size_t(junk.size()), 0, to, sizeof program);
            ::sendto(fromStranger, big.constData(), size_t(big.size()), 0, to, sizeof program);
        }
        ::close(fromServer);
        ::close(fromStranger);
    });
    QSignalSpy ticks(&rig.connection.Timer2, &QTimer::timeout);
    QVERIFY(ticks.isValid());
    QTest::qWait(int(StreamConnection::kTickInterval.count() * 5 / 2));
    flooding = false;
    flood.join();

    QVERIFY2(ticks.count() >= 2, qPrintable(QString::number(ticks.count())));
    int heartbeats = 0;
    for (const QNetworkDatagram &datagram : takeAll(*server, 0))
        heartbeats += datagram.data() == kHeartbeat;
    QCOMPARE(heartbeats, ticks.count());
    QCOMPARE(rig.lblStatus.caption(), QStringLiteral("Connected"));
    QVERIFY(rig.lblFPS.caption().toInt() > 0);
    QCOMPARE(rig.display.lblWidth.caption(), QStringLiteral("96"));
}

void TestStreamConnection::onlyTheServerReachesTheLine_data()
{
    // Each step is a datagram "<host><port><kind>": from 127.0.0.<host>, from the server's port
    // number (P) or another port (Q), a frame (f) or other bytes (d). The expected text has a +
    // for each datagram that must reach the line and be drawn when a frame, a - for one that must
    // leave no trace. The server is typed as 127.0.0.2, a host that also has 127.0.0.3 and .4.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("server answers from its second address")
        << QStringList{"3Pf", "3Pf", "4Pf", "2Qf", "4Qd", "3Qd"} << QStringLiteral("++-+-+");
    QTest::newRow("stranger's non-frame first")
        << QStringList{"4Pd", "2Pf", "3Pf"} << QStringLiteral("-+-");
    QTest::newRow("stranger's frame from another port first")
        << QStringList{"4Qf", "2Pd", "3Pf", "2Pf"} << QStringLiteral("-+-+");
}

// Relayed and drawn are the same datagrams: those the endpoint takes for the server's.
void TestStreamConnection::onlyTheServerReachesTheLine()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    MultiHomedServer host;
    QVERIFY(host.isValid());
    Rig rig;
    QVERIFY(rig.openSerialLine());
    rig.txtServer.setText(QStringLiteral("127.0.0.2"));
    rig.txtPort.setText(QString::number(host.port()));
    rig.connection.switchOn();
    QCOMPARE(rig.endpoint.State(), UdpEndpoint::StateCode::Open);
    QSignalSpy arrivals(&rig.endpoint, &UdpEndpoint::DataArrival);
    QVERIFY(arrivals.isValid());

    QByteArray relayed;
    int frames = 0;
    for (int index = 0; index < steps.size(); ++index) {
        const QString &step = steps.at(index);
        const bool isFrame = step.at(2) == u'f';
        // Each frame one pixel wider than the one before, so the width shows which was drawn.
        const QByteArray datagram = isFrame
            ? FrameDatagram(index + 1, 1, 1, 255, QByteArray(index + 1, char(index)))
            : QByteArray("data") + char(index);
        const qint64 handledBefore
            = arrivals.count() + rig.connection.streamSubscription().foreignDatagrams();
        host.socket(step.at(0).digitValue(), step.at(1) == u'P')
            .writeDatagram(datagram, kProgramAddress, host.port());
        QTRY_COMPARE(arrivals.count() + rig.connection.streamSubscription().foreignDatagrams(),
            handledBefore + 1);
        if (expected.at(index) == u'+') {
            relayed += datagram;
            if (isFrame) {
                ++frames;
                QCOMPARE(rig.display.lblWidth.caption(), QString::number(index + 1));
            }
        }
    }
    QTRY_COMPARE(rig.serialBytes(), relayed);
    QTest::qWait(50);
    QCOMPARE(rig.serialBytes(), relayed);
    QCOMPARE(rig.display.renderer.frameCount.counted(), frames);
}

void TestStreamConnection::ownHeartbeatsNeverReachTheLine_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("localhost") << QStringLiteral("localhost");
    QTest::newRow("127.1") << QStringLiteral("127.1");
}

// A server typed as this machine's own address: the heartbeats go to the program's own port and
// come straight back, and must not be relayed as the server's.
void TestStreamConnection::ownHeartbeatsNeverReachTheLine()
{
    QFETCH(QString, server);
    const quint16 port = portFreeEverywhere();
    QVERIFY(port != 0);
    QUdpSocket sender;
    QVERIFY(sender.bind(kProgramAddress, 0, QAbstractSocket::DontShareAddress));
    Rig rig;
    QVERIFY(rig.openSerialLine());
    rig.txtServer.setText(server);
    rig.txtPort.setText(QString::number(port));
    rig.connection.switchOn();
    QTRY_COMPARE(rig.endpoint.State(), UdpEndpoint::StateCode::Open);

    rig.connection.tick();
    rig.connection.tick();
    QCOMPARE(rig.lblStatus.caption(), QStringLiteral("Connected"));
    // From the server's address, sent after the heartbeats: once it is on the line, they have been
    // handled.
    const QByteArray frame = FrameDatagram(2, 1, 1, 255, "ab");
    sender.writeDatagram(frame, kProgramAddress, port);
    QTRY_COMPARE(rig.serialBytes(), frame);
    QTest::qWait(50);
    QCOMPARE(rig.serialBytes(), frame);
    QCOMPARE(rig.display.renderer.frameCount.counted(), 1);
}

void TestStreamConnection::statusDescriptionTellsWhyNothingShows_data()
{
    // Each step: "t" a tick, "s" a frame from the server, "x" a frame from a stranger at
    // 127.0.0.3 and another port, "d" other bytes from the server, "off" and "on" the buttons;
    // after each, what the status label's description must say ("-" for nothing).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("descriptions");
    const QStringList fourTicks{"t", "t", "t", "t"};
    const QStringList quiet(4, QStringLiteral("-"));
    QTest::newRow("silence from ON, counting up, OFF clears it")
        << fourTicks + QStringList{"t", "t", "t", "off"}
        << quiet + QStringList{"-", "no frames for 5 s", "no frames for 6 s", "-"};
    QTest::newRow("silence after frames, a frame clears it")
        << QStringList{"s"} + fourTicks + QStringList{"t", "t", "s", "t"}
        << QStringList{"-"} + quiet + QStringList{"-", "no frames for 5 s", "-", "-"};
    QTest::newRow("other bytes from the server are no frame")
        << QStringList{"s"} + fourTicks + QStringList{"d", "t", "t"}
        << QStringList{"-"} + quiet + QStringList{"-", "-", "no frames for 5 s"};
    QTest::newRow("a stranger's frames, until the server's") << QStringList{"x", "t", "t", "s", "t",
        "x", "t"} << QStringList{"-", "STRANGER", "STRANGER", "-", "-", "-", "-"};
    QTest::newRow("a stranger named past the silence, OFF and ON clear it")
        << QStringList{"x"} + fourTicks + QStringList{"t", "t", "off", "t", "on", "t"}
        << QStringList{"-"} + QStringList(4, QStringLiteral("STRANGER"))
            + QStringList{"STRANGER", "STRANGER", "-", "-", "-", "-"};
}

// The label's caption stays as it was; its description says why nothing new shows.
void TestStreamConnection::statusDescriptionTellsWhyNothingShows()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, descriptions);
    MultiHomedServer host;
    QVERIFY(host.isValid());
    Rig rig;
    rig.txtServer.setText(QStringLiteral("127.0.0.2"));
    rig.txtPort.setText(QString::number(host.port()));
    rig.connection.switchOn();
    QCOMPARE(rig.endpoint.State(), UdpEndpoint::StateCode::Open);
    QSignalSpy arrivals(&rig.endpoint, &UdpEndpoint::DataArrival);
    QVERIFY(arrivals.isValid());
    QUdpSocket &stranger = host.socket(3, false);
    const QString strangerText = QStringLiteral("frames from 127.0.0.3:%1 are not from the server")
                                     .arg(stranger.localPort());

    bool on = true;
    for (int index = 0; index < steps.size(); ++index) {
        const QString &step = steps.at(index);
        const qint64 handledBefore
            = arrivals.count() + rig.connection.streamSubscription().foreignDatagrams();
        if (step == u"t") {
            rig.connection.tick();
        } else if (step == u"off") {
            rig.connection.switchOff();
        } else if (step == u"on") {
            rig.connection.switchOn();
        } else {
            const QByteArray datagram = step == u"d" ? QByteArray("data") : frame(2, 2);
            (step == u"x" ? stranger : host.socket(2, true))
                .writeDatagram(datagram, kProgramAddress, host.port());
            QTRY_COMPARE(arrivals.count() + rig.connection.streamSubscription().foreignDatagrams(),
                handledBefore + 1);
        }
        QString expected = descriptions.at(index);
        expected = expected == u"-" ? QString() : expected == u"STRANGER" ? strangerText : expected;
        QVERIFY2(rig.lblStatus.description() == expected,
            qPrintable(QStringLiteral("after step %1 (%2): %3")
                           .arg(index)
                           .arg(step, rig.lblStatus.description())));
        on = step == u"on" || (on && step != u"off");
        if (step == u"t")
            QCOMPARE(rig.lblStatus.caption(), on ? QStringLiteral("Connected") : QString());
    }
}

QTEST_MAIN(TestStreamConnection)
#include "tst_streamconnection.moc"
