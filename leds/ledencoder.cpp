/*
 * Turns pixel frames into the byte stream of an LED format. encode() checks the header, lets
 * rewire() renew wiring and framing when the size changes and buildLevels() renew the value table
 * when maxval changes, then writePixels() fills the payload between the framing bytes. The result
 * stays in out, the source for dimmed() and last(). Raw takes a path of its own through lastRaw.
 * dimmed() and last() return views into these buffers, so a later call can overwrite what they
 * show.
 */
#include "leds/ledencoder.h"

#include "leds/ledwiring.h"
#include "protocol/frameheader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uchar kGlediatorStart = 0x01;
// Sent in place of a colour byte equal to the start byte, so that value appears in a frame only as
// its start.
constexpr uchar kGlediatorStandIn = 0x02;

// round(a · b / c) for non-negative whole numbers, halves up.
int roundedRatio(qint64 a, qint64 b, qint64 c)
{
    // Adding c before dividing by 2c rounds halves up: 5 · 50 / 100 is (500 + 100) / 200 = 3. c
    // must be positive.
    return int((2 * a * b + c) / (2 * c));
}

// The framing around 3·N pixel bytes: what comes before them and after.
qsizetype headerSize(LedFormat format)
{
    switch (format) {
    case LedFormat::Adalight:
        return 6;
    case LedFormat::Tpm2:
        return 4;
    case LedFormat::Glediator:
        return 1;
    case LedFormat::Raw:
        break;
    }
    return 0;
}

qsizetype trailerSize(LedFormat format)
{
    return format == LedFormat::Tpm2 ? 1 : 0;
}

void writeFraming(LedFormat format, qint64 leds, uchar *out, qsizetype total)
{
    const qint64 payload = 3 * leds;
    switch (format) {
    case LedFormat::Adalight: {
        // The count goes out less one: 300 LEDs send 299 as 0x01 and 0x2B, and the check byte is
        // 0x01 ^ 0x2B ^ 0x55 = 0x7F.
        const auto high = uchar(((leds - 1) >> 8) & 0xFF);
        const auto low = uchar((leds - 1) & 0xFF);
        out[0] = 'A';
        out[1] = 'd';
        out[2] = 'a';
        out[3] = high;
        out[4] = low;
        out[5] = uchar(high ^ low ^ 0x55);
        break;
    }
    case LedFormat::Tpm2:
        out[0] = 0xC9;
        out[1] = 0xDA;
        // Counts payload bytes, not LEDs: 300 LEDs send 900 as 0x03 and 0x84.
        out[2] = uchar((payload >> 8) & 0xFF);
        out[3] = uchar(payload & 0xFF);
        out[total - 1] = 0x36;
        break;
    case LedFormat::Glediator:
        out[0] = kGlediatorStart;
        break;
    case LedFormat::Raw:
        break;
    }
}

} // namespace

LedEncoder::LedEncoder(const LedOptions &options)
    : settings(options)
{ }

LedEncoder::Encoded LedEncoder::encode(QByteArrayView datagram)
{
    // Raw leaves before the header is read, so a datagram passes whatever it holds.
    if (settings.format == LedFormat::Raw)
        return encodeRaw(datagram);
    const std::optional<FrameHeader> header = ReadFrameHeader(datagram);
    if (!header || !header->height || !header->width || !header->channels || !header->maxval)
        return {Outcome::NotAFrame, {}};
    const int channels = *header->channels;
    if (channels != 1 && channels != 3)
        return {Outcome::NotRgb, {}};
    const int width = *header->width;
    const int height = *header->height;
    if (width != wiredWidth || height != wiredHeight)
        rewire(width, height);
    // The refused size is remembered by rewire(), so further frames of that size end here without
    // mapping again.
    if (wiring.empty())
        return {Outcome::NotAFrame, {}};
    // Has to precede the pixel write, since rewire() leaves the framing out when there are too
    // many LEDs.
    if (ledCount() > LedOptions::maxLeds(settings.format))
        return {Outcome::TooManyLeds, {}};
    if (*header->maxval != levelsMaxval)
        buildLevels(*header->maxval);

    const qsizetype need = qsizetype(width) * height * channels;
    const QByteArrayView pixels = datagram.sliced(kHeaderSize);
    const uchar *source = reinterpret_cast<const uchar *>(pixels.data());
    // A short frame is completed with zeros: the wiring may name any pixel of the frame, and
    // reading it from the datagram could run past the end.
    if (pixels.size() < need) {
        padded.fill(0, need);
        std::memcpy(padded.data(), pixels.data(), size_t(pixels.size()));
        source = reinterpret_cast<const uchar *>(padded.constData());
    }
    writePixels(source, channels, reinterpret_cast<uchar *>(out.data()) + payloadOffset);
    framed = true;
    return {Outcome::Encoded, out};
}

