#pragma once

#include <QtGlobal>

class QImage;
class QPoint;
class QRegion;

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

// What a hidden box holds when it keeps its drawing in a form of its own rather than as pixels:
// the pixels are made only where the drawing is shown, and only where it changed since. Where
// the drawing has nothing of its own the box's image (base) shows, black where there is none.
class Drawing
{
public:
    virtual ~Drawing() = default;

    // The area that changed since the last call, in the drawing's pixels; whole is set instead
    // when all of it must be shown again.
    virtual QRegion takeChanged(bool &whole) = 0;
    // Writes the drawing within area (clipped to target) into a 32-bit image, with the
    // drawing's (0, 0) at origin.
    virtual void paint(
        QImage &target, const QPoint &origin, const QRegion &area, const QImage &base) const = 0;
    // Writes what it keeps into base and forgets it, so that base alone is the drawing.
    virtual void flatten(QImage &base) = 0;
    // What paint wrote within area is now what the window shows there. The drawing may have
    // changed between the change handed out and the paint that follows it, so the paint, not the
    // hand-out, is what a later change must be measured against.
    virtual void markShown(const QRegion &area) = 0;
};
