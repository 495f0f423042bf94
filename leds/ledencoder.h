#pragma once

#include "leds/ledoptions.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <vector>

// Turns MCUF frame datagrams into the bytes of one output's format: colour to 8-bit RGB, the
// region, turn, flip and serpentine wiring, brightness and colour order, inside the format's
// framing. What depends only on the frame's size (the wiring) or its maxval (the value table) is
// worked out when that changes, not per frame. Also gives the last frame dimmed, and black, for a
// stream that stops.
class LedEncoder
{
public:
    enum class Outcome {
        Encoded,
        // Not a frame datagram, or one without a whole header or without pixels.
        NotAFrame,
        // A frame of a channel count other than 1 or 3, which an RGB panel cannot show.
        NotRgb,
        // More LEDs than one frame of the format carries.
        TooManyLeds,
    };
    struct Encoded
    {
        Outcome outcome = Outcome::NotAFrame;
        // The bytes for the line; valid until the next call, or, for raw, as long as the datagram.
        QByteArrayView bytes;
    };

    explicit LedEncoder(const LedOptions &options = {});

    // Keeps a copy of each raw datagram, so that it can be dimmed or written again later; LED
    // formats always keep their last bytes.
    void setKeepLast(bool keep) { keepLast = keep; }

    Encoded encode(QByteArrayView datagram);
    // The last frame encoded (the last raw datagram kept), each byte scaled by level / steps; 0 is
    // black. Empty before any frame.
    QByteArrayView dimmed(int level, int steps);
    QByteArrayView blank() { return dimmed(0, 1); }
    // The last frame's bytes as encoded; empty before any frame (or, for raw, unless kept).
    QByteArrayView last() const;
    // The LED bytes alone of what encode(), dimmed() or blank() gave for an LED format, without
    // its framing: what a network panel's packets carry.
    QByteArrayView ledBytes(QByteArrayView encoded) const
    {
        return encoded.sliced(payloadOffset, 3 * qsizetype(wiring.size()));
    }

    bool hasFrame() const { return framed; }
    // LEDs of the last frame encoded.
    qint64 ledCount() const { return qint64(wiring.size()); }
    const LedOptions &options() const { return settings; }

private:
    Encoded encodeRaw(QByteArrayView datagram);
    void rewire(int width, int height);
    void buildLevels(int maxval);
    void writePixels(const uchar *pixels, int channels, uchar *out) const;
    QByteArrayView dimmedRaw(int level, int steps);

    LedOptions settings;
    bool keepLast = false;
    bool framed = false;
    int wiredWidth = -1;
    int wiredHeight = -1;
    std::vector<int> wiring;
    int levelsMaxval = -1;
    // Pixel byte to LED byte: colour scaling and brightness (and, for glediator, 01 sent as 02).
    std::array<uchar, 256> levels{};
    // Where the pixel bytes start in the framed output, and the framing's trailer.
    qsizetype payloadOffset = 0;
    QByteArray out;
    QByteArray dimmedOut;
    // A frame shorter than its header says, completed with black.
    QByteArray padded;
    QByteArray lastRaw;
};
