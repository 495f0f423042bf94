#pragma once

#include "protocol/frameheader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// The number a datagram at the far end carries in its first four pixel bytes, or -1 when it is
// none of the frames sent.
inline qint64 numberOf(QByteArrayView datagram, const std::vector<QByteArray> &sent)
{
    if (datagram.size() < kHeaderSize + 4)
        return -1;
    const auto *pixels = reinterpret_cast<const uchar *>(datagram.data() + kHeaderSize);
    const qint64 number = qint64((quint32(pixels[0]) << 24) | (quint32(pixels[1]) << 16)
        | (quint32(pixels[2]) << 8) | quint32(pixels[3]));
    if (number >= qint64(sent.size()) || datagram != QByteArrayView(sent[std::size_t(number)]))
        return -1;
    return number;
}
