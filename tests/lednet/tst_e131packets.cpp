/*
 * Checks the bytes that E131Packets puts on the wire by reading them back with a separate reader,
 * so a wrong offset or byte order in the encoder shows up as a wrong field. Each test builds its
 * own encoder from source(), passes LED bytes through frame() and compares the E131Packet that
 * readE131() makes of each packet. Sequence numbers go on from call to call within one encoder, so
 * the wrapping and termination tests depend on the order of their frame() calls.
 */
#include "lednet/e131packets.h"
#include "tests/support/ledbytes.h"

#include <QTest>

namespace {

// An E1.31 data packet read layer by layer as its description lays it out, big-endian.
struct E131Packet
{
    // Root layer.
    quint16 preambleSize = 0;
    quint16 postambleSize = 0;
    QByteArray identifier;
    quint16 rootFlagsLength = 0;
    quint32 rootVector = 0;
    QByteArray cid;
    // Framing layer.
    quint16 framingFlagsLength = 0;
    quint32 framingVector = 0;
    QByteArray sourceName;
    quint8 priority = 0;
    quint16 syncAddress = 0;
    quint8 sequence = 0;
    quint8 options = 0;
    quint16 universe = 0;
    // DMP layer.
    quint16 dmpFlagsLength = 0;
    quint8 dmpVector = 0;
    quint8 addressType = 0;
    quint16 firstAddress = 0;
    quint16 increment = 0;
    quint16 valueCount = 0;
    quint8 startCode = 0;
    QByteArray channels;
};

// Gives nullopt only for fewer than the 126 bytes that come before the channels; a wrong vector or
// identifier comes through for the test to compare.
std::optional<E131Packet> readE131(const QByteArray &bytes)
{
    if (bytes.size() < 126)
        return std::nullopt;
    // The cast to quint8 comes before any widening: where char is signed, a byte such as 0xa1
    // would otherwise spread its sign over the higher bits.
    const auto u8 = [&](int i) { return quint8(bytes[i]); };
    const auto u16 = [&](int i) { return quint16(u8(i) << 8 | u8(i + 1)); };
    // The high half becomes quint32 before the shift, as 0x8000 or more moved up 16 bits does not
    // fit a signed 32-bit int.
    const auto u32 = [&](int i) { return quint32(u16(i)) << 16 | u16(i + 2); };
    E131Packet p;
    p.preambleSize = u16(0);
    p.postambleSize = u16(2);
    p.identifier = bytes.mid(4, 12);
    p.rootFlagsLength = u16(16);
    p.rootVector = u32(18);
    p.cid = bytes.mid(22, 16);
    p.framingFlagsLength = u16(38);
    p.framingVector = u32(40);
    p.sourceName = bytes.mid(44, 64);
    p.priority = u8(108);
    p.syncAddress = u16(109);
    p.sequence = u8(111);
    p.options = u8(112);
    p.universe = u16(113);
    p.dmpFlagsLength = u16(115);
    p.dmpVector = u8(117);
    p.addressType = u8(118);
    p.firstAddress = u16(119);
    p.increment = u16(121);
    p.valueCount = u16(123);
    p.startCode = u8(125);
    // Takes all that follows the start code, whatever valueCount says, which lets frameSplit()
    // hold the two lengths against each other.
    p.channels = bytes.mid(126);
    return p;
}

const QUuid kCid(QStringLiteral("{6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}"));

E131Source source(const QString &name = QStringLiteral("Vexilo relay"), int priority = 100)
{
    return {kCid, name, priority};
}

} // namespace

class TestE131Packets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fields();
    void sourceName_data();
    void sourceName();
    void frameSplit_data();
    void frameSplit();
    void sequencePerUniverseWraps();
    void terminationAfterTheLastFrame();
};

void TestE131Packets::fields()
{
    // Universe 300 is 0x012c, so both bytes must be written and in the right order; the name and
    // the priority differ from the defaults of source().
    E131Packets e131(source(QStringLiteral("Panel A"), 150), 300, 510);
    const QList<NetPacket> sent = e131.frame(QByteArray::fromHex("0a141e"));
    QCOMPARE(sent.size(), 1);
    // 126 bytes and 3 channels. QCOMPARE leaves the test when it fails, so the reader's result can
    // be dereferenced unchecked below.
    QCOMPARE(sent[0].bytes.size(), 129);
    const E131Packet p = *readE131(sent[0].bytes);
    QCOMPARE(p.preambleSize, 0x0010);
    QCOMPARE(p.postambleSize, 0x0000);
    // The length is given because the literal holds zeros: nine characters and three zeros make
    // 12, where a plain char pointer would end at the ninth.
    QCOMPARE(p.identifier, QByteArray("ASC-E1.17\0\0\0", 12));
    // Each layer's length counts from its own flags to the end: 129 - 16, - 38, - 115.
    QCOMPARE(p.rootFlagsLength, 0x7000 | 113);
    QCOMPARE(p.rootVector, 0x00000004u);
    QCOMPARE(p.cid.toHex(), QByteArray("6f1e2d3c4b5a49788695a4b3c2d1e0f9"));
    QCOMPARE(p.framingFlagsLength, 0x7000 | 91);
    QCOMPARE(p.framingVector, 0x00000002u);
    QCOMPARE(p.sourceName, QByteArray("Panel A").leftJustified(64, '\0'));
    QCOMPARE(p.priority, 150);
    QCOMPARE(p.syncAddress, 0);
    QCOMPARE(p.sequence, 0);
    QCOMPARE(p.options, 0);
    QCOMPARE(p.universe, 300);
    QCOMPARE(sent[0].universe, 300);
    QCOMPARE(p.dmpFlagsLength, 0x7000 | 14);
    QCOMPARE(p.dmpVector, 0x02);
    QCOMPARE(p.addressType, 0xa1);
    QCOMPARE(p.firstAddress, 0);
    QCOMPARE(p.increment, 1);
    // The start code counts as a value: 1 + 3 channels.
    QCOMPARE(p.valueCount, 4);
    QCOMPARE(p.startCode, 0);
    QCOMPARE(p.channels.toHex(' '), QByteArray("0a 14 1e"));
}

