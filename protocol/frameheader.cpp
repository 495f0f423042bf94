#include "protocol/frameheader.h"

#include <algorithm>

namespace {

std::optional<int> readField(QByteArrayView datagram, qsizetype offset)
{
    if (datagram.size() < offset + 2)
        return std::nullopt;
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
    return FrameHeader{readField(datagram, 4), readField(datagram, 6), readField(datagram, 8),
        readField(datagram, 10)};
}
