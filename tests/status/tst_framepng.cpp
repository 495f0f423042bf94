/*
 * Encodes small frames as PNG, decodes the result and compares the pixels, so the tests depend on
 * the picture and not on how it was compressed. frameOf builds the input, a frame whose fields and
 * datagram header agree while its pixels may be fewer than they claim. The remaining tests cover
 * how far a requested scale is lowered and which frames give no image.
 */
#include "protocol/frameheader.h"
#include "status/framepng.h"
#include "tests/support/decodedpng.h"

#include <QTest>

// Lets a frame be stored in a test table, whose cells are kept by meta-type.
Q_DECLARE_METATYPE(RelaySnapshot::Frame)

namespace {

RelaySnapshot::Frame frameOf(int width, int height, int channels, int maxval, QByteArray pixels)
{
    RelaySnapshot::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.channels = channels;
    frame.maxval = maxval;
    frame.datagram = FrameDatagram(width, height, channels, maxval, pixels);
    return frame;
}

} // namespace

class TestFramePng : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pixels_data();
    void pixels();
    void scaleFits_data();
    void scaleFits();
    void noPixelsNoImage();
};

void TestFramePng::pixels_data()
{
    QTest::addColumn<RelaySnapshot::Frame>("frame");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("grey at full range") << frameOf(3, 1, 1, 255, QByteArray::fromHex("00 7f ff"))
                                        << 1 << 3 << 1 << 1 << QByteArray::fromHex("00 7f ff");
    // 1·255/10 = 25.5 rounds up to 26, 3·255/10 = 76.5 to 77, 4·255/10 = 102 exactly.
    QTest::newRow("grey maxval 10, halves up")
        << frameOf(4, 1, 1, 10, QByteArray::fromHex("01 03 04 0a")) << 1 << 4 << 1 << 1
        << QByteArray::fromHex("1a 4d 66 ff");
    // 0x0b is 11, above the maxval of 10. Scaled without a limit it would come to about 280, which
    // does not fit a byte.
    QTest::newRow("above maxval taken as maxval")
        << frameOf(2, 1, 1, 10, QByteArray::fromHex("0b ff")) << 1 << 2 << 1 << 1
        << QByteArray::fromHex("ff ff");
    // 1·255/3 = 85, 2·255/3 = 170.
    QTest::newRow("maxval 3") << frameOf(4, 1, 1, 3, QByteArray::fromHex("00 01 02 03")) << 1 << 4
                              << 1 << 1 << QByteArray::fromHex("00 55 aa ff");
    // There is no range to divide by, so even a pixel of 5 has to come out black.
    QTest::newRow("maxval 0 is black") << frameOf(2, 1, 1, 0, QByteArray::fromHex("00 05")) << 1
                                       << 2 << 1 << 1 << QByteArray::fromHex("00 00");
    QTest::newRow("rgb, rows top down")
        << frameOf(1, 2, 3, 255, QByteArray::fromHex("ff0000 0000ff")) << 1 << 1 << 2 << 3
        << QByteArray::fromHex("ff0000 0000ff");
    // 50·255/100 = 127.5 rounds up to 128 (80), 100 becomes 255 (ff), and 1·255/100 = 2.55 rounds
    // to 3.
    QTest::newRow("rgb maxval 100") << frameOf(1, 1, 3, 100, QByteArray::fromHex("32 64 01")) << 1
                                    << 1 << 1 << 3 << QByteArray::fromHex("80 ff 03");
    // Pixels are doubled across and rows are doubled down, so 01 02 becomes two rows of 01 01 02
    // 02.
    QTest::newRow("grey scale 2: each pixel a square")
        << frameOf(2, 2, 1, 255, QByteArray::fromHex("01 02 03 04")) << 2 << 4 << 4 << 1
        << QByteArray::fromHex("01010202 01010202 03030404 03030404");
    QTest::newRow("rgb scale 3") << frameOf(1, 1, 3, 255, QByteArray::fromHex("0a141e")) << 3 << 3
                                 << 3 << 3 << QByteArray::fromHex("0a141e0a141e0a141e").repeated(3);
    // The header claims three pixels and only one follows; the encoder must fill in the rest and
    // not read past the datagram.
    QTest::newRow("short datagram: missing pixels black") << frameOf(3, 1, 1, 255,
        QByteArray::fromHex("40")) << 1 << 3 << 1 << 1 << QByteArray::fromHex("40 00 00");
    // 99 is lowered to 32, so the single pixel becomes 32 × 32 = 1024 equal ones.
    QTest::newRow("scale above the largest is the largest") << frameOf(1, 1, 1, 255,
        QByteArray::fromHex("80")) << 99 << 32 << 32 << 1 << QByteArray(32 * 32, char(0x80));
}

void TestFramePng::pixels()
{
    QFETCH(RelaySnapshot::Frame, frame);
    QFETCH(int, scale);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(QByteArray, expected);
    const QByteArray png = FramePng::encode(frame, scale);
    // These eight bytes are the signature that starts any PNG file.
    QCOMPARE(png.left(8), QByteArray::fromHex("89504e470d0a1a0a"));
    const DecodedPng decoded = DecodedPng::read(png);
    QCOMPARE(decoded.width, width);
    QCOMPARE(decoded.height, height);
    QCOMPARE(decoded.channels, channels);
    // Compared as hex text, so a failure shows the differing bytes in readable form.
    QCOMPARE(decoded.pixels.toHex(' '), expected.toHex(' '));
}

void TestFramePng::scaleFits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("scale");
    QTest::newRow("small frame keeps its scale") << 16 << 16 << 32 << 32;
    QTest::newRow("zero asked is one") << 16 << 16 << 0 << 1;
    // 2048 × 2048 pixels is the largest image: 256 wide at 8, 64 wide at 32.
    QTest::newRow("at the limit") << 64 << 64 << 32 << 32;
    // 256 × 32 would be 8192 pixels wide; 2048 / 256 = 8 is the largest scale that fits.
    QTest::newRow("lowered to fit") << 256 << 256 << 32 << 8;
    QTest::newRow("just over at 9") << 256 << 256 << 9 << 8;
    // A 4096 × 4096 frame is over the limit even unscaled, yet the answer stays 1 and not 0.
    QTest::newRow("never below one") << 4096 << 4096 << 4 << 1;
}

void TestFramePng::scaleFits()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, asked);
    QFETCH(int, scale);
    // Only the size is set and the datagram stays empty, so the scale has to follow from width and
    // height alone.
    RelaySnapshot::Frame frame;
    frame.width = width;
    frame.height = height;
    QCOMPARE(FramePng::fittingScale(frame, asked), scale);
}

// An empty array is the answer for a frame without an image. That covers a zero in either
// dimension as well as a size too large to encode.
void TestFramePng::noPixelsNoImage()
{
    QCOMPARE(FramePng::encode(frameOf(0, 4, 1, 255, {}), 1), QByteArray());
    QCOMPARE(FramePng::encode(frameOf(4, 0, 1, 255, {}), 1), QByteArray());
    // A header claiming more pixels than any image may hold (its datagram has none of them).
    QCOMPARE(FramePng::encode(frameOf(32767, 32767, 1, 255, {}), 1), QByteArray());
}

QTEST_GUILESS_MAIN(TestFramePng)
#include "tst_framepng.moc"
