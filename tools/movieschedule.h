#pragma once

#include "movie/movie.h"

#include <QList>

#include <chrono>
#include <optional>

// When each frame of a playlist is due: the start plus the durations before it, scaled, so a late
// send never pushes the frames after it. Frames whose time has wholly passed (the server was
// stopped or stalled), or more than half gone, are skipped, not sent in a burst. Pure logic; the
// caller keeps the clock.
class MovieSchedule
{
public:
    struct Step
    {
        int movie = 0;
        int frame = 0;
        // Frames passed over before this one because their time had gone.
        qint64 skipped = 0;
    };

    MovieSchedule(QList<Movie> movies, bool loop, double speed);

    // The frame to send at `elapsed` since the start, or none when the next is not yet due.
    std::optional<Step> take(std::chrono::nanoseconds elapsed);
    // When the next frame is due, or, once the last frame of a single playback has gone, its end.
    std::chrono::nanoseconds nextDue() const { return at(startMs); }
    // Played once, every frame sent, and the last one's time over.
    bool isOver(std::chrono::nanoseconds elapsed) const { return done && elapsed >= at(startMs); }

    const Movie &movie(int index) const { return movies[index]; }

private:
    std::chrono::nanoseconds at(qint64 ms) const;
    int duration() const { return movies[movieIndex].frames[frameIndex].duration; }
    bool hasNext() const;
    void advance();

    QList<Movie> movies;
    bool loop = false;
    double speed = 1.0;
    int movieIndex = 0;
    int frameIndex = 0;
    // The durations of every frame before the next one, unscaled: the schedule never adds up
    // rounded times.
    qint64 startMs = 0;
    bool done = false;
    // Frames passed over and not yet told with a frame sent.
    qint64 skipped = 0;
};
