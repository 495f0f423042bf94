/*
 * Checks how frames of LED bytes are cut into Art-Net packets, one per universe, counting up from
 * a first universe. Most tests pass a frame to an ArtNetPackets object and decode the result with
 * readArtDmx, a reader written apart from the sender so that both must agree on the layout; oneLed
 * and portAddress compare raw bytes instead. The object carries sequence numbers from one frame to
 * the next, so tests that expect sequence 1 start with a new one.
 */
#include "lednet/artnetpackets.h"
#include "tests/support/ledbytes.h"

#include <QTest>

namespace {

// An ArtDmx packet read as its description lays it out: "Art-Net" and a zero, the opcode
// little-endian, the protocol version big-endian, sequence, physical, the port address
// little-endian, the length big-endian, the data.
struct ArtDmx
{
    QByteArray id;
    quint16 opcode = 0;
    quint16 version = 0;
    quint8 sequence = 0;
    quint8 physical = 0;
    quint16 portAddress = 0;
    quint16 length = 0;
    QByteArray data;
};

// The header takes 18 bytes, and anything shorter gives no packet. The data is whatever follows,
// not what the length field claims, so a test can compare the two.
std::optional<ArtDmx> readArtDmx(const QByteArray &bytes)
{
    if (bytes.size() < 18)
        return std::nullopt;
    // Plain char may be signed. Without the quint8 step a byte such as 0xff would widen to 0xffff
    // and spoil the other half when two bytes are joined.
    const auto byte = [&](int i) { return quint16(quint8(bytes[i])); };
    ArtDmx packet;
    packet.id = bytes.first(8);
    packet.opcode = quint16(byte(8) | byte(9) << 8);
    packet.version = quint16(byte(10) << 8 | byte(11));
    packet.sequence = quint8(byte(12));
    packet.physical = quint8(byte(13));
    packet.portAddress = quint16(byte(14) | byte(15) << 8);
    packet.length = quint16(byte(16) << 8 | byte(17));
    packet.data = bytes.mid(18);
    return packet;
}

} // namespace

class TestArtNetPackets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneLed();
    void portAddress_data();
    void portAddress();
    void frameSplit_data();
    void frameSplit();
    void sequencePerUniverseWrapsToOne();
    void lastUniverseEndsTheFrame();
};

void TestArtNetPackets::oneLed()
{
    ArtNetPackets artnet(0, 510);
    const QList<NetPacket> packets = artnet.frame(QByteArray::fromHex("0a141e"));
    QCOMPARE(packets.size(), 1);
    // "Art-Net", zero, OpDmx 0x5000, version 14, sequence 1, physical 0, universe 0, length 4:
    // an odd length is padded to an even one.
    QCOMPARE(packets[0].bytes.toHex(' '),
        QByteArray("41 72 74 2d 4e 65 74 00 00 50 00 0e 01 00 00 00 00 04 0a 14 1e 00"));
}

void TestArtNetPackets::portAddress_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("0") << 0 << QByteArray("00 00");
    QTest::newRow("sub-net 1 universe 2") << 0x12 << QByteArray("12 00");
    // The low byte goes first: 0x3456 is sent as 56 and then 34, where 5 is the sub-net and 6 the
    // universe.
    QTest::newRow("net 0x34 sub-net 5 universe 6") << 0x3456 << QByteArray("56 34");
    QTest::newRow("highest") << 0x7fff << QByteArray("ff 7f");
}

void TestArtNetPackets::portAddress()
{
    QFETCH(int, universe);
    QFETCH(QByteArray, bytes);
    ArtNetPackets artnet(universe, 510);
    const QList<NetPacket> packets = artnet.frame(ledBytes(2));
    QCOMPARE(packets.size(), 1);
    QCOMPARE(packets[0].universe, universe);
    QCOMPARE(packets[0].bytes.mid(14, 2).toHex(' '), bytes);
}

