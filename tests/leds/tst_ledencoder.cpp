/*
 * Checks the whole way from a frame datagram to the bytes a LED controller gets.
 * LedEncoder::encode() reads the frame, scales its colours to 8 bits, places the pixels in wiring
 * order and wraps them in the chosen format; each table varies one of these stages and holds the
 * rest still. The later tests look at what an encoder remembers between calls: the last output,
 * which dimmed() works from when keeping is switched on, the shape that blank() needs, and the
 * wiring, which has to follow a change of frame size.
 */
#include "leds/ledencoder.h"
#include "protocol/frameheader.h"

#include <QTest>

// Lets whole option sets stand in a column of the wiring and skipped tables.
Q_DECLARE_METATYPE(LedOptions)

namespace {

// The pixels go in as given, not measured against the size, so a test can also build a frame that
// stops short.
QByteArray frame(int width, int height, int channels, int maxval, const QByteArray &pixels)
{
    return FrameDatagram(width, height, channels, maxval, pixels);
}

// All but the format stays at its default, so a test sets only the options it is about.
LedOptions as(LedFormat format)
{
    LedOptions options;
    options.format = format;
    return options;
}

// The 3×2 grey frame the wiring cases read:  a b c / d e f.
const QByteArray kSixPixels = QByteArray::fromHex("0a141e28323c");
// The same six values as in kSixPixels, in the same order; change one and the other has to follow,
// or the wiring rows expect pixels that are not in the frame.
constexpr char a = 0x0a, b = 0x14, c = 0x1e, d = 0x28, e = 0x32, f = 0x3c;

// The length comes from the list, so the zeros that stand for dark LEDs are kept and do not end
// the array.
QByteArray bytes(std::initializer_list<char> values)
{
    return QByteArray(values.begin(), qsizetype(values.size()));
}

// Glediator's start byte, then each grey value three times (R = G = B).
QByteArray greyLeds(const QByteArray &values)
{
    // For {a, b} this gives 01 0a0a0a 141414. A grey of 01 is not replaced here as the encoder
    // would replace it, so the values passed in must avoid it.
    QByteArray bytes(1, 0x01);
    for (const char value : values)
        bytes.append(3, value);
    return bytes;
}

} // namespace

class TestLedEncoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats_data();
    void formats();
    void colour_data();
    void colour();
    void wiring_data();
    void wiring();
    void brightnessAndOrder_data();
    void brightnessAndOrder();
    void skipped_data();
    void skipped();
    void dimmed_data();
    void dimmed();
    void rawBlankKeepsTheFrameShape();
    void newFrameSizeRewires();
};

