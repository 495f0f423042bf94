#pragma once

#include "display/framerenderer.h"
#include "display/palette.h"
#include "tests/support/plaintext.h"
#include "widgets/picturebox.h"
#include "window/windowfit.h"

#include <QWidget>

// The renderer wired as the window wires it: a window of the design size with the output box at
// its place, the hidden drawing surface beside it, the window fitted around the box, the colour
// and cell-size boxes at their defaults and the four header labels. The window is not shown, so
// nothing is painted.
struct RenderRig
{
    RenderRig();
    RenderRig(const RenderRig &) = delete;
    RenderRig &operator=(const RenderRig &) = delete;

    QRgb pixel(int x, int y) { return picTemp.image().pixel(x, y); }
    QRgb brush(int value) const { return palette.brushes().at(size_t(value)).rgb(); }

    QWidget window;
    PictureBox picOutput{&window};
    PictureBox picTemp{&window};
    PlainTextBox txtR{QStringLiteral("255")}, txtG{QStringLiteral("0")}, txtB{QStringLiteral("0")};
    PlainTextBox txtZoomW{QStringLiteral("10")}, txtZoomH{QStringLiteral("20")};
    PlainLabel lblWidth, lblHeight, lblChannels, lblMax;
    Palette palette{txtR, txtG, txtB};
    WindowFit fit{window, picOutput};
    FrameRenderer renderer{palette,
        RenderTargets{txtZoomW, txtZoomH, lblWidth, lblHeight, lblChannels, lblMax, picOutput,
            picTemp, [this](float width, float height) { fit.fitAround(width, height); }}};
};
