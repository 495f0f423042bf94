/*
 * Cuts a frame into universe slices and writes each as an 18-byte header followed by its channels.
 * The sequence counters stay in the object between frames, so one instance has to serve a whole
 * stream. Slices come in ascending universe order, and an empty frame gives no packets.
 */
#include "lednet/artnetpackets.h"

#include "lednet/packetwriter.h"
#include "lednet/universeslice.h"

namespace {

constexpr char kId[] = "Art-Net";
constexpr quint16 kOpDmx = 0x5000;
constexpr quint16 kProtocolVersion = 14;

} // namespace

ArtNetPackets::ArtNetPackets(int first, int channels)
    : firstUniverse(first)
    , channelsPerUniverse(channels)
{ }

QList<NetPacket> ArtNetPackets::frame(QByteArrayView leds)
{
    QList<NetPacket> packets;
    const QList<UniverseSlice> slices
        = UniverseSlice::split(leds.size(), firstUniverse, kLastUniverse, channelsPerUniverse);
    packets.reserve(slices.size());
    for (const UniverseSlice &slice : slices) {
        // 0 means "no sequence", so the count runs 1 to 255.
        quint8 &sequence = sequences[slice.universe];
        // A new universe starts from the hash's default 0 and sends 1; 254 gives 255, and 255 %
        // 255 + 1 is 1 again.
        sequence = sequence % 255 + 1;
        // The length is even and at least 2: a short tail is padded with dark channels.
        const qsizetype length = qMax<qsizetype>(2, slice.length + (slice.length & 1));
        PacketWriter packet(kHeaderSize + length);
        // sizeof counts the literal's closing zero, so the id takes 8 bytes of the header.
        packet.putBytes(QByteArrayView(kId, sizeof kId));
        packet.put16LittleEndian(kOpDmx);
        packet.put16(kProtocolVersion);
        packet.put8(sequence);
        packet.put8(0);
        packet.put16LittleEndian(quint16(slice.universe));
        packet.put16(quint16(length));
        packet.putBytes(leds.sliced(slice.offset, slice.length));
        packet.putZeros(length - slice.length);
        packets.append({slice.universe, packet.take()});
    }
    return packets;
}
