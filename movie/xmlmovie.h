#pragma once

#include "movie/movie.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The XML movie: a `blm` root with width, height, bits and channels, an optional header, then
// frames of `height` rows of hexadecimal values (one digit each up to 4 bits, two above).
// Pure functions: bytes in, a movie out, and back.
namespace XmlMovie {

// `name` only labels the messages.
MovieReading read(QByteArrayView bytes, const QString &name);

QByteArray write(const Movie &movie);

// The pieces of write(), for a file written as it goes: head, each frame, tail. A file that
// stops before its tail reads back with the frames before the cut.
QByteArray head(const Movie &movie);
QByteArray frame(const Movie &movie, const MovieFrame &frame);
// frame() written in place: its size, and the text put at out, which has that much room;
// returns the end.
qsizetype frameSize(const Movie &movie, const MovieFrame &frame);
char *writeFrame(char *out, const Movie &movie, const MovieFrame &frame);
QByteArray tail();

} // namespace XmlMovie
