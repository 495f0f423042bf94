#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a movie says about itself; every field may be empty.
struct MovieHeader
{
    QString title;
    QString description;
    QString creator;
    QString author;
    QString email;
    QString url;
    QString duration;
    QString loop;
};

// One picture of a movie: width × height pixels of `channels` values each (R G B adjacent), row
// by row, each value 0 to the movie's maxval.
struct MovieFrame
{
    int duration = 0;
    QByteArray pixels;
};

struct Movie
{
    int width = 0;
    int height = 0;
    int channels = 1;
    int bits = 1;
    MovieHeader header;
    QList<MovieFrame> frames;

    int maxval() const { return (1 << bits) - 1; }
    qint64 totalDuration() const;
};

enum class MovieFormat { Unknown, Xml, Text };

// A file's movie as read, or the one line that says why it is refused; the warnings are the
// frames skipped and a missing end, one line each.
struct MovieReading
{
    MovieFormat format = MovieFormat::Unknown;
    std::optional<Movie> movie;
    QString refusal;
    QStringList warnings;
};

// The limits every reader applies.
namespace MovieLimits {
constexpr int kMaxFrames = 65535;
constexpr int kMaxSide = 32767;
// Header and pixels of one frame within one UDP datagram.
constexpr qint64 kMaxDatagram = 65507;
bool fitsDatagram(int width, int height, int channels);
// A duration in milliseconds: digits only (blanks around allowed), 1 up.
std::optional<int> duration(QStringView text);
} // namespace MovieLimits