void TestLedEncoder::formats_data()
{
    QTest::addColumn<LedFormat>("format");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray twoLeds = frame(2, 1, 3, 255, QByteArray::fromHex("010203040506"));
    // Raw passes on what it gets, so even bytes that are no frame count as encoded, while the
    // other formats skip them.
    QTest::newRow("raw: the datagram as it came") << LedFormat::Raw << twoLeds << twoLeds;
    QTest::newRow("raw: not even a frame")
        << LedFormat::Raw << QByteArray("hello") << QByteArray("hello");
    // "Ada", N-1 = 1, checksum 00 ^ 01 ^ 55.
    QTest::newRow("adalight: two LEDs")
        << LedFormat::Adalight << twoLeds << QByteArray::fromHex("416461000154010203040506");
    // N-1 = 299 = 01 2b, checksum 01 ^ 2b ^ 55 = 7f.
    QTest::newRow("adalight: 300 LEDs, both count bytes")
        << LedFormat::Adalight << frame(300, 1, 1, 255, QByteArray(300, 0))
        << QByteArray(QByteArray::fromHex("416461012b7f") + QByteArray(900, 0));
    // N-1 = 0x5554, checksum 55 ^ 54 ^ 55 = 54.
    QTest::newRow("adalight: checksum of equal bytes")
        << LedFormat::Adalight << frame(0x5555, 1, 1, 255, QByteArray(0x5555, 0))
        << QByteArray(QByteArray::fromHex("416461555454") + QByteArray(3 * 0x5555, 0));
    // The length counts payload bytes, not LEDs: 2 · 3 = 00 06.
    QTest::newRow("tpm2: two LEDs")
        << LedFormat::Tpm2 << twoLeds << QByteArray::fromHex("c9da000601020304050636");
    // 300 LEDs: 900 = 03 84 payload bytes.
    QTest::newRow("tpm2: 300 LEDs") << LedFormat::Tpm2 << frame(300, 1, 1, 255, QByteArray(300, 0))
                                    << QByteArray(QByteArray::fromHex("c9da0384")
                                           + QByteArray(900, 0) + QByteArray::fromHex("36"));
    QTest::newRow("glediator: two LEDs")
        << LedFormat::Glediator << frame(2, 1, 3, 255, QByteArray::fromHex("0a0b0c0d0e0f"))
        << QByteArray::fromHex("010a0b0c0d0e0f");
    // 01 opens a Glediator frame, so within the pixels it would look like the start of the next
    // one. Only 01 is moved: 00 stays, and 01 02 03 00 01 02 becomes 02 02 03 00 02 02.
    QTest::newRow("glediator: a pixel byte 01 goes as 02")
        << LedFormat::Glediator << frame(2, 1, 3, 255, QByteArray::fromHex("010203000102"))
        << QByteArray::fromHex("01020203000202");
    // maxval 255 at brightness 100 is the identity, so only the scaling can make an 01 here.
    QTest::newRow("glediator: 01 after scaling goes as 02")
        << LedFormat::Glediator << frame(1, 1, 1, 255, QByteArray::fromHex("01"))
        << QByteArray::fromHex("01020202");
}

void TestLedEncoder::formats()
{
    QFETCH(LedFormat, format);
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, expected);
    LedEncoder encoder(as(format));
    const LedEncoder::Encoded encoded = encoder.encode(datagram);
    // The outcome comes first, so a skipped datagram is reported as such and not as a difference
    // in bytes.
    QCOMPARE(encoded.outcome, LedEncoder::Outcome::Encoded);
    QCOMPARE(encoded.bytes.toByteArray().toHex(), expected.toHex());
}

void TestLedEncoder::colour_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("maxval");
    QTest::addColumn<QByteArray>("pixel");
    QTest::addColumn<QByteArray>("led");
    QTest::newRow("grey 255: R = G = B")
        << 1 << 255 << QByteArray::fromHex("80") << QByteArray::fromHex("808080");
    // 3 · 255 / 15 = 51, which is 33 in hex.
    QTest::newRow("grey 15: 3 is 51")
        << 1 << 15 << QByteArray::fromHex("03") << QByteArray::fromHex("333333");
    QTest::newRow("rgb 255: identity")
        << 3 << 255 << QByteArray::fromHex("00807f") << QByteArray::fromHex("00807f");
    QTest::newRow("maxval 1: on is full")
        << 3 << 1 << QByteArray::fromHex("010001") << QByteArray::fromHex("ff00ff");
    // 255 / 15 = 17, so 7 becomes 119 (77) and 8 becomes 136 (88) with nothing to round.
    QTest::newRow("maxval 15: 15 7 8")
        << 3 << 15 << QByteArray::fromHex("0f0708") << QByteArray::fromHex("ff7788");
    // 3·255/7 = 109.29, 4·255/7 = 145.71, 50·255/100 = 127.5 (a half, up).
    QTest::newRow("maxval 7: rounded")
        << 3 << 7 << QByteArray::fromHex("030401") << QByteArray::fromHex("6d9224");
    QTest::newRow("maxval 100: half up")
        << 1 << 100 << QByteArray::fromHex("32") << QByteArray::fromHex("808080");
    // 0x10 is 16, one above maxval: scaled as it is it would give 272, which does not fit a byte.
    QTest::newRow("above maxval taken as maxval")
        << 3 << 15 << QByteArray::fromHex("10c8ff") << QByteArray::fromHex("ffffff");
    // There is nothing to divide by here, so whatever the pixels hold, the LED stays dark.
    QTest::newRow("maxval 0: dark")
        << 3 << 0 << QByteArray::fromHex("0005ff") << QByteArray::fromHex("000000");
}

