#pragma once

#include <QtGlobal>

#include <utility>

// Frames an output cannot show (not RGB, too many LEDs for its format): every one counted, and
// the first of each run of them told, so the log gets one line per run, not one per frame.
class SkippedFrames
{
public:
    // True for the first frame of a run.
    bool note()
    {
        ++total;
        return !std::exchange(inRun, true);
    }
    // A frame that could be shown ends the run.
    void endRun() { inRun = false; }
    qint64 count() const { return total; }

private:
    qint64 total = 0;
    bool inRun = false;
};
