#include "window/windowfit.h"

#include "controls/numerictext.h"
#include "widgets/picturebox.h"
#include "widgets/windowsize.h"

WindowFit::WindowFit(QWidget &window, const PictureBox &picOutput)
    : window(window)
    , picOutput(picOutput)
{ }

void WindowFit::CaptureMargins()
{
    const float windowWidth = WindowSize::twipsWidth(window);
    const float windowHeight = WindowSize::twipsHeight(window);
    // A margin that has no 32-bit form keeps its old value.
    captured.marginW = NumericText::toInt32(double(windowWidth) - double(picOutput.twipsWidth()))
                           .value_or(captured.marginW);
    captured.marginH = NumericText::toInt32(double(windowHeight) - double(picOutput.twipsHeight()))
                           .value_or(captured.marginH);
    captured.minHeight = NumericText::toInt32(double(windowHeight)).value_or(captured.minHeight);
}

// Both sums in double precision, set as single-precision numbers; the width has no lower bound.
void WindowFit::fitAround(float boxWidth, float boxHeight)
{
    if (const auto width = NumericText::toSingle(double(boxWidth) + double(captured.marginW)))
        WindowSize::setTwipsWidth(window, *width);
    const double height = double(boxHeight) + double(captured.marginH);
    if (const auto twips = NumericText::toSingle(
            height < double(captured.minHeight) ? double(captured.minHeight) : height))
        WindowSize::setTwipsHeight(window, *twips);
}
