/*
 * Reads a movie file whole and passes its bytes to MovieReader, or gives a refusal naming the
 * path.
 */
#include "movie/moviefile.h"

#include "movie/moviereader.h"

#include <QFile>

MovieReading MovieFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        MovieReading reading;
        reading.refusal = path + u": cannot be read: " + file.errorString();
        return reading;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns no status, so a read that broke off shows only here.
    if (file.error() != QFileDevice::NoError) {
        MovieReading reading;
        reading.refusal = path + u": cannot be read: " + file.errorString();
        return reading;
    }
    return MovieReader::read(bytes, path);
}