void TestLedEncoder::colour()
{
    QFETCH(int, channels);
    QFETCH(int, maxval);
    QFETCH(QByteArray, pixel);
    QFETCH(QByteArray, led);
    // Adalight sends a pixel byte of 01 as it is, where Glediator would change it. For one LED its
    // header is fixed: N-1 = 0, checksum 00 ^ 00 ^ 55 = 55.
    LedEncoder encoder(as(LedFormat::Adalight));
    const LedEncoder::Encoded encoded = encoder.encode(frame(1, 1, channels, maxval, pixel));
    QCOMPARE(encoded.outcome, LedEncoder::Outcome::Encoded);
    QCOMPARE(encoded.bytes.toByteArray().toHex(),
        QByteArray(QByteArray::fromHex("416461000055") + led).toHex());
}

// Each row gives the frame's pixels in the order the chain of LEDs meets them. The region is cut
// first, then turned, then flipped, and serpentine comes last, reversing every second row of the
// result.
void TestLedEncoder::wiring_data()
{
    QTest::addColumn<LedOptions>("options");
    QTest::addColumn<QByteArray>("leds");
    // Glediator fits these cases because it adds a single byte, and neither the six values nor the
    // 0 of a dark LED is the 01 it would replace.
    const auto wired = [](int rotate, LedFlip flip, bool serpentine) {
        LedOptions options = as(LedFormat::Glediator);
        options.rotate = rotate;
        options.flip = flip;
        options.serpentine = serpentine;
        return options;
    };
    const auto region = [](int x, int y, int width, int height) {
        LedOptions options = as(LedFormat::Glediator);
        options.region = LedRegion{x, y, width, height};
        return options;
    };
    using F = LedFlip;
    QTest::newRow("as it is") << wired(0, F::None, false) << bytes({a, b, c, d, e, f});
    // The second row runs backwards, so d e f is met as f e d.
    QTest::newRow("serpentine") << wired(0, F::None, true) << bytes({a, b, c, f, e, d});
    // Turned clockwise, the frame is two wide and three high: d a / e b / f c.
    QTest::newRow("90") << wired(90, F::None, false) << bytes({d, a, e, b, f, c});
    // The rows reversed are those of the turned picture, so of d a / e b / f c only the middle one
    // changes, to b e.
    QTest::newRow("90 serpentine") << wired(90, F::None, true) << bytes({d, a, b, e, f, c});
    QTest::newRow("180") << wired(180, F::None, false) << bytes({f, e, d, c, b, a});
    QTest::newRow("180 serpentine") << wired(180, F::None, true) << bytes({f, e, d, a, b, c});
    QTest::newRow("270") << wired(270, F::None, false) << bytes({c, f, b, e, a, d});
    QTest::newRow("270 serpentine") << wired(270, F::None, true) << bytes({c, f, e, b, a, d});
    QTest::newRow("flip x") << wired(0, F::X, false) << bytes({c, b, a, f, e, d});
    QTest::newRow("flip x serpentine") << wired(0, F::X, true) << bytes({c, b, a, d, e, f});
    QTest::newRow("flip y") << wired(0, F::Y, false) << bytes({d, e, f, a, b, c});
    QTest::newRow("flip y serpentine") << wired(0, F::Y, true) << bytes({d, e, f, c, b, a});
    // Shows the order of the two steps: turning first gives d a / e b / f c and the flip then a d
    // / b e / c f. Flipping first would give f c / e b / d a, the result of the flip y row below.
    QTest::newRow("90 then flip x") << wired(90, F::X, false) << bytes({a, d, b, e, c, f});
    QTest::newRow("90 then flip x serpentine")
        << wired(90, F::X, true) << bytes({a, d, e, b, c, f});
    QTest::newRow("90 then flip y") << wired(90, F::Y, false) << bytes({f, c, e, b, d, a});
    QTest::newRow("region inside") << region(1, 0, 2, 2) << bytes({b, c, e, f});
    // The region starts at f, the last pixel, so its other three places lie outside the frame.
    // They stay in the chain as dark LEDs, which keeps the LEDs after them in position.
    QTest::newRow("region partly outside") << region(2, 1, 2, 2) << bytes({f, 0, 0, 0});
    QTest::newRow("region larger than the frame")
        << region(0, 0, 4, 3) << bytes({a, b, c, 0, d, e, f, 0, 0, 0, 0, 0});
    // A region that misses the frame altogether is no error: the output has its two LEDs, both
    // dark.
    QTest::newRow("region wholly outside") << region(5, 5, 2, 1) << bytes({0, 0});
    LedOptions turnedRegion = region(1, 0, 2, 2);
    turnedRegion.rotate = 90;
    turnedRegion.serpentine = true;
    // The region b c / e f turns into e b / f c, and the second row reversed gives e b c f.
    // Turning the whole frame before cutting would pick other pixels.
    QTest::newRow("region turned 90, serpentine") << turnedRegion << bytes({e, b, c, f});
}

