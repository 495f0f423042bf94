/*
 * Sorts one datagram into a frame for the picture or the first reason it gives none.
 */
#include "status/framesample.h"

#include "protocol/frameheader.h"

namespace FrameSample {

std::variant<RelaySnapshot::Frame, Refusal> take(
    const QByteArray &datagram, RelaySnapshot::Clock::time_point at)
{
    const std::optional<FrameHeader> header = ReadFrameHeader(datagram);
    if (!header)
        return Refusal::NotMcuf;
    // These tests are for absent fields, not for zero: a width or maxval of 0 passes.
    if (!header->height || !header->width || !header->channels || !header->maxval)
        return Refusal::ShortHeader;
    if (*header->channels != 1 && *header->channels != 3)
        return Refusal::Channels;
    return RelaySnapshot::Frame{
        *header->width, *header->height, *header->channels, *header->maxval, datagram, at};
}

} // namespace FrameSample