void TestArtNetPackets::frameSplit_data()
{
    QTest::addColumn<int>("leds");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("universes");
    QTest::addColumn<int>("lastLength");
    // 4096 LEDs are 12288 bytes: 24 universes of 510 take 12240 and leave 48 for the 25th.
    QTest::newRow("64x64 in 510") << 64 * 64 << 0 << 510 << 25 << 48;
    // 12288 is exactly 24 times 512, so the last universe is full and no empty one follows. 512 is
    // not a multiple of 3, so an LED's bytes may be split between two universes.
    QTest::newRow("64x64 in 512") << 64 * 64 << 0 << 512 << 24 << 512;
    QTest::newRow("64x64 from universe 7") << 64 * 64 << 7 << 510 << 25 << 48;
    QTest::newRow("170 LEDs fill one") << 170 << 3 << 510 << 1 << 510;
    // 513 bytes leave 3 for the second universe, padded to 4.
    QTest::newRow("171 LEDs: one in the second") << 171 << 3 << 510 << 2 << 4;
}

void TestArtNetPackets::frameSplit()
{
    QFETCH(int, leds);
    QFETCH(int, first);
    QFETCH(int, channels);
    QFETCH(int, universes);
    QFETCH(int, lastLength);
    const QByteArray frame = ledBytes(leds);
    ArtNetPackets artnet(first, channels);
    const QList<NetPacket> sent = artnet.frame(frame);
    QCOMPARE(sent.size(), universes);
    QByteArray joined;
    for (int i = 0; i < sent.size(); ++i) {
        const std::optional<ArtDmx> packet = readArtDmx(sent[i].bytes);
        QVERIFY(packet);
        // The explicit size keeps the closing zero; without it the text would end at 7 bytes and
        // never match.
        QCOMPARE(packet->id, QByteArray("Art-Net\0", 8));
        QCOMPARE(packet->opcode, 0x5000);
        QCOMPARE(packet->version, 14);
        QCOMPARE(packet->sequence, 1);
        QCOMPARE(packet->physical, 0);
        QCOMPARE(packet->portAddress, first + i);
        QCOMPARE(sent[i].universe, first + i);
        const bool last = i == sent.size() - 1;
        QCOMPARE(packet->length, last ? lastLength : channels);
        QCOMPARE(packet->data.size(), int(packet->length));
        joined += packet->data;
    }
    // The padding of an odd tail is zero and follows the frame.
    QCOMPARE(joined.first(frame.size()), frame);
    // For 171 LEDs the joined data is 510 + 4 = 514 bytes against a frame of 513, which leaves one
    // zero to check.
    QCOMPARE(joined.sliced(frame.size()), QByteArray(joined.size() - frame.size(), '\0'));
}

void TestArtNetPackets::sequencePerUniverseWrapsToOne()
{
    ArtNetPackets artnet(0, 510);
    // A first frame on universe 0 alone, then frames over universes 0 and 1: each counts its own.
    QCOMPARE(readArtDmx(artnet.frame(ledBytes(1)).constFirst().bytes)->sequence, 1);
    QList<int> first;
    QList<int> second;
    // 256 rounds take both counters past their wrap. Universe 0 is one ahead because of the first
    // frame, so it reaches 255 at index 253 and universe 1 at index 254.
    for (int i = 0; i < 256; ++i) {
        const QList<NetPacket> sent = artnet.frame(ledBytes(171));
        QCOMPARE(sent.size(), 2);
        first.append(readArtDmx(sent[0].bytes)->sequence);
        second.append(readArtDmx(sent[1].bytes)->sequence);
    }
    QCOMPARE(first.first(3), (QList<int>{2, 3, 4}));
    QCOMPARE(second.first(3), (QList<int>{1, 2, 3}));
    // 255 is followed by 1: 0 would mean "no sequence".
    QCOMPARE(first.mid(252, 4), (QList<int>{254, 255, 1, 2}));
    QCOMPARE(second.mid(253, 3), (QList<int>{254, 255, 1}));
}

// 500 LEDs are 1500 bytes and would need three universes of 510. Starting at 0x7ffe, only two are
// left up to 0x7fff, the highest 15-bit address, so the last 480 bytes are not sent and the
// address does not wrap to 0.
void TestArtNetPackets::lastUniverseEndsTheFrame()
{
    ArtNetPackets artnet(0x7ffe, 510);
    const QList<NetPacket> sent = artnet.frame(ledBytes(500));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(readArtDmx(sent[1].bytes)->portAddress, 0x7fff);
}

QTEST_GUILESS_MAIN(TestArtNetPackets)
#include "tst_artnetpackets.moc"
