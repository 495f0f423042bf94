#include "tools/testpicture.h"

#include "protocol/frameheader.h"

#include <array>
#include <cstdint>

namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = kGlyphWidth + 1;

// 5 × 7 glyphs of the word, one row a byte, leftmost pixel in bit 4.
constexpr std::array<std::array<std::uint8_t, kGlyphHeight>, 6> kWord{{
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, // V
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, // E
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, // X
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, // I
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, // L
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // O
}};

// 0..255..0 over a period of 512.
int triangle(qint64 phase)
{
    const int p = int(((phase % 512) + 512) % 512);
    return p < 256 ? p : 511 - p;
}

} // namespace

TestPicture::TestPicture(int width, int height, int maxval)
    : pictureWidth(width)
    , pictureHeight(height)
    , pictureMaxval(maxval)
{ }

bool TestPicture::lettering(int x, int y, qint64 n) const
{
    // Letters twice as big as the font from about 20 rows up, so the word reads on a panel.
    const int scale = pictureHeight >= 20 ? pictureHeight / 10 : 1;
    const int wordWidth = int(kWord.size()) * kGlyphAdvance * scale;
    const qint64 period = pictureWidth + wordWidth;
    const int left = pictureWidth - int(n % period);
    const int top = (pictureHeight - kGlyphHeight * scale) / 2;

    const int column = (x - left) / scale;
    const int row = (y - top) / scale;
    if (x < left || y < top || row >= kGlyphHeight || column >= int(kWord.size()) * kGlyphAdvance)
        return false;
    const int within = column % kGlyphAdvance;
    if (within >= kGlyphWidth)
        return false;
    return (kWord[std::size_t(column / kGlyphAdvance)][std::size_t(row)]
               >> (kGlyphWidth - 1 - within))
        & 1;
}

QByteArray TestPicture::frame(qint64 n) const
{
    QByteArray pixels(qsizetype(pictureWidth) * pictureHeight, Qt::Uninitialized);
    char *pixel = pixels.data();
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < pictureWidth; ++x) {
            int value = pictureMaxval;
            if (!lettering(x, y, n)) {
                // Two waves drifting at different speeds, kept below 60 % so the word stands out.
                const int level = (triangle(x * 8 + n * 3) + triangle(y * 16 - n * 5)) * 3 / 10;
                value = level * pictureMaxval / 255;
            }
            *pixel++ = char(value);
        }
    }
    return FrameDatagram(pictureWidth, pictureHeight, 1, pictureMaxval, pixels);
}
