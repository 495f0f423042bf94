/*
 * Turns movie frames into datagrams and datagrams back into pictures, and fits pixel values to
 * another maxval.
 */
#include "movie/moviedatagram.h"

#include "protocol/frameheader.h"

#include <array>

QByteArray MovieDatagram::fromFrame(const Movie &movie, const MovieFrame &frame)
{
    return FrameDatagram(movie.width, movie.height, movie.channels, movie.maxval(), frame.pixels);
}

std::optional<MovieDatagram::Picture> MovieDatagram::pictureOf(QByteArrayView datagram)
{
    const std::optional<FrameHeader> header = ReadFrameHeader(datagram);
    // A header that leaves out any of the four values is refused, not filled with defaults.
    if (!header || !header->width || !header->height || !header->channels || !header->maxval)
        return std::nullopt;
    Picture picture{*header->width, *header->height, *header->channels, *header->maxval, {}};
    if ((picture.channels != 1 && picture.channels != 3) || picture.maxval < 1 || picture.width < 1
        || picture.height < 1)
        return std::nullopt;
    const qint64 count = qint64(picture.width) * picture.height * picture.channels;
    // Too few pixel bytes refuse the datagram; surplus ones are cut off below.
    if (datagram.size() - kHeaderSize < count)
        return std::nullopt;
    picture.pixels = datagram.sliced(kHeaderSize, count);
    return picture;
}

int MovieDatagram::bitsFor(int maxval)
{
    int bits = 1;
    // A maxval of 15 gives 4 bits, 16 gives 5; above 255 it stays at 8.
    while (bits < 8 && (1 << bits) - 1 < maxval)
        ++bits;
    return bits;
}

QByteArray MovieDatagram::scaled(QByteArrayView values, int from, int to)
{
    std::array<char, 256> table{};
    for (int v = 0; v < 256; ++v) {
        // Needs from of at least 1, as it divides. Larger values count as from, and adding half
        // rounds to nearest: 111 from 255 to 15 gives 1792 / 255 = 7.
        const int clamped = std::min(v, from);
        table[v] = char((clamped * to + from / 2) / from);
    }
    QByteArray out(values.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < values.size(); ++i)
        out[i] = table[quint8(values[i])];
    return out;
}
