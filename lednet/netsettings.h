#pragma once

#include "lednet/nettarget.h"

#include <QString>

// What a network panel's output takes besides the mapping that every panel shares: where its
// packets go, how many frames a second it gets, how a universe is filled, and E1.31's source.
struct NetSettings
{
    static constexpr int kDefaultFps = 60;
    static constexpr int kMostFps = 1000;
    // 170 LEDs, so no LED is split between two universes.
    static constexpr int kDefaultChannels = 510;
    static constexpr int kMostChannels = 512;

    NetTarget target;
    int fps = kDefaultFps;
    int channels = kDefaultChannels;
    QString source = QStringLiteral("Vexilo relay");
    int priority = 100;
};
