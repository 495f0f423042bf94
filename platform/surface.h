#pragma once

#include <QtGlobal>

// A drawing surface (a box's inner area, a window) of at most 32767 pixels a side, the most a
// window system is sure to place, and 16 Mi pixels (64 MiB at 4 bytes a pixel): the hidden drawing
// and the window that shows it then stay together well under 256 MiB.
constexpr qint64 kMaxSurfaceSide = 32767;
constexpr qint64 kMaxSurfacePixels = qint64(16) * 1024 * 1024;

constexpr bool surfaceFits(qint64 width, qint64 height)
{
    return width <= kMaxSurfaceSide && height <= kMaxSurfaceSide
        && width * height <= kMaxSurfacePixels;
}
