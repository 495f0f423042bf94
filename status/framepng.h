#pragma once

#include "status/relaysnapshot.h"

#include <QByteArray>

// A frame as a PNG image, one square of scale × scale image pixels per frame pixel: grey for one
// channel, RGB for three, each value v scaled to 8 bits as round(v · 255 / maxval) with values
// above maxval taken as maxval (all black for maxval 0).
namespace FramePng {

constexpr int kMaxScale = 32;
// The scale is lowered until the image fits, so a large frame cannot make a huge image.
constexpr qint64 kMaxImagePixels = qint64(1) << 22;

// The scale used for a frame asked at this scale: 1..kMaxScale and within kMaxImagePixels.
int fittingScale(const RelaySnapshot::Frame &frame, int scale);
// Empty for a frame without pixels (width or height 0) or when libpng fails.
QByteArray encode(const RelaySnapshot::Frame &frame, int scale);

} // namespace FramePng
