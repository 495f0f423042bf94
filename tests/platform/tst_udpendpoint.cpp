/*
 * Drives a UdpEndpoint over loopback with real QUdpSockets standing in for the stream server, a
 * stranger and a program that already holds a port. Each test sets the remote host and both ports,
 * calls Connect unless it tests the closed state, and judges the endpoint by its State, its
 * signals and what the peer socket receives. A literal address opens within Connect, while a name
 * passes through ResolvingHost and needs the event loop, as do the Error and DataArrival signals.
 * That is why the tests mix immediate checks with QTRY macros and qWait.
 */
#include "platform/udpendpoint.h"
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

const QHostAddress kProgramAddress = Loopback::programAddress();
const QHostAddress kServerAddress = Loopback::serverAddress();
const QHostAddress kStrangerAddress = Loopback::strangerAddress();

QByteArray receiveOne(QUdpSocket &socket, QHostAddress *from = nullptr, quint16 *fromPort = nullptr)
{
    // A datagram may already be queued, so that is checked before waiting. Two seconds without one
    // gives an empty array, the same result as an empty datagram, and leaves from and fromPort
    // untouched.
    if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(2000))
        return {};
    const QNetworkDatagram datagram = socket.receiveDatagram();
    if (from)
        *from = datagram.senderAddress();
    if (fromPort)
        *fromPort = quint16(datagram.senderPort());
    return datagram.data();
}

void openEndpoint(UdpEndpoint &endpoint, const QString &host, qint32 port)
{
    // One number serves as remote and local port. This works when the server is bound to another
    // loopback address than the endpoint, or when the test wants the collision.
    endpoint.setRemoteHost(host);
    endpoint.setRemotePort(port);
    endpoint.setLocalPort(port);
    endpoint.Connect();
}

} // namespace

class TestUdpEndpoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt runs a slot once for each row its _data partner adds; slots without a partner run once.
    void opensOnTheAddressThatRoutesToTheServer_data();
    void opensOnTheAddressThatRoutesToTheServer();
    void refusesWhatCannotBeOpened_data();
    void refusesWhatCannotBeOpened();
    void deliversOnlyTheServersDatagrams_data();
    void deliversOnlyTheServersDatagrams();
    void closeStopsEverything();
    void closeCancelsAPendingLookup();
    void sendsNothingWhileClosed();
};

void TestUdpEndpoint::opensOnTheAddressThatRoutesToTheServer_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("resolvedLater");
    // The server on 127.0.0.2 keeps its port while the endpoint takes the same number on
    // 127.0.0.1; localhost is 127.0.0.1 itself, so there the two ports must differ.
    QTest::newRow("address, same port number") << QStringLiteral("127.0.0.2") << false;
    QTest::newRow("name") << QStringLiteral("localhost") << true;
}

// What the endpoint sends leaves whole from its local port on the address that routes to the
// server.
void TestUdpEndpoint::opensOnTheAddressThatRoutesToTheServer()
{
    QFETCH(QString, host);
    QFETCH(bool, resolvedLater);
    std::unique_ptr<QUdpSocket> server;
    qint32 localPort = 0;
    if (resolvedLater) {
        server = std::make_unique<QUdpSocket>();
        QVERIFY(server->bind(kProgramAddress, 0, QAbstractSocket::DontShareAddress));
        // Finds a free port for the endpoint. The server still holds its own port during this
        // bind, so the two numbers differ, and the probe goes out of scope at the end of this
        // block, which frees the number before Connect.
        QUdpSocket probe;
        QVERIFY(probe.bind(kProgramAddress, 0, QAbstractSocket::DontShareAddress));
        localPort = probe.localPort();
    } else {
        server = Loopback::serverSocket();
        QVERIFY(server);
        localPort = server->localPort();
    }

    UdpEndpoint endpoint;
    QSignalSpy errors(&endpoint, &UdpEndpoint::Error);
    QVERIFY(errors.isValid());
    endpoint.setRemoteHost(host);
    endpoint.setRemotePort(server->localPort());
    endpoint.setLocalPort(localPort);
    endpoint.Connect();
    // Checked before the event loop turns again, so the lookup cannot have been completed by then.
    // The wait below lets it finish.
    if (resolvedLater)
        QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::ResolvingHost);
    QTRY_COMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    QCOMPARE(endpoint.localAddress(), kProgramAddress);

    QVERIFY(endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    QHostAddress from;
    quint16 fromPort = 0;
    QCOMPARE(receiveOne(*server, &from, &fromPort), bytesOf(kHeartbeatDatagram).toByteArray());
    // The sender as the server sees it must match what the endpoint claims: localAddress() and the
    // local port it was given.
    QCOMPARE(from, kProgramAddress);
    QCOMPARE(fromPort, quint16(localPort));
    QCOMPARE(errors.count(), 0);
}

