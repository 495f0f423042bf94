#pragma once

#include "widgets/solidbrush.h"

#include <QtGlobal>

#include <vector>

class TextBox;

// The brushes for each intensity 0..maxVal: the colour of the three colour boxes scaled by
// intensity / maxVal. Rebuilt when a colour box changes or a frame brings another maxval.
class Palette
{
public:
    Palette(const TextBox &txtR, const TextBox &txtG, const TextBox &txtB);

    void RebuildPalette();

    // Set by the renderer from each frame header whose maxval fits 0..255.
    quint8 maxVal = 0;

    // Always at least one entry; a null brush fills nothing.
    const std::vector<SolidBrush> &brushes() const { return brushTable; }

private:
    // One entry without a brush until the first rebuild.
    std::vector<SolidBrush> brushTable{SolidBrush()};
    const TextBox &txtR;
    const TextBox &txtG;
    const TextBox &txtB;
};
