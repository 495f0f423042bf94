#pragma once

#include "movie/movie.h"

#include <QByteArrayView>
#include <QString>

// The text movie: one bit a pixel. `#` lines are comments, the first giving the size as WxH and
// later ones `name = value` pairs; each frame is `@<milliseconds>` and `height` lines of `1` (lit)
// and anything else (dark). Read only; a pure function of the bytes.
namespace TextMovie {

// `name` only labels the messages.
MovieReading read(QByteArrayView bytes, const QString &name);

} // namespace TextMovie