void TestUdpEndpoint::refusesWhatCannotBeOpened_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint32>("portOffset");
    // Ports are signed 32-bit so that -5 and 65536 reach the setters as they are. Cut to 16 bits,
    // 65536 would turn into 0 and repeat the row before it.
    QTest::addColumn<qint32>("port");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<UdpEndpoint::ErrorCode>("code");
    QTest::addColumn<QString>("described");

    // port 0 with offset 1 means "the free port of this test".
    QTest::newRow("empty host") << QString() << 1 << 0 << false
                                << UdpEndpoint::ErrorCode::HostNotFound << QStringLiteral("host");
    // The .invalid domain is reserved and never resolves, so this row fails in the lookup on every
    // network.
    QTest::newRow("unknown host") << QStringLiteral("no-such-host.invalid") << 1 << 0 << false
                                  << UdpEndpoint::ErrorCode::HostNotFound
                                  << QStringLiteral("no-such-host.invalid");
    QTest::newRow("port 0") << QStringLiteral("127.0.0.2") << 0 << 0 << false
                            << UdpEndpoint::ErrorCode::InvalidArgument << QStringLiteral("65535");
    QTest::newRow("port 65536") << QStringLiteral("127.0.0.2") << 0 << 65536 << false
                                << UdpEndpoint::ErrorCode::InvalidArgument
                                << QStringLiteral("65535");
    QTest::newRow("negative port")
        << QStringLiteral("127.0.0.2") << 0 << -5 << false
        << UdpEndpoint::ErrorCode::InvalidArgument << QStringLiteral("65535");
    QTest::newRow("port taken") << QStringLiteral("127.0.0.2") << 1 << 0 << true
                                << UdpEndpoint::ErrorCode::AddressInUse
                                << QStringLiteral("taken by another program");
    // With a name the bind comes only after the lookup, so this row reaches the same error by the
    // later path.
    QTest::newRow("port taken, by name")
        << QStringLiteral("localhost") << 1 << 0 << true << UdpEndpoint::ErrorCode::AddressInUse
        << QStringLiteral("taken by another program");
}

// Each failure is reported once, after Connect has returned, and the endpoint stays closed.
void TestUdpEndpoint::refusesWhatCannotBeOpened()
{
    QFETCH(QString, host);
    QFETCH(qint32, portOffset);
    QFETCH(qint32, port);
    QFETCH(bool, portTaken);
    QFETCH(UdpEndpoint::ErrorCode, code);
    QFETCH(QString, described);

    // The other program allows sharing; the endpoint must still not share.
    QUdpSocket other;
    QVERIFY(other.bind(kProgramAddress, 0, QAbstractSocket::ShareAddress));
    // Read while the socket is still bound. When the row does not want the port taken, the close
    // below releases it for the endpoint.
    const qint32 freePort = other.localPort();
    if (!portTaken)
        other.close();

    UdpEndpoint endpoint;
    QSignalSpy errors(&endpoint, &UdpEndpoint::Error);
    QVERIFY(errors.isValid());
    // portOffset only selects and is never added: 1 with port 0 passes freePort, while 0 with port
    // 65536 passes 65536 itself.
    openEndpoint(endpoint, host, portOffset ? freePort : port);
    // Even an error that needs no lookup, such as port 0, must not be signalled from inside
    // Connect.
    QCOMPARE(errors.count(), 0);
    // Twenty seconds leave room for a slow resolver to give up on the unknown host.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
    QCOMPARE(errors.at(0).at(0).value<UdpEndpoint::ErrorCode>(), code);
    QVERIFY2(errors.at(0).at(1).toString().contains(described),
        qPrintable(errors.at(0).at(1).toString()));
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Closed);
    QVERIFY(!endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    // Time for a second report to turn up, either from the failed opening or from the refused
    // SendData above. Neither may raise one.
    QTest::qWait(50);
    QCOMPARE(errors.count(), 1);
}

void TestUdpEndpoint::deliversOnlyTheServersDatagrams_data()
{
    QTest::addColumn<QHostAddress>("sender");
    QTest::addColumn<bool>("fromListeningPort");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("delivered");

    const QByteArray frame = QByteArray::fromHex("2354266600010002000100ff0a0b");
    QTest::newRow("server, listening port") << kServerAddress << true << frame << true;
    // The filter goes by address alone: a datagram from another port of the server's address is
    // still delivered.
    QTest::newRow("server, another port") << kServerAddress << false << frame << true;
    // An empty datagram counts as an arrival too, announced with bytesTotal 0.
    QTest::newRow("server, empty datagram") << kServerAddress << true << QByteArray() << true;
    QTest::newRow("server, large datagram")
        << kServerAddress << true << QByteArray(60000, 'x') << true;
    QTest::newRow("another address") << kStrangerAddress << false << frame << false;
}

