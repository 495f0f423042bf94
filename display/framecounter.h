#pragma once

#include <QtGlobal>

// The frames drawn since the tick last took the figure. It does not wrap: at the largest 32-bit
// number it stays there.
class FrameCounter
{
public:
    // A counter that starts elsewhere than 0 stands for frames counted before (tests).
    explicit FrameCounter(qint32 start = 0)
        : frames(start)
    { }

    void count();
    // The figure since the last take; counting starts again from 0.
    qint32 take();
    qint32 counted() const { return frames; }

private:
    qint32 frames = 0;
};