LedEncoder::Encoded LedEncoder::encodeRaw(QByteArrayView datagram)
{
    // The datagram goes out as it came; only what a blank or a fade needs is kept.
    if (keepLast) {
        lastRaw.resize(datagram.size());
        std::memcpy(lastRaw.data(), datagram.data(), size_t(datagram.size()));
        framed = true;
    } else if (ReadFrameHeader(datagram)) {
        // A blank is a frame of the last frame's size, channels and maxval: its header and length.
        lastRaw.resize(datagram.size());
        // The bytes after the header are left unset; while keepLast is off, dimmedRaw() overwrites
        // them with 0 and last() returns nothing.
        std::memcpy(
            lastRaw.data(), datagram.data(), size_t(std::min(datagram.size(), kHeaderSize)));
        framed = true;
    }
    return {Outcome::Encoded, datagram};
}

void LedEncoder::rewire(int width, int height)
{
    wiredWidth = width;
    wiredHeight = height;
    wiring = LedWiring::map(settings, width, height);
    payloadOffset = headerSize(settings.format);
    const qsizetype total
        = payloadOffset + 3 * qsizetype(wiring.size()) + trailerSize(settings.format);
    out.fill(0, total);
    // Framing depends on the format and LED count alone, so it is written once per size and later
    // frames replace just the payload. An empty wiring is skipped, as its count less one would be
    // negative.
    if (!wiring.empty() && ledCount() <= LedOptions::maxLeds(settings.format))
        writeFraming(settings.format, ledCount(), reinterpret_cast<uchar *>(out.data()), total);
}

void LedEncoder::buildLevels(int maxval)
{
    levelsMaxval = maxval;
    for (int v = 0; v < 256; ++v) {
        // Values above maxval count as maxval; a maxval of 0 leaves nothing lit.
        const int colour = maxval == 0 ? 0 : roundedRatio(std::min(v, maxval), 255, maxval);
        // Brightness applies to the already rounded colour: with maxval 100 and brightness 50, the
        // value 100 becomes 255 and then 127.5, rounded to 128.
        uchar level = uchar(roundedRatio(colour, settings.brightness, 100));
        // Tested after scaling, because a brighter colour can be dimmed to exactly the start byte.
        if (settings.format == LedFormat::Glediator && level == kGlediatorStart)
            level = kGlediatorStandIn;
        levels[size_t(v)] = level;
    }
}

void LedEncoder::writePixels(const uchar *pixels, int channels, uchar *led) const
{
    // order[k] is the place in the pixel's three bytes that is sent k-th, so {1, 0, 2} sends the
    // second byte first.
    const std::array<int, 3> &order = settings.order;
    if (channels == 3) {
        for (const int pixel : wiring) {
            // A negative entry is an LED without a pixel; it still takes its three bytes, so the
            // LEDs after it keep their places.
            if (pixel < 0) {
                led[0] = led[1] = led[2] = 0;
            } else {
                const uchar *rgb = pixels + 3 * qsizetype(pixel);
                led[0] = levels[rgb[order[0]]];
                led[1] = levels[rgb[order[1]]];
                led[2] = levels[rgb[order[2]]];
            }
            led += 3;
        }
        return;
    }
    for (const int pixel : wiring) {
        const uchar grey = pixel < 0 ? 0 : levels[pixels[pixel]];
        led[0] = led[1] = led[2] = grey;
        led += 3;
    }
}

QByteArrayView LedEncoder::dimmed(int level, int steps)
{
    if (!framed)
        return {};
    if (settings.format == LedFormat::Raw)
        return dimmedRaw(level, steps);
    dimmedOut = out;
    // Works on a copy: out keeps its full level, so each step of a fade is computed from the
    // original and rounding errors do not add up.
    dimmedOut.detach();
    // Start, length and end bytes stay outside the loop, as scaling them would spoil the framing.
    const qsizetype end = dimmedOut.size() - trailerSize(settings.format);
    uchar *bytes = reinterpret_cast<uchar *>(dimmedOut.data());
    for (qsizetype i = payloadOffset; i < end; ++i) {
        uchar b = uchar(roundedRatio(bytes[i], level, steps));
        // Dimming can produce the start byte anew: 2 at level 1 of 2 becomes 1 and is sent as 2. A
        // 0 stays 0.
        if (settings.format == LedFormat::Glediator && b == kGlediatorStart)
            b = kGlediatorStandIn;
        bytes[i] = b;
    }
    return dimmedOut;
}

QByteArrayView LedEncoder::dimmedRaw(int level, int steps)
{
    dimmedOut = lastRaw;
    dimmedOut.detach();
    uchar *bytes = reinterpret_cast<uchar *>(dimmedOut.data());
    const bool kept = keepLast;
    // The header is left as it came, so the result is still a frame of the same size. Without
    // keepLast the pixels are 0 at every level, which makes each call a blank rather than a fade.
    for (qsizetype i = kHeaderSize; i < dimmedOut.size(); ++i)
        bytes[i] = kept ? uchar(roundedRatio(bytes[i], level, steps)) : 0;
    return dimmedOut;
}

QByteArrayView LedEncoder::last() const
{
    if (!framed)
        return {};
    // Without keepLast the pixels were not stored, so there is no frame to repeat.
    if (settings.format == LedFormat::Raw)
        return keepLast ? QByteArrayView(lastRaw) : QByteArrayView();
    return out;
}