void TestLedEncoder::wiring()
{
    QFETCH(LedOptions, options);
    QFETCH(QByteArray, leds);
    LedEncoder encoder(options);
    // The frame is 3 wide and 2 high, so width and height taken for each other cannot go
    // unnoticed.
    const LedEncoder::Encoded encoded = encoder.encode(frame(3, 2, 1, 255, kSixPixels));
    QCOMPARE(encoded.outcome, LedEncoder::Outcome::Encoded);
    QCOMPARE(encoded.bytes.toByteArray().toHex(), greyLeds(leds).toHex());
}

void TestLedEncoder::brightnessAndOrder_data()
{
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("maxval");
    QTest::addColumn<QByteArray>("pixel");
    QTest::addColumn<QByteArray>("led");
    const QByteArray rgb = QByteArray::fromHex("0a141e");
    QTest::newRow("rgb") << 100 << "rgb" << 255 << rgb << QByteArray::fromHex("0a141e");
    QTest::newRow("rbg") << 100 << "rbg" << 255 << rgb << QByteArray::fromHex("0a1e14");
    // The letters name the colours in the order they are sent: green 14, red 0a, blue 1e.
    QTest::newRow("grb") << 100 << "grb" << 255 << rgb << QByteArray::fromHex("140a1e");
    QTest::newRow("gbr") << 100 << "gbr" << 255 << rgb << QByteArray::fromHex("141e0a");
    QTest::newRow("brg") << 100 << "brg" << 255 << rgb << QByteArray::fromHex("1e0a14");
    QTest::newRow("bgr") << 100 << "bgr" << 255 << rgb << QByteArray::fromHex("1e140a");
    // 255/2 = 127.5 and 101/2 = 50.5 round up; 1/2 = 0.5 too.
    QTest::newRow("brightness 50")
        << 50 << "rgb" << 255 << QByteArray::fromHex("ff6501") << QByteArray::fromHex("803301");
    // 255, 150 and 50 at one percent are 2.55, 1.5 and 0.5, rounded to 3, 2 and 1.
    QTest::newRow("brightness 1") << 1 << "rgb" << 255 << QByteArray::fromHex("ff9632")
                                  << QByteArray::fromHex("030201");
    // The colour is rounded first (50 of 100 is 128), then the brightness (64).
    QTest::newRow("brightness after colour")
        << 50 << "rgb" << 100 << QByteArray::fromHex("326400") << QByteArray::fromHex("408000");
    // Brightness belongs to the colour, not to the place in the output: red ff becomes 80 and
    // green 64 becomes 32, then green goes first.
    QTest::newRow("brightness 50, grb")
        << 50 << "grb" << 255 << QByteArray::fromHex("ff6400") << QByteArray::fromHex("328000");
}

