/*
 * Writes each universe's channels as one packet of three nested layers behind a 126-byte header.
 * Data and end-of-stream packets take the same path through packets() and packet(), so they share
 * the sequence counters. frame() keeps a copy of its bytes for termination() to send again; before
 * the first frame there is nothing to end and the result is empty.
 */
#include "lednet/e131packets.h"

#include "lednet/packetwriter.h"
#include "lednet/universeslice.h"

namespace {

// The two zeros written out and the literal's own closing zero bring the id to 12 bytes.
constexpr char kAcnId[] = "ASC-E1.17\0\0";
constexpr quint16 kPreambleSize = 0x0010;
constexpr quint16 kFlags = 0x7000;
constexpr quint32 kRootData = 0x00000004;
constexpr quint32 kFramingData = 0x00000002;
constexpr quint8 kSetProperty = 0x02;
constexpr quint8 kAddressAndDataType = 0xA1;
constexpr quint8 kStreamTerminated = 0x40;
// Where each layer's flags and length start; each counts from there to the end.
constexpr qsizetype kRootLength = 16;
constexpr qsizetype kFramingLength = 38;
constexpr qsizetype kDmpLength = 115;

// At most 63 bytes of UTF-8, cut before a character rather than through it.
QByteArray nameField(const QString &name)
{
    QByteArray utf8 = name.toUtf8();
    qsizetype size = qMin<qsizetype>(utf8.size(), E131Packets::kNameSize - 1);
    // A byte of the form 10xxxxxx continues a character. While the first byte to be dropped is
    // one, the cut lies inside a character and moves back: with a three-byte character at 62 to
    // 64, size goes from 63 to 62.
    while (size > 0 && size < utf8.size() && (quint8(utf8[size]) & 0xC0) == 0x80)
        --size;
    utf8.truncate(size);
    utf8.append(E131Packets::kNameSize - size, '\0');
    return utf8;
}

} // namespace

E131Packets::E131Packets(const E131Source &source, int first, int channels)
    : cid(source.cid.toRfc4122())
    , name(nameField(source.name))
    , priority(quint8(qBound(0, source.priority, kHighestPriority)))
    , firstUniverse(first)
    , channelsPerUniverse(channels)
{ }

QList<NetPacket> E131Packets::frame(QByteArrayView leds)
{
    lastFrame = leds.toByteArray();
    return packets(leds, 0);
}

QList<NetPacket> E131Packets::termination()
{
    QList<NetPacket> rounds;
    // Each round is built anew rather than copied, so its packets carry fresh sequence numbers.
    for (int round = 0; round < kTerminationRounds; ++round)
        rounds.append(packets(lastFrame, kStreamTerminated));
    return rounds;
}

QList<NetPacket> E131Packets::packets(QByteArrayView leds, quint8 options)
{
    QList<NetPacket> out;
    const QList<UniverseSlice> slices
        = UniverseSlice::split(leds.size(), firstUniverse, kLastUniverse, channelsPerUniverse);
    out.reserve(slices.size());
    for (const UniverseSlice &slice : slices)
        out.append({slice.universe,
            packet(leds.sliced(slice.offset, slice.length), slice.universe, options)});
    return out;
}

QByteArray E131Packets::packet(QByteArrayView channels, int universe, quint8 options)
{
    const qsizetype size = kHeaderSize + channels.size();
    PacketWriter packet(size);
    // Root layer.
    packet.put16(kPreambleSize);
    packet.put16(0);
    packet.putBytes(QByteArrayView(kAcnId, sizeof kAcnId));
    // The flags take the top four bits and the length the lower twelve: 510 channels make size
    // 636, the length 620 is 0x26C, and the word is 0x726C.
    packet.put16(quint16(kFlags | (size - kRootLength)));
    packet.put32(kRootData);
    packet.putBytes(cid);
    // Framing layer.
    packet.put16(quint16(kFlags | (size - kFramingLength)));
    packet.put32(kFramingData);
    packet.putBytes(name);
    packet.put8(priority);
    packet.put16(0);
    // A universe's first packet carries 0, and the 8-bit counter wraps from 255 back to 0.
    packet.put8(sequences[universe]++);
    packet.put8(options);
    packet.put16(quint16(universe));
    // Device management layer: the channels after the start code.
    packet.put16(quint16(kFlags | (size - kDmpLength)));
    packet.put8(kSetProperty);
    packet.put8(kAddressAndDataType);
    packet.put16(0);
    packet.put16(1);
    // The count includes the start code written next, so 510 channels are announced as 511.
    packet.put16(quint16(1 + channels.size()));
    packet.put8(0);
    packet.putBytes(channels);
    return packet.take();
}
