#include "net/udpendpoint.h"
#include "protocol/frameheader.h"
#include "subscription/serversenders.h"
#include "tests/support/loopback.h"
#include "tests/support/multihomedserver.h"
#include "tests/support/openendpoint.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QHostAddress kProgramAddress = Loopback::programAddress();
const QHostAddress kServerAddress = Loopback::serverAddress();

QByteArray receiveOne(QUdpSocket &socket, QHostAddress *from = nullptr, quint16 *fromPort = nullptr)
{
    if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(2000))
        return {};
    const QNetworkDatagram datagram = socket.receiveDatagram();
    if (from)
        *from = datagram.senderAddress();
    if (fromPort)
        *fromPort = quint16(datagram.senderPort());
    return datagram.data();
}

// Takes the datagrams that start with 'T' whole and those with 'P' in part (marked 7) on the thread
// it is asked on, and says whether the reading may go back to that thread; everything it sees goes
// into one log, in order.
class TakerLog : public DirectTaker
{
public:
    Taken takeDirect(QByteArrayView datagram, const SenderKey &) override
    {
        const std::lock_guard lock(mutex);
        offeredOnMainThread |= std::this_thread::get_id() == mainThread;
        if (datagram.startsWith("P")) {
            entries.append("partly " + datagram.toByteArray());
            return {false, 7};
        }
        const bool take = datagram.startsWith("T");
        entries.append((take ? "taken " : "declined ") + datagram.toByteArray());
        return {take, 0};
    }
    bool wantsDirect() override { return wanted; }
    void delivered(const QByteArray &datagram, quint64 mark)
    {
        const std::lock_guard lock(mutex);
        entries.append("delivered " + datagram
            + (mark ? " marked " + QByteArray::number(mark) : QByteArray()));
    }
    QList<QByteArray> log()
    {
        const std::lock_guard lock(mutex);
        return entries;
    }

    std::atomic<bool> wanted{true};
    bool offeredOnMainThread = false;

private:
    const std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    QList<QByteArray> entries;
};

} // namespace

class TestUdpEndpoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendsFromItsLocalPort_data();
    void sendsFromItsLocalPort();
    void refusesWhatCannotBeOpened_data();
    void refusesWhatCannotBeOpened();
    void closeStopsEverything();
    void closeCancelsAPendingLookup();
    void sendsNothingWhileClosed();
    void failedBindLeavesNothingBehind_data();
    void failedBindLeavesNothingBehind();
    void bindsEveryAddressWhenThePortIsFree_data();
    void bindsEveryAddressWhenThePortIsFree();
    void bindsOnlyTheAddressAskedFor_data();
    void bindsOnlyTheAddressAskedFor();
    void dropsItsOwnDatagrams_data();
    void dropsItsOwnDatagrams();
#ifndef Q_OS_WIN
    void aTakerReadsOnItsOwnThread_data();
    void aTakerReadsOnItsOwnThread();
#endif
};

void TestUdpEndpoint::sendsFromItsLocalPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("resolvedLater");
    QTest::addColumn<QHostAddress>("bound");
    // The server on 127.0.0.2 holds the port number, so the endpoint takes the same number on
    // 127.0.0.1 only; localhost is 127.0.0.1 itself, so there the two ports must differ, and the
    // local one, free everywhere, is bound on every address.
    QTest::newRow("address, same port number")
        << QStringLiteral("127.0.0.2") << false << kProgramAddress;
    QTest::newRow("name, port free everywhere")
        << QStringLiteral("localhost") << true << QHostAddress(QHostAddress::AnyIPv4);
}

