/*
 * Checks which datagrams a UdpEndpoint delivers when a ServerSenders object is its sender filter.
 * The filter must be set before the endpoint opens and must outlive it. Real sockets on loopback
 * addresses play the server and the strangers, and DataArrival collects what gets through. A
 * datagram that is refused shows up in foreignDatagrams() instead, so the tests can wait for
 * either result. The second test runs small scripts of datagrams and reconnections to follow how
 * another address of the server is latched and forgotten.
 */
#include "net/udpendpoint.h"
#include "protocol/frameheader.h"
#include "subscription/serversenders.h"
#include "tests/support/loopback.h"
#include "tests/support/multihomedserver.h"
#include "tests/support/openendpoint.h"

#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

const QHostAddress kProgramAddress = Loopback::programAddress();
const QHostAddress kServerAddress = Loopback::serverAddress();
const QHostAddress kStrangerAddress = Loopback::strangerAddress();

} // namespace

class TestServerSenders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deliversOnlyTheServersDatagrams_data();
    void deliversOnlyTheServersDatagrams();
    void latchesTheServersSecondAddress_data();
    void latchesTheServersSecondAddress();
};

void TestServerSenders::deliversOnlyTheServersDatagrams_data()
{
    QTest::addColumn<QHostAddress>("sender");
    QTest::addColumn<bool>("fromListeningPort");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("delivered");

    const QByteArray frame = QByteArray::fromHex("2354266600010002000100ff0a0b");
    QTest::newRow("server, listening port") << kServerAddress << true << frame << true;
    QTest::newRow("server, another port") << kServerAddress << false << frame << true;
    // UDP allows a datagram without content; it must still be announced, with a bytesTotal of 0.
    QTest::newRow("server, empty datagram") << kServerAddress << true << QByteArray() << true;
    QTest::newRow("server, large datagram")
        << kServerAddress << true << QByteArray(60000, 'x') << true;
    // The port flag has to be false here: with true the test sends from the server's own socket
    // and the sender column goes unused.
    QTest::newRow("another address") << kStrangerAddress << false << frame << false;
}

void TestServerSenders::deliversOnlyTheServersDatagrams()
{
    QFETCH(QHostAddress, sender);
    QFETCH(bool, fromListeningPort);
    QFETCH(QByteArray, datagram);
    QFETCH(bool, delivered);

    std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    // Declared first, so that it outlives the endpoint that asks it.
    ServerSenders senders;
    UdpEndpoint endpoint;
    endpoint.setSenderFilter(&senders);
    openEndpoint(endpoint, kServerAddress.toString(), server->localPort());
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);

    QList<QByteArray> received;
    // A check that fails in here marks the test as failed but leaves only the lambda, before the
    // datagram is appended.
    connect(&endpoint, &UdpEndpoint::DataArrival, this, [&](qint32 bytesTotal) {
        const QByteArray data = endpoint.GetData();
        QCOMPARE(bytesTotal, qint32(data.size()));
        // Taken once: nothing of it is left for a second read.
        QVERIFY(endpoint.GetData().isEmpty());
        received.append(data);
    });

    QUdpSocket other;
    QUdpSocket &from = fromListeningPort ? *server : other;
    if (!fromListeningPort)
        QVERIFY(other.bind(sender, 0, QAbstractSocket::DontShareAddress));
    // For the empty datagram the expected result is 0, which differs from the -1 of a failed send.
    QCOMPARE(from.writeDatagram(datagram, endpoint.localAddress(), quint16(endpoint.LocalPort())),
        qint64(datagram.size()));
    // A datagram from the server after it shows that the one before was handled, whichever way.
    const QByteArray marker("marker");
    server->writeDatagram(marker, endpoint.localAddress(), quint16(endpoint.LocalPort()));
    QTRY_VERIFY(!received.isEmpty() && received.last() == marker);

    // The marker is always among them: 2 means the datagram and the marker, 1 the marker alone.
    QCOMPARE(received.size(), delivered ? 2 : 1);
    if (delivered)
        QCOMPARE(received.first(), datagram);
    QCOMPARE(senders.foreignDatagrams(), delivered ? 0 : 1);
    // A refused datagram must not be left for GetData to hand out later either.
    QVERIFY(endpoint.GetData().isEmpty());
}

