/*
 * Turns colour numbers into brushes and fills rectangles of 32-bit images with them, writing the
 * pixels row by row.
 */
#include "widgets/solidbrush.h"

#include <QImage>

#include <algorithm>
#include <cstring>

SolidBrush SolidBrush::create(quint32 colorRef)
{
    SolidBrush brush;
    if ((colorRef & 0xFF000000u) != 0)
        return brush;
    brush.valid = true;
    // Red sits in the low byte: 255 becomes 0xFFFF0000, opaque red.
    brush.argb
        = qRgb(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
    return brush;
}

quint32 SolidBrush::colorRef() const
{
    // Black also gives 0, so only isNull() tells the two apart.
    if (!valid)
        return 0;
    return quint32(qRed(argb)) | quint32(qGreen(argb)) << 8 | quint32(qBlue(argb)) << 16;
}

void FillRect(QImage &image, const CellRect &rect, const SolidBrush &brush)
{
    if (brush.isNull() || image.depth() != 32)
        return;
    // Clipping comes first, since the row pointers below are unchecked: -3..5 on an image 4 wide
    // fills columns 0 to 3.
    const qint32 left = std::max(rect.left, 0);
    const qint32 top = std::max(rect.top, 0);
    const qint32 right = std::min(rect.right, qint32(image.width()));
    const qint32 bottom = std::min(rect.bottom, qint32(image.height()));
    if (right <= left || bottom <= top)
        return;
    const QRgb colour = brush.rgb();
    for (qint32 y = top; y < bottom; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill(line + left, line + right, colour);
    }
}
