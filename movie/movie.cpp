/*
 * Adds up a movie's running time and checks frame sizes and duration texts against the readers'
 * limits.
 */
#include "movie/movie.h"

#include <limits>

qint64 Movie::totalDuration() const
{
    qint64 total = 0;
    for (const MovieFrame &frame : frames)
        total += frame.duration;
    return total;
}

bool MovieLimits::fitsDatagram(int width, int height, int channels)
{
    // Widened before multiplying, so int cannot overflow; 256 × 256 × 1 gives 65548, too big.
    return 12 + qint64(width) * height * channels <= kMaxDatagram;
}

std::optional<int> MovieLimits::duration(QStringView text)
{
    const QStringView digits = text.trimmed();
    // Ten digits, leading zeros included, hold the largest int and cannot overflow value.
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}
