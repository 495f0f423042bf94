/*
 * Converts twips to whole pixels, refusing what no widget can take.
 */
#include "widgets/twips.h"

#include "controls/numerictext.h"

#include <QWidget>

std::optional<int> pixelsFromTwips(float twips)
{
    // Negated so that NaN, which fails every comparison, is refused too.
    if (!(twips >= 0.0f))
        return std::nullopt;
    const double pixels = NumericText::nearestEven(double(twips) / kTwipsPerPixel);
    if (pixels > QWIDGETSIZE_MAX)
        return std::nullopt;
    return int(pixels);
}
