#pragma once

#include "widgets/twips.h"

#include <QRect>

// The places of the window's parts in twips, from the top-left corner of the client area, as the
// window was designed; what tests arrange in small takes its numbers from here too.
namespace FormLayout {

struct Twips
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

constexpr QRect pixelsOf(const Twips &place)
{
    return {place.left / kTwipsPerPixel, place.top / kTwipsPerPixel, place.width / kTwipsPerPixel,
        place.height / kTwipsPerPixel};
}

constexpr Twips kClientArea{0, 0, 3960, 5280};
constexpr Twips kOutputBox{2400, 120, 1455, 5055};
// The hidden drawing surface.
constexpr Twips kDrawingSurface{2400, 720, 855, 375};

} // namespace FormLayout