// What the endpoint sends leaves whole from its local port on the address that routes to the
// server, whichever way the port is bound.
void TestUdpEndpoint::sendsFromItsLocalPort()
{
    QFETCH(QString, host);
    QFETCH(bool, resolvedLater);
    QFETCH(QHostAddress, bound);
    std::unique_ptr<QUdpSocket> server;
    qint32 localPort = 0;
    if (resolvedLater) {
        server = std::make_unique<QUdpSocket>();
        QVERIFY(server->bind(kProgramAddress, 0, QAbstractSocket::DontShareAddress));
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
    if (resolvedLater)
        QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::ResolvingHost);
    QTRY_COMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    QCOMPARE(endpoint.localAddress(), bound);

    QVERIFY(endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    QHostAddress from;
    quint16 fromPort = 0;
    QCOMPARE(receiveOne(*server, &from, &fromPort), bytesOf(kHeartbeatDatagram).toByteArray());
    QCOMPARE(from, kProgramAddress);
    QCOMPARE(fromPort, quint16(localPort));
    QCOMPARE(errors.count(), 0);
}

void TestUdpEndpoint::refusesWhatCannotBeOpened_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint32>("portOffset");
    QTest::addColumn<qint32>("port");
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<UdpEndpoint::ErrorCode>("code");
    QTest::addColumn<QString>("described");

    // port 0 with offset 1 means "the free port of this test".
    QTest::newRow("empty host") << QString() << 1 << 0 << false
                                << UdpEndpoint::ErrorCode::HostNotFound << QStringLiteral("host");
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
    const qint32 freePort = other.localPort();
    if (!portTaken)
        other.close();

    UdpEndpoint endpoint;
    QSignalSpy errors(&endpoint, &UdpEndpoint::Error);
    QVERIFY(errors.isValid());
    openEndpoint(endpoint, host, portOffset ? freePort : port);
    QCOMPARE(errors.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
    QCOMPARE(errors.at(0).at(0).value<UdpEndpoint::ErrorCode>(), code);
    QVERIFY2(errors.at(0).at(1).toString().contains(described),
        qPrintable(errors.at(0).at(1).toString()));
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Closed);
    QVERIFY(!endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    QTest::qWait(50);
    QCOMPARE(errors.count(), 1);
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
    server->writeDatagram(QByteArray("early"), kProgramAddress, server->localPort());
    endpoint.Close();
    endpoint.Close();
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Closed);
    server->writeDatagram(QByteArray("late"), kProgramAddress, server->localPort());
    QTest::qWait(100);
    QCOMPARE(arrivals.count(), 0);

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
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::ResolvingHost);
    endpoint.Close();
    QTest::qWait(300);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Closed);
}

