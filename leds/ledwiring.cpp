#include "leds/ledwiring.h"

std::vector<int> LedWiring::map(const LedOptions &options, int frameWidth, int frameHeight)
{
    const LedRegion region = options.region.value_or(LedRegion{0, 0, frameWidth, frameHeight});
    const bool sideways = options.rotate == 90 || options.rotate == 270;
    // The size of the region as the panel is turned.
    const int turnedWidth = sideways ? region.height : region.width;
    const int turnedHeight = sideways ? region.width : region.height;
    std::vector<int> leds;
    leds.reserve(size_t(region.ledCount()));
    for (int row = 0; row < turnedHeight; ++row) {
        const bool backwards = options.serpentine && row % 2 == 1;
        for (int step = 0; step < turnedWidth; ++step) {
            int tx = backwards ? turnedWidth - 1 - step : step;
            int ty = row;
            // A flip is its own inverse, so undoing it is doing it.
            if (options.flip == LedFlip::X)
                tx = turnedWidth - 1 - tx;
            else if (options.flip == LedFlip::Y)
                ty = turnedHeight - 1 - ty;
            // Back from the turned picture to the region: the inverse of the clockwise turn.
            int rx = tx;
            int ry = ty;
            switch (options.rotate) {
            case 90:
                rx = ty;
                ry = region.height - 1 - tx;
                break;
            case 180:
                rx = region.width - 1 - tx;
                ry = region.height - 1 - ty;
                break;
            case 270:
                rx = region.width - 1 - ty;
                ry = tx;
                break;
            default:
                break;
            }
            const qint64 x = qint64(region.x) + rx;
            const qint64 y = qint64(region.y) + ry;
            const bool inside = x >= 0 && y >= 0 && x < frameWidth && y < frameHeight;
            leds.push_back(inside ? int(y * frameWidth + x) : -1);
        }
    }
    return leds;
}