void TestUdpEndpoint::deliversOnlyTheServersDatagrams()
{
    QFETCH(QHostAddress, sender);
    QFETCH(bool, fromListeningPort);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, delivered);

    std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    UdpEndpoint endpoint;
    openEndpoint(endpoint, kServerAddress.toString(), server->localPort());
    // Open straight after Connect, because a literal address needs no lookup.
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);

    QList<QByteArray> received;
    // A failed check in here returns from the lambda only. The data is then not appended, so the
    // wait for the marker below fails as well.
    connect(&endpoint, &UdpEndpoint::DataArrival, this, [&](qint32 bytesTotal) {
        const QByteArray data = endpoint.GetData();
        QCOMPARE(bytesTotal, qint32(data.size()));
        // Taken once: nothing of it is left for a second read.
        QVERIFY(endpoint.GetData().isEmpty());
        received.append(data);
    });

    QUdpSocket other;
    QUdpSocket &from = fromListeningPort ? *server : other;
    // Port 0 picks a free port, so on the server's own address this socket gets a different port
    // from the listening one.
    if (!fromListeningPort)
        QVERIFY(other.bind(sender, 0, QAbstractSocket::DontShareAddress));
    QCOMPARE(from.writeDatagram(datagram, endpoint.localAddress(), quint16(endpoint.LocalPort())),
        qint64(datagram.size()));
    // A datagram from the server after it shows that the one before was handled, whichever way.
    const QByteArray marker("marker");
    server->writeDatagram(marker, endpoint.localAddress(), quint16(endpoint.LocalPort()));
    QTRY_VERIFY(!received.isEmpty() && received.last() == marker);

    // A delivered datagram and the marker make 2; a dropped one leaves only the marker, 1, and
    // shows up in foreignDatagrams() instead.
    QCOMPARE(received.size(), delivered ? 2 : 1);
    if (delivered)
        QCOMPARE(received.first(), datagram);
    QCOMPARE(endpoint.foreignDatagrams(), delivered ? 0 : 1);
    QVERIFY(endpoint.GetData().isEmpty());
}

// After Close nothing arrives, the port is free again and a second Close is harmless.
void TestUdpEndpoint::closeStopsEverything()
{
    std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    UdpEndpoint endpoint;
    QSignalSpy arrivals(&endpoint, &UdpEndpoint::DataArrival);
    QVERIFY(arrivals.isValid());
    openEndpoint(endpoint, kServerAddress.toString(), server->localPort());
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    // The event loop does not run between this write and Close, so the datagram may be waiting in
    // the endpoint's socket when it closes. It must not be announced afterwards.
    server->writeDatagram(QByteArray("early"), kProgramAddress, server->localPort());
    endpoint.Close();
    endpoint.Close();
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Closed);
    server->writeDatagram(QByteArray("late"), kProgramAddress, server->localPort());
    QTest::qWait(100);
    QCOMPARE(arrivals.count(), 0);

    // An exclusive bind to the same address and port succeeds only if Close really released the
    // socket.
    QUdpSocket rebind;
    QVERIFY(rebind.bind(kProgramAddress, server->localPort(), QAbstractSocket::DontShareAddress));
}

void TestUdpEndpoint::closeCancelsAPendingLookup()
{
    UdpEndpoint endpoint;
    QSignalSpy errors(&endpoint, &UdpEndpoint::Error);
    QVERIFY(errors.isValid());
    QUdpSocket taken;
    QVERIFY(taken.bind(kProgramAddress, 0, QAbstractSocket::DontShareAddress));
    // Would fail with "address in use" if the lookup went on after Close.
    openEndpoint(endpoint, QStringLiteral("localhost"), taken.localPort());
    // Close has to come while the lookup is pending, so nothing between Connect and Close may run
    // the event loop.
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::ResolvingHost);
    endpoint.Close();
    // Long enough for the lookup of localhost to end and for a leftover result to be handled.
    QTest::qWait(300);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Closed);
}

void TestUdpEndpoint::sendsNothingWhileClosed()
{
    std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    UdpEndpoint endpoint;
    // Everything but Connect is done, so the refusal can only come from the endpoint being closed.
    endpoint.setRemoteHost(kServerAddress.toString());
    endpoint.setRemotePort(server->localPort());
    endpoint.setLocalPort(server->localPort());
    QVERIFY(!endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    // The return value alone would not show whether something left, so the server listens for 100
    // ms too.
    QVERIFY(!server->waitForReadyRead(100));
}

QTEST_GUILESS_MAIN(TestUdpEndpoint)
#include "tst_udpendpoint.moc"
