#pragma once

#include <QRect>
#include <QRgb>
#include <QtGlobal>

class QImage;

// A solid fill of one colour, or no brush at all (the null brush, which fills nothing).
class SolidBrush
{
public:
    SolidBrush() = default;

    // colorRef is red + 256 * green + 65536 * blue; a value with bits above 23 set is no colour,
    // and creating a brush from it fails (gives the null brush).
    static SolidBrush create(quint32 colorRef);

    bool isNull() const { return !valid; }
    QRgb rgb() const { return argb; }
    quint32 colorRef() const;

private:
    bool valid = false;
    QRgb argb = 0;
};

// A rectangle as the fill takes it: left..right-1 by top..bottom-1, in pixels.
struct CellRect
{
    qint32 left = 0;
    qint32 top = 0;
    qint32 right = 0;
    qint32 bottom = 0;
};

// Fills the rectangle with the brush, clipped to the image (a 32-bit RGB image). A null brush, or a
// rectangle with right <= left or bottom <= top, fills nothing.
void FillRect(QImage &image, const CellRect &rect, const SolidBrush &brush);
