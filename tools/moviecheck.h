#pragma once

#include "movie/movie.h"

#include <QString>

// What `--check` prints for one file: the refusal, or format, size, bits, channels, frames,
// length and the frames skipped with why, all in one line.
namespace MovieCheck {

QString line(const QString &path, const MovieReading &reading);

} // namespace MovieCheck
