#pragma once

#include <QtGlobal>

class PictureBox;
class QWidget;

// The window's margins around the output box, in twips, measured once at start-up.
struct WindowMargins
{
    qint32 marginW = 0;
    qint32 marginH = 0;
    qint32 minHeight = 0;
};

// The window follows the output box: the box keeps the margins it had at the design size, and
// the window never gets lower than it started.
class WindowFit
{
public:
    WindowFit(QWidget &window, const PictureBox &picOutput);

    // While the window and the box still have their design sizes.
    void CaptureMargins();
    // The output box's outer size after a frame's layout; the width is set first.
    void fitAround(float boxWidth, float boxHeight);

    WindowMargins margins() const { return captured; }

private:
    QWidget &window;
    const PictureBox &picOutput;
    WindowMargins captured;
};
