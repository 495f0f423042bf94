#include "platform/windowsize.h"

#include "platform/surface.h"
#include "platform/twips.h"

#include <QWidget>

namespace WindowSize {

float twipsWidth(const QWidget &window)
{
    return float(window.width() * kTwipsPerPixel);
}

float twipsHeight(const QWidget &window)
{
    return float(window.height() * kTwipsPerPixel);
}

void setTwipsWidth(QWidget &window, float twips)
{
    const auto client = pixelsFromTwips(twips);
    if (!client || !surfaceFits(*client, window.height()))
        return;
    window.setFixedSize(*client, window.height());
}

void setTwipsHeight(QWidget &window, float twips)
{
    const auto client = pixelsFromTwips(twips);
    if (!client || !surfaceFits(window.width(), *client))
        return;
    window.setFixedSize(window.width(), *client);
}

} // namespace WindowSize
