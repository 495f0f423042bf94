#pragma once

#include "movie/movie.h"

#include <QByteArrayView>
#include <QString>

// A movie in either format, told apart by its content: archives hold text movies named .bml.
namespace MovieReader {

// `name` only labels the messages.
MovieReading read(QByteArrayView bytes, const QString &name);

} // namespace MovieReader
