#include "tools/movieschedule.h"

#include <cmath>

MovieSchedule::MovieSchedule(QList<Movie> movies, bool loop, double speed)
    : movies(std::move(movies))
    , loop(loop)
    , speed(speed)
{
    done = this->movies.isEmpty();
}

std::optional<MovieSchedule::Step> MovieSchedule::take(std::chrono::nanoseconds elapsed)
{
    if (done || elapsed < at(startMs))
        return std::nullopt;
    // A frame more than half over is not worth sending any more; the next one is.
    while (hasNext() && elapsed - at(startMs) > (at(startMs + duration()) - at(startMs)) / 2) {
        ++skipped;
        advance();
        if (elapsed < at(startMs))
            return std::nullopt;
    }
    const Step step{movieIndex, frameIndex, skipped};
    skipped = 0;
    advance();
    return step;
}

std::chrono::nanoseconds MovieSchedule::at(qint64 ms) const
{
    return std::chrono::nanoseconds(std::llround(double(ms) * 1e6 / speed));
}

bool MovieSchedule::hasNext() const
{
    return loop || movieIndex + 1 < movies.size()
        || frameIndex + 1 < movies[movieIndex].frames.size();
}

void MovieSchedule::advance()
{
    startMs += duration();
    if (++frameIndex < movies[movieIndex].frames.size())
        return;
    frameIndex = 0;
    if (++movieIndex < movies.size())
        return;
    movieIndex = 0;
    // The end time stays in startMs for nextDue() and isOver().
    done = !loop;
}
