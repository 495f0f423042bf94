#pragma once

#include <QString>

#include <array>
#include <optional>

// How one output turns frames into bytes: the framing its controller expects, the part of the
// frame it shows, how that part is turned and wired, how bright and in which colour order.
enum class LedFormat { Raw, Adalight, Tpm2, Glediator };
enum class LedFlip { None, X, Y };

// A rectangle of the frame in frame pixels; it may reach beyond the frame.
struct LedRegion
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    qint64 ledCount() const { return qint64(width) * height; }
    bool operator==(const LedRegion &) const = default;
};

struct LedOptions
{
    LedFormat format = LedFormat::Raw;
    // Empty: the whole frame, whatever its size.
    std::optional<LedRegion> region;
    // Clockwise, in degrees: 0, 90, 180 or 270.
    int rotate = 0;
    LedFlip flip = LedFlip::None;
    bool serpentine = false;
    // Percent, 1 to 100.
    int brightness = 100;
    // For each byte of an LED, which colour it carries (0 red, 1 green, 2 blue).
    std::array<int, 3> order{0, 1, 2};

    // Options that only a format of LEDs takes, so raw refuses them.
    bool mapsPixels() const
    {
        return region || rotate != 0 || flip != LedFlip::None || serpentine || brightness != 100
            || order != std::array<int, 3>{0, 1, 2};
    }

    static QString formatName(LedFormat format);
    static std::optional<LedFormat> parseFormat(const QString &text);
    static std::optional<std::array<int, 3>> parseOrder(const QString &text);
    static QString orderName(const std::array<int, 3> &order);
    // The most LEDs one frame of the format can carry; raw has no such limit of its own.
    static qint64 maxLeds(LedFormat format);
};
