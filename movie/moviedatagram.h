#pragma once

#include "movie/movie.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Movie frames to MCUF frame datagrams and back.
namespace MovieDatagram {

// The frame as one datagram: the movie's size and channels, maxval 2^bits - 1.
QByteArray fromFrame(const Movie &movie, const MovieFrame &frame);

// A frame datagram as a movie keeps it; the pixels are the datagram's own bytes.
struct Picture
{
    int width = 0;
    int height = 0;
    int channels = 0;
    int maxval = 0;
    QByteArrayView pixels;
};

// Empty unless the datagram is a frame with every header field, 1 or 3 channels, a maxval of 1
// up and all its pixels; bytes past the pixels are left out.
std::optional<Picture> pictureOf(QByteArrayView datagram);

// The fewest bits whose maxval 2^n - 1 holds `maxval`, at most 8.
int bitsFor(int maxval);

// Values 0..from to 0..to, rounded to the nearest; a value above `from` counts as `from`.
QByteArray scaled(QByteArrayView values, int from, int to);

} // namespace MovieDatagram
