/*
 * Reads and builds the frame datagram's header, keeping both directions to the same layout: the
 * magic, then height, width, channels and maxval.
 */
#include "protocol/frameheader.h"

#include <algorithm>

namespace {

std::optional<int> readField(QByteArrayView datagram, qsizetype offset)
{
    if (datagram.size() < offset + 2)
        return std::nullopt;
    // Unsigned first, as char may be signed: 0x01 0x2C gives 1 * 256 + 44 = 300.
    const auto high = quint8(datagram[offset]);
    const auto low = quint8(datagram[offset + 1]);
    // The field is a signed 16-bit number: a high byte of 0x80 or more does not fit.
    if (high >= 0x80)
        return std::nullopt;
    return high * 256 + low;
}

} // namespace

std::optional<FrameHeader> ReadFrameHeader(QByteArrayView datagram)
{
    if (datagram.size() < qsizetype(kFrameMagic.size())
        || !std::equal(kFrameMagic.begin(), kFrameMagic.end(), datagram.begin()))
        return std::nullopt;
    // Fields are judged separately: an 8-byte datagram can yield height and width while the other
    // two stay empty.
    return FrameHeader{readField(datagram, 4), readField(datagram, 6), readField(datagram, 8),
        readField(datagram, 10)};
}

QByteArray FrameDatagram(int width, int height, int channels, int maxval, QByteArrayView pixels)
{
    QByteArray datagram(kHeaderSize + pixels.size(), Qt::Uninitialized);
    char *out = datagram.data();
    std::copy(kFrameMagic.begin(), kFrameMagic.end(), out);
    qsizetype offset = qsizetype(kFrameMagic.size());
    // Height goes before width, unlike the parameters.
    for (const int field : {height, width, channels, maxval}) {
        out[offset++] = char((field >> 8) & 0xFF);
        out[offset++] = char(field & 0xFF);
    }
    std::copy(pixels.begin(), pixels.end(), out + kHeaderSize);
    return datagram;
}