void TestServerSenders::latchesTheServersSecondAddress_data()
{
    // Each step is a datagram, "<host><port><kind>": sent from 127.0.0.<host>, from the server's
    // port number (P) or another port (Q), a frame (f) or other bytes (d); or "off" (Close, then
    // Connect), "on" (Connect alone) or "no latch" (latching switched off, for the next Connect).
    // The expected text has a + or - for each datagram: delivered or dropped. The server is typed
    // as 127.0.0.2.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");
    // Once latched, the address may send from any port and need not send frames.
    QTest::newRow("frame from another address latches it")
        << QStringList{"3Pf", "3Pd", "3Qf"} << QStringLiteral("+++");
    QTest::newRow("a stranger after the latch")
        << QStringList{"3Pf", "4Pf", "4Pd"} << QStringLiteral("+--");
    QTest::newRow("the typed address after the latch")
        << QStringList{"3Pf", "2Pf", "2Qd"} << QStringLiteral("+++");
    QTest::newRow("first frame from another port latches nothing")
        << QStringList{"3Qf", "4Pf", "3Pf"} << QStringLiteral("-+-");
    QTest::newRow("first datagram no frame latches nothing")
        << QStringList{"3Pd", "2Pf", "3Pf"} << QStringLiteral("-+-");
    // Any datagram from the typed address is enough for that, even one that is no frame and comes
    // from another port.
    QTest::newRow("the typed address first: nothing latched")
        << QStringList{"2Qd", "3Pf"} << QStringLiteral("+-");
    QTest::newRow("latch forgotten at Close")
        << QStringList{"3Pf", "off", "2Pf", "3Pf"} << QStringLiteral("++-");
    QTest::newRow("latch forgotten at Connect")
        << QStringList{"3Pf", "on", "4Pf", "3Pf"} << QStringLiteral("++-");
    QTest::newRow("latching off: the typed address alone")
        << QStringList{"no latch", "on", "3Pf", "2Pf", "3Pf"} << QStringLiteral("-+-");
    QTest::newRow("latching off from the next Connect")
        << QStringList{"no latch", "3Pf", "on", "4Pf"} << QStringLiteral("+-");
}

void TestServerSenders::latchesTheServersSecondAddress()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    MultiHomedServer host;
    QVERIFY(host.isValid());
    // Declared first, so that it outlives the endpoint that asks it.
    ServerSenders senders;
    UdpEndpoint endpoint;
    endpoint.setSenderFilter(&senders);
    openEndpoint(endpoint, host.address(2).toString(), host.port());
    QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
    QList<QByteArray> received;
    connect(
        &endpoint, &UdpEndpoint::DataArrival, this, [&] { received.append(endpoint.GetData()); });

    QString outcome;
    QList<QByteArray> delivered;
    for (const QString &step : steps) {
        if (step == QStringLiteral("no latch")) {
            senders.setLatching(false);
            continue;
        }
        if (step == QStringLiteral("off") || step == QStringLiteral("on")) {
            if (step == QStringLiteral("off"))
                endpoint.Close();
            endpoint.Connect();
            QCOMPARE(endpoint.State(), UdpEndpoint::StateCode::Open);
            continue;
        }
        // The outcome grows by one character per datagram, so its length numbers them. With that
        // number in the content no two are equal, and the comparison with the last one received
        // cannot match an earlier step.
        const int index = int(outcome.size());
        const QByteArray datagram = step.at(2) == u'f'
            ? FrameDatagram(2, 1, 1, 255, QByteArray(2, char(index)))
            : QByteArray("data") + char(index);
        // Each datagram is either received or counted as foreign, so the sum rises by one
        // whichever way it goes. It is read again for each datagram, after any Connect before it.
        const qint64 handledBefore = received.size() + senders.foreignDatagrams();
        QUdpSocket &from = host.socket(step.at(0).digitValue(), step.at(1) == u'P');
        QCOMPARE(
            from.writeDatagram(datagram, kProgramAddress, host.port()), qint64(datagram.size()));
        // Waiting here keeps the steps apart: a datagram still under way at the next Close or
        // Connect would be judged under the wrong state.
        QTRY_COMPARE(received.size() + senders.foreignDatagrams(), handledBefore + 1);
        const bool arrived = !received.isEmpty() && received.last() == datagram;
        outcome += arrived ? u'+' : u'-';
        if (arrived)
            delivered.append(datagram);
    }
    QCOMPARE(outcome, expected);
    // Also catches a datagram delivered twice or late, which the signs alone could miss.
    QCOMPARE(received, delivered);
}

QTEST_GUILESS_MAIN(TestServerSenders)
#include "tst_serversenders.moc"