void TestE131Packets::sourceName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("default") << QStringLiteral("Vexilo relay") << QByteArray("Vexilo relay");
    QTest::newRow("UTF-8") << QStringLiteral("Bühne ✓") << QByteArray("B\xc3\xbchne \xe2\x9c\x93");
    // 63 bytes at most, so the field always ends in a zero.
    QTest::newRow("64 letters") << QString(64, u'x') << QByteArray(63, 'x');
    // 62 letters and a two-byte letter would need 64: the letter goes whole.
    QTest::newRow("cut before a letter")
        << QString(QString(62, u'x') + u'ü') << QByteArray(62, 'x');
}

void TestE131Packets::sourceName()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, field);
    E131Packets e131(source(name), 1, 510);
    const E131Packet p = *readE131(e131.frame(ledBytes(1)).constFirst().bytes);
    QCOMPARE(p.sourceName, field.leftJustified(64, '\0'));
}

void TestE131Packets::frameSplit_data()
{
    QTest::addColumn<int>("leds");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("universes");
    QTest::addColumn<int>("lastLength");
    // 4096 LEDs are 12288 bytes: 24 universes of 510 take 12240, and the 25th gets the 48 left
    // over.
    QTest::newRow("64x64 in 510") << 64 * 64 << 1 << 510 << 25 << 48;
    // 12288 / 512 is exactly 24, so the last packet is full and no empty one may follow it.
    QTest::newRow("64x64 in 512") << 64 * 64 << 1 << 512 << 24 << 512;
    QTest::newRow("two universes from 9") << 340 << 9 << 510 << 2 << 510;
    // Only 63998 and 63999 remain in the universe range, so 1020 bytes go out and the rest of the
    // frame is dropped.
    QTest::newRow("cut at the last universe") << 64 * 64 << 63998 << 510 << 2 << 510;
}

void TestE131Packets::frameSplit()
{
    QFETCH(int, leds);
    QFETCH(int, first);
    QFETCH(int, channels);
    QFETCH(int, universes);
    QFETCH(int, lastLength);
    const QByteArray frame = ledBytes(leds);
    E131Packets e131(source(), first, channels);
    const QList<NetPacket> sent = e131.frame(frame);
    QCOMPARE(sent.size(), universes);
    QByteArray joined;
    for (int i = 0; i < sent.size(); ++i) {
        const std::optional<E131Packet> p = readE131(sent[i].bytes);
        QVERIFY(p);
        QCOMPARE(p->universe, first + i);
        QCOMPARE(p->sequence, 0);
        QCOMPARE(p->options, 0);
        const int length = i == sent.size() - 1 ? lastLength : channels;
        QCOMPARE(p->channels.size(), length);
        QCOMPARE(p->valueCount, 1 + length);
        QCOMPARE(p->rootFlagsLength, 0x7000 | (126 + length - 16));
        joined += p->channels;
    }
    QCOMPARE(joined, frame.first(joined.size()));
}

void TestE131Packets::sequencePerUniverseWraps()
{
    E131Packets e131(source(), 1, 510);
    // One LED reaches only universe 1, which puts that universe one sequence number ahead of
    // universe 2 in the loop below.
    e131.frame(ledBytes(1));
    QList<int> first;
    QList<int> second;
    // 171 LEDs are 513 bytes, 3 more than universe 1 takes, so each turn sends two packets. 257
    // turns carry both counters past 255: universe 1 ends on (1 + 256) mod 256 = 1, universe 2 on
    // 0.
    for (int i = 0; i < 257; ++i) {
        const QList<NetPacket> sent = e131.frame(ledBytes(171));
        first.append(readE131(sent[0].bytes)->sequence);
        second.append(readE131(sent[1].bytes)->sequence);
    }
    QCOMPARE(first.first(2), (QList<int>{1, 2}));
    QCOMPARE(second.first(2), (QList<int>{0, 1}));
    QCOMPARE(first.mid(253, 4), (QList<int>{254, 255, 0, 1}));
    QCOMPARE(second.mid(254, 3), (QList<int>{254, 255, 0}));
}

void TestE131Packets::terminationAfterTheLastFrame()
{
    E131Packets e131(source(), 5, 510);
    const QByteArray black(171 * 3, '\0');
    e131.frame(ledBytes(171));
    e131.frame(black);
    // The two frames have used sequences 0 and 1 in both universes, so the ending starts at 2.
    const QList<NetPacket> end = e131.termination();
    // Three for each universe of the last frame, each with the stream-terminated bit, the
    // sequence going on from the frames.
    QCOMPARE(end.size(), 6);
    QList<int> universes;
    QList<int> sequences;
    for (const NetPacket &packet : end) {
        const E131Packet p = *readE131(packet.bytes);
        QCOMPARE(p.options, 0x40);
        universes.append(p.universe);
        sequences.append(p.sequence);
        QCOMPARE(p.channels, QByteArray(p.universe == 5 ? 510 : 3, '\0'));
    }
    QCOMPARE(universes, (QList<int>{5, 6, 5, 6, 5, 6}));
    QCOMPARE(sequences, (QList<int>{2, 2, 3, 3, 4, 4}));
}

QTEST_GUILESS_MAIN(TestE131Packets)
#include "tst_e131packets.moc"
