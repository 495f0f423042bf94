#pragma once

#include "movie/movie.h"

#include <QString>

// A movie file on disk, read whole and handed to the reader that its content calls for.
class MovieFile
{
public:
    // Refused, with the reason, when the file cannot be read.
    static MovieReading read(const QString &path);
};
