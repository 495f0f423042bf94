#pragma once

#include "status/relaysnapshot.h"

#include <QByteArray>

#include <variant>

// What the status endpoint takes from one datagram of the server: a frame to show, or why not.
// The line is given every datagram regardless; this only decides what the picture shows.
namespace FrameSample {

enum class Refusal { NotMcuf, ShortHeader, Channels };

// Grey (1 channel) or RGB (3 channels); pixels that the datagram lacks count as 0.
std::variant<RelaySnapshot::Frame, Refusal> take(
    const QByteArray &datagram, RelaySnapshot::Clock::time_point at);

} // namespace FrameSample
