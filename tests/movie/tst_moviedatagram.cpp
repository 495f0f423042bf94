/*
 * Checks the conversion between movie frames and the datagrams that carry them. fromFrame() turns
 * a movie and one frame into bytes, pictureOf() goes the other way and refuses what is no complete
 * picture, and scaled() moves values from one maxval to another. Each test runs once per row of
 * its _data table. Literals with zero bytes inside are given an explicit length, since QByteArray
 * would otherwise end them at the first zero.
 */
#include "movie/moviedatagram.h"

#include <QTest>

class TestMovieDatagram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromFrame_data();
    void fromFrame();
    void pictureOf_data();
    void pictureOf();
    void scaled_data();
    void scaled();
};

void TestMovieDatagram::fromFrame_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("pixels");
    QTest::addColumn<QByteArray>("expected");

    // Magic, then height, width, channels and maxval big-endian, then the values.
    QTest::newRow("one bit") << 1 << 1 << QByteArray("\1\0", 2)
                             << QByteArray("\x23\x54\x26\x66\0\1\0\2\0\1\0\1\1\0", 14);
    QTest::newRow("RGB of 8 bits")
        << 3 << 8 << QByteArray("\xff\0\x10\1\2\xab", 6)
        << QByteArray("\x23\x54\x26\x66\0\1\0\2\0\3\0\xff\xff\0\x10\1\2\xab", 18);
    QTest::newRow("4 bits") << 1 << 4 << QByteArray("\x0f\x07", 2)
                            << QByteArray("\x23\x54\x26\x66\0\1\0\2\0\1\0\x0f\x0f\x07", 14);
}

void TestMovieDatagram::fromFrame()
{
    QFETCH(int, channels);
    QFETCH(int, bits);
    QFETCH(QByteArray, pixels);
    QFETCH(QByteArray, expected);
    Movie movie;
    movie.width = 2;
    movie.height = 1;
    movie.channels = channels;
    movie.bits = bits;
    // The 40 is the frame's duration. No expected row holds it, as the datagram carries the
    // picture and no timing.
    QCOMPARE(MovieDatagram::fromFrame(movie, {40, pixels}), expected);
}

void TestMovieDatagram::pictureOf_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("pixels");

    const QByteArray magic("\x23\x54\x26\x66", 4);
    QTest::newRow("grey, maxval 255") << magic + QByteArray("\0\1\0\2\0\1\0\xff\x80\x7f", 10)
                                      << true << 8 << QByteArray("\x80\x7f", 2);
    // The header declares 1 x 1 x 1, so one byte is pixels and the two 0xee must not turn up in
    // the result.
    QTest::newRow("bytes past the pixels left out")
        << magic + QByteArray("\0\1\0\1\0\1\0\1\1\xee\xee", 11) << true << 1 << QByteArray("\1");
    // 127 = 2^7 - 1 is the smallest such value that holds 100; 6 bits end at 63.
    QTest::newRow("maxval 100 takes 7 bits")
        << magic + QByteArray("\0\1\0\1\0\3\0\x64\1\2\3", 11) << true << 7 << QByteArray("\1\2\3");
    // 0x03e8 is 1000, which would need 10 bits, but each value is a single byte, so the answer
    // stops at 8.
    QTest::newRow("maxval 1000 takes 8 bits")
        << magic + QByteArray("\0\1\0\1\0\1\x03\xe8\1", 9) << true << 8 << QByteArray("\1");
    QTest::newRow("pixels missing")
        << magic + QByteArray("\0\1\0\2\0\1\0\xff\1", 9) << false << 0 << QByteArray();
    // Both pixel bytes are present, so it is the channel count that gets this refused.
    QTest::newRow("two channels") << magic + QByteArray("\0\1\0\1\0\2\0\xff\1\1", 10) << false << 0
                                  << QByteArray();
    QTest::newRow("maxval 0") << magic + QByteArray("\0\1\0\1\0\1\0\0\0", 9) << false << 0
                              << QByteArray();
    // Twelve bytes are as long as a whole header, so the length alone cannot rule this out; the
    // first four bytes must.
    QTest::newRow("heartbeat") << QByteArray("\x42\x42\x42\x42\0\0\0\0\0\0\0\0", 12) << false << 0
                               << QByteArray();
    QTest::newRow("header cut short")
        << magic + QByteArray("\0\1\0\1", 4) << false << 0 << QByteArray();
}

void TestMovieDatagram::pictureOf()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, kept);
    QFETCH(int, bits);
    QFETCH(QByteArray, pixels);
    const std::optional<MovieDatagram::Picture> picture = MovieDatagram::pictureOf(datagram);
    QCOMPARE(picture.has_value(), kept);
    // A refused datagram leaves the optional empty, and reading through it below would be
    // undefined.
    if (!kept)
        return;
    QCOMPARE(MovieDatagram::bitsFor(picture->maxval), bits);
    QCOMPARE(picture->pixels, pixels);
}

// Values to the next 2^n - 1, rounded to the nearest.
void TestMovieDatagram::scaled_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QByteArray>("expected");

    // 100 -> 127: 0, 1.27, 49.53, 63.5 (rounded up), 127.
    QTest::newRow("100 to 127") << 100 << 127 << QByteArray("\0\1\x27\x32\x64", 5)
                                << QByteArray("\0\1\x32\x40\x7f", 5);
    // 2 -> 3: 1 is 1.5, rounded up to 2.
    QTest::newRow("2 to 3") << 2 << 3 << QByteArray("\0\1\2", 3) << QByteArray("\0\2\3", 3);
    // 11 and 255 are both taken as 10 and end at 15; unclamped, 11 would become 16.5, past the new
    // maxval.
    QTest::newRow("above maxval counts as maxval")
        << 10 << 15 << QByteArray("\x0a\x0b\xff", 3) << QByteArray("\x0f\x0f\x0f", 3);
    // 1000 -> 255: byte values only reach a quarter of it.
    QTest::newRow("1000 to 255") << 1000 << 255 << QByteArray("\0\x02\xff", 3)
                                 << QByteArray("\0\x01\x41", 3);
}

void TestMovieDatagram::scaled()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, values);
    QFETCH(QByteArray, expected);
    QCOMPARE(MovieDatagram::scaled(values, from, to), expected);
}

QTEST_GUILESS_MAIN(TestMovieDatagram)
#include "tst_moviedatagram.moc"
