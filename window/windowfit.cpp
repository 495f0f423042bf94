#include "window/windowfit.h"

#include "controls/numerictext.h"
#include "widgets/picturebox.h"
#include "widgets/windowsize.h"

namespace {

void storeWhole(double value, qint32 &field)
{
    if (const auto whole = NumericText::toInt32(value))
        field = *whole;
}

} // namespace

WindowFit::WindowFit(QWidget &window, const PictureBox &picOutput)
    : window(window)
    , picOutput(picOutput)
{ }

void WindowFit::CaptureMargins()
{
    const float windowWidth = WindowSize::twipsWidth(window);
    const float windowHeight = WindowSize::twipsHeight(window);
    storeWhole(double(windowWidth) - double(picOutput.twipsWidth()), captured.marginW);
    storeWhole(double(windowHeight) - double(picOutput.twipsHeight()), captured.marginH);
    storeWhole(double(windowHeight), captured.minHeight);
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
