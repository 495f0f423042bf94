#include "display/palettemath.h"

#include "controls/numerictext.h"

#include <QStringView>

namespace PaletteMath {

std::optional<float> colourFraction(QStringView text, quint8 maxVal)
{
    const auto value = NumericText::toInt32(NumericText::val(text));
    if (!value)
        return std::nullopt;
    return float(double(*value & 255) / double(maxVal));
}

std::optional<qint32> component(float fraction, int i)
{
    // A float times a float of at most 8 significant bits is exact in double.
    return NumericText::toInt32(double(float(i)) * double(fraction));
}

} // namespace PaletteMath
