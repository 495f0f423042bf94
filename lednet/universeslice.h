#pragma once

#include <QList>

// The part of a frame's channels that one universe carries.
struct UniverseSlice
{
    int universe = 0;
    qsizetype offset = 0;
    qsizetype length = 0;

    // A frame's byteCount channels in consecutive universes from first, channels to each;
    // channels past the last universe there is (last) are left out.
    static QList<UniverseSlice> split(qsizetype byteCount, int first, int last, int channels);
};
