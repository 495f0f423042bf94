#pragma once

#include <chrono>

class QWidget;

// The size of a top-level window in twips, as single-precision numbers. It is the client area:
// the window system's frame is unknown until the window is first shown, after the margins around
// the output box were taken, so counting it would make the window shrink by its frame at the first
// layout. A window sized here stays fixed for the user. A negative size, or one whose surface would
// not fit in memory, is refused and leaves the old size.
//
// A size that is taken reads back at once, but the window itself follows from the event loop, at
// most once per kResizeInterval with the latest size: a stream whose frames change size faster
// than that would otherwise keep the window manager busy long after it stops. After each resize
// the window is kept on its screen: whole when it fits, else with its top-left corner (title bar
// and the controls beside it) in view. Where the window manager refuses to move a window taller
// than the screen, the window shows only a screen's height of it; its size reads as taken.
namespace WindowSize {

constexpr std::chrono::milliseconds kResizeInterval{50};

float twipsWidth(const QWidget &window);
float twipsHeight(const QWidget &window);
void setTwipsWidth(QWidget &window, float twips);
void setTwipsHeight(QWidget &window, float twips);

// Resizes the window now to a size that is waiting, as the event loop would (tests).
void applyPending(QWidget &window);

} // namespace WindowSize
