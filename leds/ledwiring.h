#pragma once

#include "leds/ledoptions.h"

#include <vector>

// The order in which a panel's LEDs take the pixels of a frame: for each LED, in the order the
// controller sends them, the index (y · width + x) of its frame pixel, or -1 for a pixel of the
// region outside the frame, which stays black. Worked out once per frame size, so a frame costs a
// lookup per LED.
class LedWiring
{
public:
    // The region (the whole frame when the options name none), turned clockwise, flipped, then
    // read row by row from the top-left, every second row right to left when serpentine.
    static std::vector<int> map(const LedOptions &options, int frameWidth, int frameHeight);
};
