#include "display/palette.h"

#include "controls/textbox.h"
#include "display/palettemath.h"

Palette::Palette(const TextBox &txtR, const TextBox &txtG, const TextBox &txtB)
    : txtR(txtR)
    , txtG(txtG)
    , txtB(txtB)
{ }

void Palette::RebuildPalette()
{
    // A colour text that does not convert leaves its fraction at 0.
    const float red = PaletteMath::colourFraction(txtR.text(), maxVal).value_or(0.0f);
    const float green = PaletteMath::colourFraction(txtG.text(), maxVal).value_or(0.0f);
    const float blue = PaletteMath::colourFraction(txtB.text(), maxVal).value_or(0.0f);

    // Brushes hold no resources, so discarding the old entries frees them.
    brushTable.assign(size_t(maxVal) + 1, SolidBrush());
    for (int i = 0; i <= maxVal; ++i) {
        const auto r = PaletteMath::component(red, i);
        const auto g = PaletteMath::component(green, i);
        const auto b = PaletteMath::component(blue, i);
        // With maxVal 0 a fraction is infinite or not a number; its product with 0 has no value.
        if (!r || !g || !b)
            continue;
        brushTable[size_t(i)]
            = SolidBrush::create(quint32(qint64(*r) + 256 * qint64(*g) + 65536 * qint64(*b)));
    }
}
