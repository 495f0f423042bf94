#pragma once

#include "status/relaysnapshot.h"

#include <QByteArray>

// The snapshot as one HTML page for a person, a phone's screen wide: everything inline (no
// script, font or style from elsewhere), readable without scripting, and reloaded every
// kRefreshMilliseconds by a line of script where scripting is on.
namespace StatusPage {

constexpr int kRefreshMilliseconds = 2000;
// The picture is shown at the scale that makes it about this wide.
constexpr int kPictureWidth = 480;

QByteArray render(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now);
// The scale the page asks /frame.png for.
int pictureScale(const RelaySnapshot::Frame &frame);

} // namespace StatusPage
