/*
 * Checks how frames of LED bytes are cut into DDP packets of at most 1440 data bytes. Frames go
 * through a DdpPackets object, and most results are decoded by readDdp and compared field by
 * field, or joined again and compared with the input. The object numbers whole frames, not
 * packets, and keeps its count between calls, so each test that expects sequence 1 begins with a
 * new object.
 */
#include "lednet/ddppackets.h"
#include "tests/support/ledbytes.h"

#include <QTest>

namespace {

// A DDP packet read as its description lays it out: flags, sequence, data type, destination,
// a 32-bit offset and a 16-bit length, all big-endian, then the data.
struct DdpPacket
{
    quint8 flags = 0;
    quint8 sequence = 0;
    quint8 dataType = 0;
    quint8 destination = 0;
    quint32 offset = 0;
    quint16 length = 0;
    QByteArray data;
};

// The header takes 10 bytes, and shorter input gives no packet. As the data is cut by position and
// not by the length field, a wrong length shows up in the comparison.
std::optional<DdpPacket> readDdp(const QByteArray &bytes)
{
    if (bytes.size() < 10)
        return std::nullopt;
    // Widening to quint32 keeps the shift by 24 unsigned; a smaller type would be promoted to int,
    // where a high top byte reaches the sign bit.
    const auto byte = [&](int i) { return quint32(quint8(bytes[i])); };
    DdpPacket packet;
    packet.flags = quint8(byte(0));
    packet.sequence = quint8(byte(1));
    packet.dataType = quint8(byte(2));
    packet.destination = quint8(byte(3));
    packet.offset = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    packet.length = quint16(byte(8) << 8 | byte(9));
    packet.data = bytes.mid(10);
    return packet;
}

} // namespace

class TestDdpPackets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneLed();
    void frameSplit_data();
    void frameSplit();
    void sequenceWraps();
    void emptyFrameSendsNothing();
};

void TestDdpPackets::oneLed()
{
    DdpPackets ddp;
    const QList<NetPacket> packets = ddp.frame(QByteArray::fromHex("0a141e"));
    QCOMPARE(packets.size(), 1);
    // Version 1 and push, sequence 1, RGB 8 bits, display 1, offset 0, 3 bytes.
    QCOMPARE(packets[0].bytes.toHex(' '), QByteArray("41 01 0b 01 00 00 00 00 00 03 0a 14 1e"));
}

void TestDdpPackets::frameSplit_data()
{
    QTest::addColumn<int>("leds");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("lastLength");
    QTest::newRow("480 LEDs fill one packet") << 480 << 1 << 1440;
    // 1443 bytes leave 3 for the second packet, and unlike Art-Net an odd length is not padded.
    QTest::newRow("481 LEDs spill one into a second") << 481 << 2 << 3;
    // 12288 bytes are 8 packets of 1440, which is 11520, and a ninth of 768.
    QTest::newRow("64x64") << 64 * 64 << 9 << 768;
}

void TestDdpPackets::frameSplit()
{
    QFETCH(int, leds);
    QFETCH(int, packets);
    QFETCH(int, lastLength);
    const QByteArray frame = ledBytes(leds);
    DdpPackets ddp;
    const QList<NetPacket> sent = ddp.frame(frame);
    QCOMPARE(sent.size(), packets);
    QByteArray joined;
    for (int i = 0; i < sent.size(); ++i) {
        const std::optional<DdpPacket> packet = readDdp(sent[i].bytes);
        QVERIFY(packet);
        const bool last = i == sent.size() - 1;
        // The push bit, 0x01, is set on the last packet alone, marking the frame as complete.
        QCOMPARE(packet->flags, last ? 0x41 : 0x40);
        QCOMPARE(packet->sequence, 1);
        QCOMPARE(packet->dataType, 0x0b);
        QCOMPARE(packet->destination, 0x01);
        // The offset counts bytes, not LEDs or packets, so it must equal what was joined before
        // this packet: 0, then 1440, then 2880. The comparison therefore has to come before the
        // append below.
        QCOMPARE(packet->offset, quint32(joined.size()));
        QCOMPARE(packet->length, last ? lastLength : 1440);
        QCOMPARE(packet->data.size(), int(packet->length));
        joined += packet->data;
    }
    QCOMPARE(joined.size(), leds * 3);
    QCOMPARE(joined, frame);
}

void TestDdpPackets::sequenceWraps()
{
    DdpPackets ddp;
    // 500 LEDs are 1500 bytes, sent as 1440 and 60, so there are two packets whose numbers can be
    // compared.
    const QByteArray frame = ledBytes(500);
    QList<int> sequences;
    for (int i = 0; i < 17; ++i) {
        const QList<NetPacket> sent = ddp.frame(frame);
        QCOMPARE(sent.size(), 2);
        // Every packet of a frame carries the frame's number.
        QCOMPARE(readDdp(sent[1].bytes)->sequence, readDdp(sent[0].bytes)->sequence);
        sequences.append(readDdp(sent[0].bytes)->sequence);
    }
    // The number runs from 1 to 15 and returns to 1, skipping 0. Seventeen frames show the wrap
    // and one step after it.
    const QList<int> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2};
    QCOMPARE(sequences, expected);
}

void TestDdpPackets::emptyFrameSendsNothing()
{
    DdpPackets ddp;
    QVERIFY(ddp.frame(QByteArray()).isEmpty());
    // Nothing sent, nothing counted: the next frame is still the first.
    QCOMPARE(readDdp(ddp.frame(ledBytes(1)).constFirst().bytes)->sequence, 1);
}

QTEST_GUILESS_MAIN(TestDdpPackets)
#include "tst_ddppackets.moc"
