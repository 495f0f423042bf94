#pragma once

#include <QtGlobal>

// At most 16 Mi pixels (64 MiB at 4 bytes a pixel) for a box's inner area and for a window: the
// hidden drawing and the window that shows it then stay together well under 256 MiB, while a
// frame of 255 x 255 pixels with 64 x 64 cells still fits.
constexpr qint64 kMaxSurfacePixels = qint64(16) * 1024 * 1024;
