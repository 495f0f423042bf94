/*
 * Keeps a saturating tally that reading resets.
 */
#include "display/framecounter.h"

#include <limits>
#include <utility>

void FrameCounter::count()
{
    // Incrementing past the maximum would be undefined behaviour.
    if (frames < std::numeric_limits<qint32>::max())
        ++frames;
}

qint32 FrameCounter::take()
{
    return std::exchange(frames, 0);
}
