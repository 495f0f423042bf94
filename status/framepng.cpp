#include "status/framepng.h"

#include "protocol/frameheader.h"

#include <algorithm>
#include <csetjmp>
#include <png.h>
#include <vector>

namespace FramePng {

namespace {

// One row of the image as it goes to libpng, the frame's row widened by the scale.
std::vector<png_byte> imageRow(const RelaySnapshot::Frame &frame, int y, int scale)
{
    const int channels = frame.channels;
    const qsizetype rowStart = kHeaderSize + qsizetype(y) * frame.width * channels;
    std::vector<png_byte> row(size_t(frame.width) * size_t(scale) * size_t(channels));
    size_t at = 0;
    for (int x = 0; x < frame.width; ++x) {
        for (int c = 0; c < channels; ++c) {
            const qsizetype offset = rowStart + qsizetype(x) * channels + c;
            // A datagram shorter than its header says lacks the last pixels: black.
            const int value = offset < frame.datagram.size() ? quint8(frame.datagram[offset]) : 0;
            const int clamped = std::min(value, frame.maxval);
            const png_byte scaled = frame.maxval > 0
                ? png_byte((2 * clamped * 255 + frame.maxval) / (2 * frame.maxval))
                : png_byte(0);
            for (int s = 0; s < scale; ++s)
                row[at + size_t(s) * size_t(channels) + size_t(c)] = scaled;
        }
        at += size_t(scale) * size_t(channels);
    }
    return row;
}

void appendToBuffer(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<QByteArray *>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void flushNothing(png_structp) { }

// libpng reports a failure by a long jump back into write(); no C++ object with a destructor
// is created between the setjmp and the jump.
bool write(QByteArray &out, const std::vector<std::vector<png_byte>> &rows, int width, int height,
    int channels)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, appendToBuffer, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
        channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (const std::vector<png_byte> &row : rows)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

int fittingScale(const RelaySnapshot::Frame &frame, int scale)
{
    scale = std::clamp(scale, 1, kMaxScale);
    const qint64 pixels = qint64(frame.width) * frame.height;
    while (scale > 1 && pixels * scale * scale > kMaxImagePixels)
        --scale;
    return scale;
}

QByteArray encode(const RelaySnapshot::Frame &frame, int scale)
{
    if (frame.width <= 0 || frame.height <= 0)
        return {};
    scale = fittingScale(frame, scale);
    if (qint64(frame.width) * frame.height > kMaxImagePixels)
        return {};
    // Each frame row once; the enlarged image repeats it scale times.
    std::vector<std::vector<png_byte>> rows;
    rows.reserve(size_t(frame.height) * size_t(scale));
    for (int y = 0; y < frame.height; ++y) {
        const std::vector<png_byte> row = imageRow(frame, y, scale);
        for (int s = 0; s < scale; ++s)
            rows.push_back(row);
    }
    QByteArray out;
    if (!write(out, rows, frame.width * scale, frame.height * scale, frame.channels))
        return {};
    return out;
}

} // namespace FramePng