void TestLedEncoder::brightnessAndOrder()
{
    QFETCH(int, brightness);
    QFETCH(QString, order);
    QFETCH(int, maxval);
    QFETCH(QByteArray, pixel);
    QFETCH(QByteArray, led);
    // Tpm2 leaves the 01 that the brightness rows expect as it is.
    LedOptions options = as(LedFormat::Tpm2);
    options.brightness = brightness;
    const std::optional<std::array<int, 3>> parsed = LedOptions::parseOrder(order);
    // parseOrder() gives an optional, so a text it refuses must end the test before the value is
    // read.
    QVERIFY(parsed);
    options.order = *parsed;
    LedEncoder encoder(options);
    const LedEncoder::Encoded encoded = encoder.encode(frame(1, 1, 3, maxval, pixel));
    // One LED is 3 payload bytes, so only the part in the middle differs from row to row.
    QCOMPARE(encoded.bytes.toByteArray().toHex(),
        QByteArray(QByteArray::fromHex("c9da0003") + led + QByteArray::fromHex("36")).toHex());
}

void TestLedEncoder::skipped_data()
{
    QTest::addColumn<LedOptions>("options");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<LedEncoder::Outcome>("outcome");
    using O = LedEncoder::Outcome;
    const LedOptions adalight = as(LedFormat::Adalight);
    QTest::newRow("heartbeat") << adalight << QByteArray(kHeartbeatDatagram.data(), 12)
                               << O::NotAFrame;
    QTest::newRow("no maxval") << adalight << QByteArray::fromHex("23542666000100010003")
                               << O::NotAFrame;
    // A width of 0 leaves nothing to send, so it counts as no frame, not as an empty one.
    QTest::newRow("no pixels") << adalight << frame(0, 4, 3, 255, {}) << O::NotAFrame;
    // Two and four channels do make a frame, only not one with a colour the encoder takes, hence
    // the different outcome.
    QTest::newRow("two channels") << adalight << frame(1, 1, 2, 255, "ab") << O::NotRgb;
    QTest::newRow("four channels") << adalight << frame(1, 1, 4, 255, "abcd") << O::NotRgb;
    QTest::newRow("tpm2 at 21,846 LEDs")
        << as(LedFormat::Tpm2) << frame(21846, 1, 1, 255, QByteArray(21846, 0)) << O::TooManyLeds;
    // 21,845 · 3 = 65,535 is the most that the two length bytes can say; one LED more needs
    // 65,538.
    QTest::newRow("tpm2 at 21,845 LEDs")
        << as(LedFormat::Tpm2) << frame(21845, 1, 1, 255, QByteArray(21845, 0)) << O::Encoded;
    QTest::newRow("adalight at 65,536 LEDs")
        << adalight << frame(256, 256, 1, 255, QByteArray(65536, 0)) << O::TooManyLeds;
}

void TestLedEncoder::skipped()
{
    QFETCH(LedOptions, options);
    QFETCH(QByteArray, datagram);
    QFETCH(LedEncoder::Outcome, outcome);
    LedEncoder encoder(options);
    const LedEncoder::Encoded encoded = encoder.encode(datagram);
    QCOMPARE(encoded.outcome, outcome);
    // A datagram that was skipped must not leave the encoder believing it has a frame.
    QCOMPARE(encoder.hasFrame(), outcome == LedEncoder::Outcome::Encoded);
}

// The dimmed value is the last output times level / steps, with halves rounded up: at 1 of 2, c8
// 64 03 (200, 100, 3) becomes 64 32 02, as 1.5 goes to 2. Start bytes, counts and checksum are not
// dimmed.
void TestLedEncoder::dimmed_data()
{
    QTest::addColumn<LedFormat>("format");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray lit = frame(1, 1, 3, 255, QByteArray::fromHex("c86403"));
    QTest::newRow("adalight half")
        << LedFormat::Adalight << lit << 1 << 2 << QByteArray::fromHex("416461000055643202");
    QTest::newRow("adalight black")
        << LedFormat::Adalight << lit << 0 << 25 << QByteArray::fromHex("416461000055000000");
    // 200 / 5 = 40 (28), 100 / 5 = 20 (14) and 3 / 5 = 0.6, which rounds to 01 and may stay so in
    // tpm2.
    QTest::newRow("tpm2 a fifth") << LedFormat::Tpm2 << lit << 1 << 5
                                  << QByteArray::fromHex("c9da000328140136");
    // 200/3 = 66.7 (43), 100/3 = 33.3 (21), 3/3 = 01, which glediator never sends as a pixel byte.
    QTest::newRow("glediator third")
        << LedFormat::Glediator << lit << 1 << 3 << QByteArray::fromHex("01432102");
    QTest::newRow("raw half: pixels dimmed, header kept")
        << LedFormat::Raw << lit << 1 << 2 << frame(1, 1, 3, 255, QByteArray::fromHex("643202"));
    QTest::newRow("raw black") << LedFormat::Raw << lit << 0 << 1
                               << frame(1, 1, 3, 255, QByteArray(3, 0));
}

