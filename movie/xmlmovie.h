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
// frame() written in place, in its three pieces: the start tag with the duration, the rows of
// width * channels values each, the end tag. Each puts its text at out, which has room for its
// size, and returns the end.
qsizetype frameStartSize(int duration);
char *writeFrameStart(char *out, int duration);
qsizetype rowSize(const Movie &movie);
char *writeRows(char *out, const Movie &movie, const char *values, int rows);
constexpr qsizetype kFrameEndSize = 13;
char *writeFrameEnd(char *out);
QByteArray tail();

} // namespace XmlMovie
