/*
 * Splits a frame into packets whose headers give the byte offset of their data within the frame.
 * An empty frame returns early, so it neither sends a push nor uses up a sequence number.
 */
#include "lednet/ddppackets.h"

#include "lednet/packetwriter.h"

namespace {

constexpr quint8 kVersion1 = 0x40;
constexpr quint8 kPush = 0x01;
constexpr quint8 kRgb8 = 0x0B;
constexpr quint8 kDisplay = 0x01;
constexpr quint8 kLastSequence = 15;

} // namespace

QList<NetPacket> DdpPackets::frame(QByteArrayView leds)
{
    QList<NetPacket> packets;
    if (leds.isEmpty())
        return packets;
    sequence = sequence % kLastSequence + 1;
    // Rounds up: 3,000 bytes reserve (3000 + 1439) / 1440 = 3 packets, which the loop fills with
    // 1,440, 1,440 and 120 bytes.
    packets.reserve((leds.size() + kMostData - 1) / kMostData);
    for (qsizetype offset = 0; offset < leds.size(); offset += kMostData) {
        const qsizetype length = qMin(kMostData, leds.size() - offset);
        const bool last = offset + length == leds.size();
        PacketWriter packet(kHeaderSize + length);
        packet.put8(last ? kVersion1 | kPush : kVersion1);
        packet.put8(sequence);
        packet.put8(kRgb8);
        packet.put8(kDisplay);
        packet.put32(quint32(offset));
        packet.put16(quint16(length));
        packet.putBytes(leds.sliced(offset, length));
        packets.append({0, packet.take()});
    }
    return packets;
}
