#pragma once

class QWidget;

// The size of a top-level window in twips, as single-precision numbers. It is the client area:
// the window system's frame is unknown until the window is first shown, after the margins around
// the output box were taken, so counting it would make the window shrink by its frame at the first
// layout. A window sized here stays fixed for the user. A negative size, or one whose surface would
// not fit in memory, is refused and leaves the old size.
namespace WindowSize {

float twipsWidth(const QWidget &window);
float twipsHeight(const QWidget &window);
void setTwipsWidth(QWidget &window, float twips);
void setTwipsHeight(QWidget &window, float twips);

} // namespace WindowSize
