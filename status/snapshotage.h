#pragma once

#include "status/relaysnapshot.h"

// Seconds from a moment of the snapshot to now, never below 0 (a frame taken after the caller
// read the clock is new, not from the future).
namespace SnapshotAge {

inline double seconds(RelaySnapshot::Clock::time_point then, RelaySnapshot::Clock::time_point now)
{
    const std::chrono::duration<double> age = now - then;
    return age.count() > 0 ? age.count() : 0.0;
}

} // namespace SnapshotAge