void TestLedEncoder::dimmed()
{
    QFETCH(LedFormat, format);
    QFETCH(QByteArray, datagram);
    QFETCH(int, level);
    QFETCH(int, steps);
    QFETCH(QByteArray, expected);
    LedEncoder encoder(as(format));
    // Dimming needs a copy of the last output, so keeping is switched on before the frame comes;
    // without it last() stays empty, as the raw blank test shows.
    encoder.setKeepLast(true);
    // Before the first frame there is nothing to dim, and the answer is empty rather than black.
    QVERIFY(encoder.dimmed(level, steps).isEmpty());
    encoder.encode(datagram);
    QCOMPARE(encoder.dimmed(level, steps).toByteArray().toHex(), expected.toHex());
    // Dimming leaves the last frame as it was, for the next step.
    QCOMPARE(
        encoder.dimmed(steps, steps).toByteArray().toHex(), encoder.last().toByteArray().toHex());
}

void TestLedEncoder::rawBlankKeepsTheFrameShape()
{
    // Without a copy kept, the blank still has the last frame's header and length.
    LedEncoder encoder(as(LedFormat::Raw));
    encoder.encode(frame(2, 1, 3, 15, QByteArray::fromHex("0f0f0f0f0f0f")));
    // Raw sends this on as well, yet it has no shape to remember, so the blank below must still be
    // that of the 2×1 frame, with its maxval of 15 and 2 · 3 zeros.
    encoder.encode(QByteArray("not a frame"));
    QCOMPARE(encoder.blank().toByteArray().toHex(), frame(2, 1, 3, 15, QByteArray(6, 0)).toHex());
    // Keeping was never switched on, which proves that blank() does not depend on the copy.
    QVERIFY(encoder.last().isEmpty());
}

// Both encoders get frames of different sizes one after the other, so a pixel layout worked out
// for one size and used for the next would show up as wrong bytes.
void TestLedEncoder::newFrameSizeRewires()
{
    LedOptions fixed = as(LedFormat::Tpm2);
    fixed.region = LedRegion{0, 0, 2, 1};
    LedOptions whole = as(LedFormat::Tpm2);
    LedEncoder fixedEncoder(fixed);
    LedEncoder wholeEncoder(whole);
    const QByteArray small = frame(1, 1, 1, 255, QByteArray::fromHex("05"));
    const QByteArray wide = frame(3, 1, 1, 255, QByteArray::fromHex("070809"));
    // The region fixes the count the controller is told, whatever the frame's size.
    QCOMPARE(fixedEncoder.encode(wide).bytes.toByteArray().toHex(),
        QByteArray("c9da000607070708080836"));
    // The frame has only one pixel for a region of two, so the second LED goes dark; it must not
    // keep the 08 of the wide frame before. The length stays at 6.
    QCOMPARE(fixedEncoder.encode(small).bytes.toByteArray().toHex(),
        QByteArray("c9da000605050500000036"));
    // Without a region the length follows the frame: 9 bytes for three LEDs here, then 3 for the
    // single one.
    QCOMPARE(wholeEncoder.encode(wide).bytes.toByteArray().toHex(),
        QByteArray("c9da000907070708080809090936"));
    QCOMPARE(
        wholeEncoder.encode(small).bytes.toByteArray().toHex(), QByteArray("c9da000305050536"));
    // A frame whose pixels stop short is completed with black.
    QCOMPARE(wholeEncoder.encode(frame(3, 1, 1, 255, QByteArray::fromHex("07")))
                 .bytes.toByteArray()
                 .toHex(),
        QByteArray("c9da000907070700000000000036"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLedEncoder)
#include "tst_ledencoder.moc"
