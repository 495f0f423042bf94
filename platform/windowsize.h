#pragma once

class QWidget;

// The outer size of a top-level window in twips, frame included, as single-precision numbers.
// A window sized here stays fixed for the user. A negative size, one smaller than the frame, or
// one whose surface would not fit in memory is refused and leaves the old size.
namespace WindowSize {

float twipsWidth(const QWidget &window);
float twipsHeight(const QWidget &window);
void setTwipsWidth(QWidget &window, float twips);
void setTwipsHeight(QWidget &window, float twips);

} // namespace WindowSize
