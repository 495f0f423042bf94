/*
 * Divides a byte count into consecutive runs, one per universe, without touching the bytes
 * themselves.
 */
#include "lednet/universeslice.h"

QList<UniverseSlice> UniverseSlice::split(qsizetype byteCount, int first, int last, int channels)
{
    QList<UniverseSlice> slices;
    if (channels <= 0)
        return slices;
    slices.reserve((byteCount + channels - 1) / channels);
    int universe = first;
    // With 510 channels, 1,100 bytes give lengths 510, 510 and 80.
    for (qsizetype offset = 0; offset < byteCount && universe <= last; offset += channels)
        slices.append({universe++, offset, qMin<qsizetype>(channels, byteCount - offset)});
    return slices;
}
