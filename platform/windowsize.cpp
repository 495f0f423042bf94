#include "platform/windowsize.h"

#include "platform/numerictext.h"
#include "platform/surface.h"
#include "platform/twips.h"

#include <QWidget>

#include <optional>

namespace WindowSize {

namespace {

// The client size that gives this outer size in twips; empty when it is refused.
std::optional<int> clientPixels(float twips, int frameExtra)
{
    if (!(twips >= 0.0f))
        return std::nullopt;
    const double pixels = NumericText::nearestEven(double(twips) / kTwipsPerPixel) - frameExtra;
    if (pixels < 0 || pixels > QWIDGETSIZE_MAX)
        return std::nullopt;
    return int(pixels);
}

} // namespace

float twipsWidth(const QWidget &window)
{
    return float(window.frameGeometry().width() * kTwipsPerPixel);
}

float twipsHeight(const QWidget &window)
{
    return float(window.frameGeometry().height() * kTwipsPerPixel);
}

void setTwipsWidth(QWidget &window, float twips)
{
    const auto client = clientPixels(twips, window.frameGeometry().width() - window.width());
    if (!client || !surfaceFits(*client, window.height()))
        return;
    window.setFixedSize(*client, window.height());
}

void setTwipsHeight(QWidget &window, float twips)
{
    const auto client = clientPixels(twips, window.frameGeometry().height() - window.height());
    if (!client || !surfaceFits(window.width(), *client))
        return;
    window.setFixedSize(window.width(), *client);
}

} // namespace WindowSize
