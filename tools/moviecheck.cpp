/*
 * Builds the one-line report for a movie file from what reading it gave: the refusal as it stands,
 * or the movie's measures followed by the warnings.
 */
#include "tools/moviecheck.h"

#include <QStringList>

QString MovieCheck::line(const QString &path, const MovieReading &reading)
{
    if (!reading.movie)
        return reading.refusal;
    const Movie &movie = *reading.movie;
    QString text = path
        + (reading.format == MovieFormat::Xml ? u": XML movie, " : u": text movie, ")
        + QStringLiteral("%1x%2, %3 bits, %4 %5, %6 frames, %7 s")
              .arg(movie.width)
              .arg(movie.height)
              .arg(movie.bits)
              .arg(movie.channels)
              .arg(movie.channels == 1 ? u"channel" : u"channels")
              .arg(movie.frames.size())
              .arg(double(movie.totalDuration()) / 1000.0, 0, 'f', 3);
    // The warnings name the file already; here the line does.
    const QString prefix = path + u": ";
    // A warning that does not start with the path is added whole; with none the line ends after
    // the length.
    for (const QString &warning : reading.warnings)
        text += u"; " + (warning.startsWith(prefix) ? warning.sliced(prefix.size()) : warning);
    return text;
}