void TestUdpEndpoint::sendsNothingWhileClosed()
{
    std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    UdpEndpoint endpoint;
    endpoint.setRemoteHost(kServerAddress.toString());
    endpoint.setRemotePort(server->localPort());
    endpoint.setLocalPort(server->localPort());
    QVERIFY(!endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    QVERIFY(!server->waitForReadyRead(100));
}

void TestUdpEndpoint::failedBindLeavesNothingBehind_data()
{
    QTest::addColumn<QHostAddress>("failing");
    QTest::addColumn<QHostAddress>("working");
    QTest::newRow("IPv6 fails, then IPv4")
        << QHostAddress(QHostAddress::LocalHostIPv6) << QHostAddress(QStringLiteral("127.0.0.2"));
    QTest::newRow("IPv4 fails, then IPv6")
        << QHostAddress(QStringLiteral("127.0.0.2")) << QHostAddress(QHostAddress::LocalHostIPv6);
}

// An "Address in use" for one server must not stick: the next Connect, to a server of the other
// family and on a free port, opens.
void TestUdpEndpoint::failedBindLeavesNothingBehind()
{
    QFETCH(QHostAddress, failing);
    QFETCH(QHostAddress, working);
    const QHostAddress failingLocal
        = failing.protocol() == QAbstractSocket::IPv6Protocol ? failing : kProgramAddress;
    QUdpSocket taken;
    QVERIFY(taken.bind(failingLocal, 0, QAbstractSocket::DontShareAddress));
    QUdpSocket free;
    QVERIFY(free.bind(working, 0, QAbstractSocket::DontShareAddress));
    const qint32 freePort = free.localPort();
    free.close();

    UdpEndpoint endpoint;
    QSignalSpy errors(&endpoint, &UdpEndpoint::Error);
    QVERIFY(errors.isValid());
    openEndpoint(endpoint, failing.toString(), taken.localPort());
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(
        errors.at(0).at(0).value<UdpEndpoint::ErrorCode>(), UdpEndpoint::ErrorCode::AddressInUse);
    endpoint.Close();

    openEndpoint(endpoint, working.toString(), freePort);
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    QTest::qWait(50);
    QCOMPARE(errors.count(), 1);
}

void TestUdpEndpoint::bindsOnlyTheAddressAskedFor_data()
{
    QTest::addColumn<QHostAddress>("bindAddress");
    QTest::addColumn<bool>("opens");
    QTest::newRow("the address that routes to the server") << kProgramAddress << true;
    QTest::newRow("another address of this machine")
        << QHostAddress(QStringLiteral("127.0.0.5")) << true;
    QTest::newRow("an IPv6 address for an IPv4 server")
        << QHostAddress(QHostAddress::LocalHostIPv6) << false;
}

// With a bind address the port is held there alone, so a server on another address of this
// machine can bind the same number after the endpoint; its datagrams still arrive.
void TestUdpEndpoint::bindsOnlyTheAddressAskedFor()
{
    QFETCH(QHostAddress, bindAddress);
    QFETCH(bool, opens);
    const quint16 port = portFreeEverywhere();
    QVERIFY(port != 0);
    UdpEndpoint endpoint;
    QSignalSpy errors(&endpoint, &UdpEndpoint::Error);
    QVERIFY(errors.isValid());
    endpoint.setBindAddress(bindAddress);
    openEndpoint(endpoint, kServerAddress.toString(), port);
    if (!opens) {
        QVERIFY(errors.wait(2000));
        QCOMPARE(errors.at(0).at(0).value<UdpEndpoint::ErrorCode>(),
            UdpEndpoint::ErrorCode::AddressNotAvailable);
        QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Closed);
        return;
    }
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    QCOMPARE(endpoint.localAddress(), bindAddress);

    QUdpSocket server;
    QVERIFY(server.bind(kServerAddress, port, QAbstractSocket::DontShareAddress));
    QVERIFY(endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    QVERIFY(server.waitForReadyRead(2000));
    const QNetworkDatagram heartbeat = server.receiveDatagram();
    QCOMPARE(heartbeat.senderAddress(), bindAddress);
    QSignalSpy arrivals(&endpoint, &UdpEndpoint::DataArrival);
    server.writeDatagram("frames", heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
    QVERIFY(arrivals.wait(2000));
    QCOMPARE(errors.count(), 0);
}

void TestUdpEndpoint::bindsEveryAddressWhenThePortIsFree_data()
{
    QTest::addColumn<bool>("serverHoldsPort");
    QTest::addColumn<QHostAddress>("sentTo");
    QTest::addColumn<QHostAddress>("bound");
    QTest::newRow("port free: every address") << false << QHostAddress(QStringLiteral("127.0.0.5"))
                                              << QHostAddress(QHostAddress::AnyIPv4);
    QTest::newRow("port held on the server's address: routed address")
        << true << kProgramAddress << kProgramAddress;
}

// Either way the port stays the endpoint's own: a second endpoint gets "Address in use".
void TestUdpEndpoint::bindsEveryAddressWhenThePortIsFree()
{
    QFETCH(bool, serverHoldsPort);
    QFETCH(QHostAddress, sentTo);
    QFETCH(QHostAddress, bound);
    std::unique_ptr<QUdpSocket> server;
    quint16 port = 0;
    if (serverHoldsPort) {
        server = Loopback::serverSocket();
        QVERIFY(server);
        port = server->localPort();
    } else {
        port = portFreeEverywhere();
        QVERIFY(port != 0);
        server = std::make_unique<QUdpSocket>();
        QVERIFY(server->bind(kServerAddress, 0, QAbstractSocket::DontShareAddress));
    }

    UdpEndpoint endpoint;
    openEndpoint(endpoint, kServerAddress.toString(), port);
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    QCOMPARE(endpoint.localAddress(), bound);
    QSignalSpy arrivals(&endpoint, &UdpEndpoint::DataArrival);
    QVERIFY(arrivals.isValid());
    const QByteArray frame = FrameDatagram(2, 1, 1, 255, "ab");
    QCOMPARE(server->writeDatagram(frame, sentTo, port), qint64(frame.size()));
    QTRY_COMPARE(arrivals.count(), 1);

    UdpEndpoint second;
    QSignalSpy errors(&second, &UdpEndpoint::Error);
    QVERIFY(errors.isValid());
    openEndpoint(second, kServerAddress.toString(), port);
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(
        errors.at(0).at(0).value<UdpEndpoint::ErrorCode>(), UdpEndpoint::ErrorCode::AddressInUse);
    QCOMPARE(second.State(), UdpEndpoint::StateCode::Closed);

    // The first endpoint keeps the stream.
    QCOMPARE(server->writeDatagram(frame, sentTo, port), qint64(frame.size()));
    QTRY_COMPARE(arrivals.count(), 2);
}

void TestUdpEndpoint::dropsItsOwnDatagrams_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QHostAddress>("serverAddress");
    // A server typed as this machine's own address, or one whose port number is free here, so
    // that the endpoint holds the very port its heartbeats go to.
    QTest::newRow("localhost") << QStringLiteral("localhost") << kProgramAddress;
    QTest::newRow("127.1") << QStringLiteral("127.1") << kProgramAddress;
    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << kProgramAddress;
    QTest::newRow("another address, port free") << QStringLiteral("127.0.0.2") << kServerAddress;
}

// The endpoint's own heartbeats come back to it; they are never taken for the server's.
void TestUdpEndpoint::dropsItsOwnDatagrams()
{
    QFETCH(QString, host);
    QFETCH(QHostAddress, serverAddress);
    const quint16 port = portFreeEverywhere();
    QVERIFY(port != 0);
    // The server's own socket, on another port of its address.
    QUdpSocket server;
    QVERIFY(server.bind(serverAddress, 0, QAbstractSocket::DontShareAddress));

    // The server's filter would take a heartbeat to this machine's address for the server's;
    // declared first, so that it outlives the endpoint that asks it.
    ServerSenders senders;
    UdpEndpoint endpoint;
    endpoint.setSenderFilter(&senders);
    openEndpoint(endpoint, host, port);
    QTRY_COMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    QList<QByteArray> received;
    connect(
        &endpoint, &UdpEndpoint::DataArrival, this, [&] { received.append(endpoint.GetData()); });
    QVERIFY(endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    QVERIFY(endpoint.SendData(bytesOf(kHeartbeatDatagram)));
    // Sent after the heartbeats, so handled after them.
    const QByteArray frame = FrameDatagram(2, 1, 1, 255, "ab");
    QCOMPARE(server.writeDatagram(frame, serverAddress, port), qint64(frame.size()));
    QTRY_VERIFY(!received.isEmpty());
    QTest::qWait(50);
    QCOMPARE(received, QList<QByteArray>{frame});
    QCOMPARE(senders.foreignDatagrams(), 0);
}

#ifndef Q_OS_WIN
void TestUdpEndpoint::aTakerReadsOnItsOwnThread_data()
{
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QList<QByteArray>>("expected");
    const QList<QByteArray> declining{"T1", "T2", "D3", "T4", "T5"};
    // A declined datagram is delivered as usual, and the reading goes back to the taker's thread
    // at the next datagram only when the taker wants it.
    QTest::newRow("taken again after a decline")
        << true << declining
        << QList<QByteArray>{
               "taken T1", "taken T2", "declined D3", "delivered D3", "taken T4", "taken T5"};
    QTest::newRow("the event loop's after a decline")
        << false << declining
        << QList<QByteArray>{"taken T1", "taken T2", "declined D3", "delivered D3", "delivered T4",
               "delivered T5"};
    // Taken in part: the rest is delivered with the taker's mark, and the reading stays.
    QTest::newRow("taken in part")
        << false << QList<QByteArray>{"T1", "P2", "T3"}
        << QList<QByteArray>{"taken T1", "partly P2", "delivered P2 marked 7", "taken T3"};
}

void TestUdpEndpoint::aTakerReadsOnItsOwnThread()
{
    QFETCH(bool, wanted);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QList<QByteArray>, expected);
    const quint16 port = portFreeEverywhere();
    QVERIFY(port != 0);
    QUdpSocket server;
    QVERIFY(server.bind(kServerAddress, 0, QAbstractSocket::DontShareAddress));
    TakerLog taker;
    taker.wanted = wanted;
    UdpEndpoint endpoint;
    endpoint.setDirectTaker(&taker);
    openEndpoint(endpoint, kServerAddress.toString(), port);
    QTRY_COMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    connect(&endpoint, &UdpEndpoint::DataArrival, this,
        [&] { taker.delivered(endpoint.GetData(), endpoint.handedOverMark()); });
    // One at a time, each once the one before has had its effect, so the order is the test's.
    qsizetype seen = 0;
    for (const QByteArray &datagram : sent) {
        QCOMPARE(server.writeDatagram(datagram, kServerAddress, port), qint64(datagram.size()));
        const qsizetype effects = datagram.startsWith("T") ? 1 : 2;
        QTRY_COMPARE(taker.log().size(), seen + effects);
        seen += effects;
    }
    QTest::qWait(50);
    QCOMPARE(taker.log(), expected);
    QVERIFY(!taker.offeredOnMainThread);
    QCOMPARE(endpoint.directDatagrams(),
        std::count_if(expected.begin(), expected.end(),
            [](const QByteArray &entry) { return entry.startsWith("taken "); }));
    // Closed with the reader running: it stops before the socket goes, and nothing more comes.
    endpoint.Close();
    QCOMPARE(server.writeDatagram("T6", kServerAddress, port), qint64(2));
    QTest::qWait(50);
    QCOMPARE(taker.log(), expected);
}
#endif

QTEST_GUILESS_MAIN(TestUdpEndpoint)
#include "tst_udpendpoint.moc"
