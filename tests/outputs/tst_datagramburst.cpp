/*
 * Checks how a list of packets is cut into runs for one burst, and that a burst sent through a
 * connected UDP socket still arrives as separate datagrams. Rows of sizes become packets, and
 * runEnd is asked again from each end it gives until the list is used up. The sending check runs
 * over loopback and is skipped where bursts are unsupported.
 */
#include "outputs/datagramburst.h"

#include <QTest>
#include <QUdpSocket>

Q_DECLARE_METATYPE(QList<int>)

namespace {

// Packet i is filled with one letter, a for 0, b for 1, so among the first 26 even packets of
// equal size differ and a swap shows.
QList<NetPacket> packetsOf(const QList<int> &sizes)
{
    QList<NetPacket> packets;
    for (int i = 0; i < sizes.size(); ++i)
        packets.append({i, QByteArray(sizes[i], char('a' + i % 26))});
    return packets;
}

} // namespace

class TestDatagramBurst : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runs_data();
    void runs();
    void arrivesAsDatagrams();
};

void TestDatagramBurst::runs_data()
{
    QTest::addColumn<QList<int>>("sizes");
    // An end is one past its run's last packet: {100, 50, 100} makes [0, 2) and [2, 3), so the
    // last end equals the number of packets.
    QTest::addColumn<QList<int>>("ends");
    QTest::newRow("one packet") << QList<int>{10} << QList<int>{1};
    QTest::newRow("equal, a shorter last") << QList<int>{636, 636, 636, 174} << QList<int>{4};
    // A shorter packet ends its run; one longer than the run's starts a new one.
    QTest::newRow("shorter in the middle") << QList<int>{100, 50, 100} << QList<int>{2, 3};
    QTest::newRow("longer after") << QList<int>{50, 100, 100} << QList<int>{1, 3};
    QTest::newRow("64 at most") << QList<int>(70, 10) << QList<int>{64, 70};
    // 65,000 bytes at most: 44 of 1,450 make 63,800, a 45th would pass it.
    QTest::newRow("65,000 bytes at most") << QList<int>(50, 1450) << QList<int>{44, 50};
}

void TestDatagramBurst::runs()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, ends);
    const QList<NetPacket> packets = packetsOf(sizes);
    QList<int> found;
    // The end just found is the next start, so runEnd has to return more than from, or this loop
    // would not finish.
    for (qsizetype from = 0; from < packets.size(); from = found.constLast())
        found.append(int(DatagramBurst::runEnd(packets, from)));
    QCOMPARE(found, ends);
}

void TestDatagramBurst::arrivesAsDatagrams()
{
    QUdpSocket panel;
    QVERIFY(panel.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    QUdpSocket socket;
    // Connecting fixes the peer: send is given a bare descriptor and no address.
    socket.connectToHost(panel.localAddress(), panel.localPort(), QIODevice::WriteOnly);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    const QList<NetPacket> packets = packetsOf({636, 636, 636, 174});
    const DatagramBurst::Result result
        = DatagramBurst::send(socket.socketDescriptor(), packets, 0, packets.size());
    if (result.outcome == DatagramBurst::Outcome::Unsupported)
        QSKIP("this system sends datagrams one at a time");
    QCOMPARE(result.outcome, DatagramBurst::Outcome::Sent);
    QCOMPARE(result.bytes, 636 * 3 + 174);
    // Four datagrams, each a packet whole, in order.
    for (const NetPacket &packet : packets) {
        QTRY_VERIFY(panel.hasPendingDatagrams());
        QByteArray datagram(panel.pendingDatagramSize(), '\0');
        panel.readDatagram(datagram.data(), datagram.size());
        QCOMPARE(datagram, packet.bytes);
    }
    QVERIFY(!panel.hasPendingDatagrams());
}

QTEST_GUILESS_MAIN(TestDatagramBurst)
#include "tst_datagramburst.moc"
