/*
 * Tests the XML movie format in both directions. Writing is compared byte for byte with expected
 * documents, reading is compared field by field, and a round trip ties the two together by writing
 * what was read and expecting the same bytes. The reader's answer to bad input comes in three
 * grades: a broken frame is skipped with a warning, an input that stops early keeps the frames
 * before the cut with one warning, and a bad root, size or syntax refuses the movie. Inputs are
 * built from small pieces, so that a row states mainly the part it is about.
 */
#include "movie/xmlmovie.h"

#include <QTest>

namespace {

// Does not check that a frame holds width x height x channels values; the caller must see to it,
// as with 3x2x1 and 6 values in the first row of write_data. The header stays empty, for tests to
// fill in afterwards.
Movie movieOf(int width, int height, int channels, int bits, QList<MovieFrame> frames)
{
    Movie movie;
    movie.width = width;
    movie.height = height;
    movie.channels = channels;
    movie.bits = bits;
    movie.frames = std::move(frames);
    return movie;
}

QByteArray pixels(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes += char(v);
    return bytes;
}

// A file from its frames' text, the root's attributes given whole.
QByteArray file(const QByteArray &attributes, const QByteArray &inside)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<blm " + attributes + ">" + inside
        + "</blm>\n";
}

} // namespace

// Qt Test runs a private slot as a test, except that a slot ending in _data supplies the rows for
// the slot it is named after; rewriteIsIdentical has none and runs once.
class TestXmlMovie : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void write_data();
    void write();
    void rewriteIsIdentical();
    void rowsAreTheirValuesInHex_data();
    void rowsAreTheirValuesInHex();
    void read_data();
    void read();
    void brokenFrames_data();
    void brokenFrames();
    void refused_data();
    void refused();
    void truncated_data();
    void truncated();
};

void TestXmlMovie::write_data()
{
    QTest::addColumn<Movie>("movie");
    QTest::addColumn<QByteArray>("expected");

    // The layout is part of what is tested: attribute order, four spaces a level and the closing
    // line end must match. An empty header leaves out its element.
    QTest::newRow("one bit, no header")
        << movieOf(3, 2, 1, 1, {{40, pixels({1, 0, 1, 0, 1, 0})}})
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<blm width=\"3\" height=\"2\" bits=\"1\" channels=\"1\">\n"
                      "    <frame duration=\"40\">\n"
                      "        <row>101</row>\n"
                      "        <row>010</row>\n"
                      "    </frame>\n"
                      "</blm>\n");
    // Up to four bits fit one digit: 15 and 10 give fa. The zero in 09 must be written, since a
    // value's place in the row tells which pixel it belongs to.
    QTest::newRow("four bits take one digit")
        << movieOf(2, 1, 1, 4, {{100, pixels({15, 10})}, {7, pixels({0, 9})}})
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<blm width=\"2\" height=\"1\" bits=\"4\" channels=\"1\">\n"
                      "    <frame duration=\"100\">\n"
                      "        <row>fa</row>\n"
                      "    </frame>\n"
                      "    <frame duration=\"7\">\n"
                      "        <row>09</row>\n"
                      "    </frame>\n"
                      "</blm>\n");
    // Two pixels of three channels make six values in a row, pixel after pixel, so 255, 0, 16 and
    // 1, 2, 171 become ff0010 and 0102ab.
    Movie rgb = movieOf(2, 1, 3, 8, {{25, pixels({255, 0, 16, 1, 2, 171})}});
    rgb.header.title = QStringLiteral("Tom & Jerry's <show>");
    rgb.header.loop = QStringLiteral("yes");
    QTest::newRow("RGB of eight bits, with a header")
        << rgb
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<blm width=\"2\" height=\"1\" bits=\"8\" channels=\"3\">\n"
                      "    <header>\n"
                      "        <title>Tom &amp; Jerry's &lt;show&gt;</title>\n"
                      "        <loop>yes</loop>\n"
                      "    </header>\n"
                      "    <frame duration=\"25\">\n"
                      "        <row>ff00100102ab</row>\n"
                      "    </frame>\n"
                      "</blm>\n");
    QTest::newRow("five bits take two digits")
        << movieOf(1, 1, 1, 5, {{1, pixels({31})}})
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<blm width=\"1\" height=\"1\" bits=\"5\" channels=\"1\">\n"
                      "    <frame duration=\"1\">\n"
                      "        <row>1f</row>\n"
                      "    </frame>\n"
                      "</blm>\n");
}

void TestXmlMovie::write()
{
    QFETCH(Movie, movie);
    QFETCH(QByteArray, expected);
    QCOMPARE(XmlMovie::write(movie), expected);
}

// Written, read back and written again: the same bytes, and the same movie.
void TestXmlMovie::rewriteIsIdentical()
{
    Movie movie = movieOf(3, 2, 3, 6, {});
    for (int f = 0; f < 4; ++f) {
        // Holds 18 values a frame, kept within the 0 to 63 of six bits by the remainder: the last
        // value of the first frame is 119 % 64 = 55. The frame number shifts the pattern, so
        // swapped frames would show.
        QByteArray values;
        for (int i = 0; i < 3 * 2 * 3; ++i)
            values += char((i * 7 + f * 5) % 64);
        movie.frames.append({10 + f, values});
    }
    movie.header.description = QStringLiteral("a \"quoted\" & <marked> line");
    movie.header.author = QStringLiteral("Zoë");
    const QByteArray first = XmlMovie::write(movie);
    const MovieReading reading = XmlMovie::read(first, QStringLiteral("a.bml"));
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.warnings, QStringList());
    QCOMPARE(reading.movie->header.description, movie.header.description);
    QCOMPARE(reading.movie->header.author, movie.header.author);
    QCOMPARE(reading.movie->frames.size(), movie.frames.size());
    for (qsizetype f = 0; f < movie.frames.size(); ++f) {
        QCOMPARE(reading.movie->frames[f].duration, movie.frames[f].duration);
        QCOMPARE(reading.movie->frames[f].pixels, movie.frames[f].pixels);
    }
    // Also covers what was not compared one by one, such as width, height, bits and channels,
    // since they are in the text.
    QCOMPARE(XmlMovie::write(*reading.movie), first);
}

// Rows of eight-bit values are written many values at a time: every row length around those
// widths gives each value's two digits, as a plain conversion does.
void TestXmlMovie::rowsAreTheirValuesInHex_data()
{
    QTest::addColumn<int>("width");
    // 16, 32 and 64 come with a neighbour on each side, so that full blocks, a block with one
    // value left over and one value too few are each met.
    for (const int width : {1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 96, 200, 255})
        QTest::addRow("%d values", width) << width;
}

void TestXmlMovie::rowsAreTheirValuesInHex()
{
    QFETCH(int, width);
    const Movie movie = movieOf(width, 3, 1, 8, {});
    QByteArray values;
    // 37 is odd, so 256 values in succession are all different and no row repeats one: a digit
    // pair put in the wrong place of its row shows. For i = 7 the sum 270 wraps to 14, or 0e.
    for (int i = 0; i < width * movie.height; ++i)
        values += char((i * 37 + 11) & 0xFF);
    QByteArray expected;
    // Each row brings its line break and indent in front and none behind, 20 bytes besides the
    // digits; at width 16 that is 52 bytes a row.
    for (int r = 0; r < movie.height; ++r)
        expected += "\n        <row>" + values.mid(r * width, width).toHex() + "</row>";
    QByteArray text(movie.height * XmlMovie::rowSize(movie), '\0');
    char *end = XmlMovie::writeRows(text.data(), movie, values.constData(), movie.height);
    // The returned pointer is one past the last byte written; it must meet the end of the buffer
    // exactly, or rowSize and writeRows disagree.
    QCOMPARE(end - text.data(), text.size());
    QCOMPARE(text, expected);
}

void TestXmlMovie::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("firstFrame");
    QTest::addColumn<QString>("title");

    QTest::newRow("no channels means 1, no bits means 1")
        << file("width=\"3\" height=\"1\"", "<frame duration=\"5\"><row>101</row></frame>") << 1
        << 1 << pixels({1, 0, 1}) << QString();
    QTest::newRow("upper-case digits, two a value") << file(
        "width=\"2\" height=\"1\" bits=\"8\"", "<frame duration=\"5\"><row>FF0a</row></frame>")
                                                    << 1 << 8 << pixels({255, 10}) << QString();
    // Six digits split into the pixels f00 and 0f1: the channels of a pixel stand side by side.
    QTest::newRow("RGB values adjacent")
        << file("width=\"2\" height=\"1\" bits=\"4\" channels=\"3\"",
               "<frame duration=\"5\"><row>f000f1</row></frame>")
        << 3 << 4 << pixels({15, 0, 0, 0, 15, 1}) << QString();
    // Blanks around a duration or a row are dropped, but those in a title are its text and stay.
    QTest::newRow("whitespace between elements and around rows")
        << file("width=\"2\" height=\"2\" bits=\"1\"",
               "\r\n  <header>\n\t<title>\n x \n</title></header>\r\n <frame duration=\" 9 \">\n"
               "<row>\n  10\n</row>\n\n<row> 01 </row>\n</frame>\n")
        << 1 << 1 << pixels({1, 0, 0, 1}) << QStringLiteral("\n x \n");
    QTest::newRow("entities in the header are decoded")
        << file("width=\"1\" height=\"1\"",
               "<header><title>It&apos;s &quot;here&quot; &amp; &#x263A;</title></header>"
               "<frame duration=\"5\"><row>1</row></frame>")
        << 1 << 1 << pixels({1}) << QStringLiteral("It's \"here\" & \u263A");
    // The row in extra lies outside a frame and must not count, nor may the empty comment element
    // disturb the row after it. After program, the title must still be found.
    QTest::newRow("unknown elements are passed over")
        << file("width=\"1\" height=\"1\"",
               "<header><program>p</program><title>t</title></header><extra><row>0</row></extra>"
               "<frame duration=\"5\"><comment/><row>1</row></frame>")
        << 1 << 1 << pixels({1}) << QStringLiteral("t");
}

void TestXmlMovie::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, channels);
    QFETCH(int, bits);
    QFETCH(QByteArray, firstFrame);
    QFETCH(QString, title);
    const MovieReading reading = XmlMovie::read(bytes, QStringLiteral("m.bml"));
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.format, MovieFormat::Xml);
    QCOMPARE(reading.warnings, QStringList());
    QCOMPARE(reading.movie->channels, channels);
    QCOMPARE(reading.movie->bits, bits);
    QCOMPARE(reading.movie->frames.size(), 1);
    QCOMPARE(reading.movie->frames[0].pixels, firstFrame);
    QCOMPARE(reading.movie->header.title, title);
}

// Each broken frame between two good ones: skipped with one line, the good ones kept.
void TestXmlMovie::brokenFrames_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QString>("warning");

    const QByteArray small("width=\"2\" height=\"2\" bits=\"4\"");
    QTest::newRow("too few rows") << small
                                  << QByteArray("<frame duration=\"5\"><row>00</row></frame>")
                                  << "m.bml: frame 2 skipped: it has 1 rows, wants 2";
    QTest::newRow("too many rows")
        << small
        << QByteArray("<frame duration=\"5\"><row>00</row><row>00</row><row>00</row></frame>")
        << "m.bml: frame 2 skipped: it has 3 rows, wants 2";
    QTest::newRow("row too short")
        << small << QByteArray("<frame duration=\"5\"><row>00</row><row>0</row></frame>")
        << "m.bml: frame 2 skipped: row 2 has 1 digits, wants 2";
    QTest::newRow("not a hexadecimal digit")
        << small << QByteArray("<frame duration=\"5\"><row>0g</row><row>00</row></frame>")
        << "m.bml: frame 2 skipped: row 1: 'g' is not a hexadecimal digit";
    // Five bits allow 31. Row 1 holds that limit as 1f and passes, so the warning names row 2,
    // where 20 is 32.
    QTest::newRow("value above maxval")
        << QByteArray("width=\"1\" height=\"2\" bits=\"5\"")
        << QByteArray("<frame duration=\"5\"><row>1f</row><row>20</row></frame>")
        << "m.bml: frame 2 skipped: row 2: value 32 exceeds maxval 31";
    QTest::newRow("one bit, digit 2")
        << QByteArray("width=\"2\" height=\"2\"")
        << QByteArray("<frame duration=\"5\"><row>12</row><row>00</row></frame>")
        << "m.bml: frame 2 skipped: row 1: value 2 exceeds maxval 1";
    QTest::newRow("duration zero")
        << small << QByteArray("<frame duration=\"0\"><row>00</row><row>00</row></frame>")
        << "m.bml: frame 2 skipped: duration '0' is not a positive whole number of milliseconds";
    QTest::newRow("duration negative")
        << small << QByteArray("<frame duration=\"-40\"><row>00</row><row>00</row></frame>")
        << "m.bml: frame 2 skipped: duration '-40' is not a positive whole number of milliseconds";
    QTest::newRow("duration a fraction")
        << small << QByteArray("<frame duration=\"2.5\"><row>00</row><row>00</row></frame>")
        << "m.bml: frame 2 skipped: duration '2.5' is not a positive whole number of milliseconds";
    QTest::newRow("duration missing")
        << small << QByteArray("<frame><row>00</row><row>00</row></frame>")
        << "m.bml: frame 2 skipped: duration '' is not a positive whole number of milliseconds";
}

void TestXmlMovie::brokenFrames()
{
    QFETCH(QByteArray, attributes);
    QFETCH(QByteArray, broken);
    QFETCH(QString, warning);
    // Two digits a row suit the three attribute sets of the data: two values of one digit at width
    // 2, or one value of two digits at width 1 and five bits, where 01 and 10 are 1 and 16.
    const QByteArray good("<frame duration=\"5\"><row>01</row><row>10</row></frame>");
    const MovieReading reading
        = XmlMovie::read(file(attributes, good + broken + good), QStringLiteral("m.bml"));
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.warnings, QStringList{warning});
    QCOMPARE(reading.movie->frames.size(), 2);
}

void TestXmlMovie::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");

    // Valid for a 1x1 movie of one bit, so in the rows on size, bits and channels the attributes
    // alone are at fault.
    const QByteArray frame("<frame duration=\"5\"><row>1</row></frame>");
    QTest::newRow("no width") << file("height=\"1\"", frame)
                              << "m.bml: no size: the blm element wants width and height";
    QTest::newRow("size not a number") << file("width=\"a\" height=\"1\"", frame)
                                       << "m.bml: size ax1 is not whole numbers from 1 to 32767";
    QTest::newRow("size zero") << file("width=\"0\" height=\"1\"", frame)
                               << "m.bml: size 0x1 is not whole numbers from 1 to 32767";
    QTest::newRow("bits 9") << file("width=\"1\" height=\"1\" bits=\"9\"", frame)
                            << "m.bml: bits '9' is not 1 to 8";
    QTest::newRow("channels 2") << file("width=\"1\" height=\"1\" channels=\"2\"", frame)
                                << "m.bml: channels '2' is not 1 or 3";
    QTest::newRow("no frame at all")
        << file("width=\"1\" height=\"1\"", "") << "m.bml: no valid frame";
    QTest::newRow("every frame broken")
        << file("width=\"1\" height=\"1\"", "<frame duration=\"0\"><row>1</row></frame>")
        << "m.bml: no valid frame";
    QTest::newRow("frames too large for a datagram")
        << file("width=\"200\" height=\"200\" channels=\"3\"", "<frame duration=\"5\"></frame>")
        << "m.bml: no valid frame";
    QByteArray many;
    for (int i = 0; i < 65536; ++i)
        many += frame;
    QTest::newRow("65536 frames") << file("width=\"1\" height=\"1\"", many)
                                  << "m.bml: more than 65535 frames";
    QTest::newRow("another root") << QByteArray("<movie width=\"1\" height=\"1\"/>")
                                  << "m.bml: the root element is 'movie', not 'blm'";
    // A wrong closing tag refuses the whole movie, unlike the plain end of input in
    // truncated_data, which keeps earlier frames.
    QTest::newRow("not well-formed")
        << file("width=\"1\" height=\"1\"", "<frame duration=\"5\"><row>1</rwo></frame>")
        << "m.bml: not well-formed XML at line 2: Opening and ending tag mismatch.";
}

void TestXmlMovie::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    const MovieReading reading = XmlMovie::read(bytes, QStringLiteral("m.bml"));
    QVERIFY(!reading.movie);
    QCOMPARE(reading.refusal, refusal);
}

// A recording cut off before its closing tags: the frames before the cut, said in one line.
void TestXmlMovie::truncated_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("frames");

    const QByteArray head("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<blm width=\"2\" height=\"1\" bits=\"8\" channels=\"1\">\n");
    const QByteArray frame("    <frame duration=\"40\">\n        <row>ff00</row>\n    </frame>\n");
    QTest::newRow("after a frame") << head + frame + frame << 2;
    QTest::newRow("within a frame")
        << head + frame + frame + "    <frame duration=\"40\">\n  <ro" << 2;
    // A row here takes four digits, two values of two; the cut leaves ff, and the half row is not
    // filled up with zeros: the frame goes.
    QTest::newRow("within a row") << head + frame + "    <frame duration=\"40\"><row>ff" << 1;
    QTest::newRow("within the header") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<blm width=\"2\" height=\"1\">"
        "<header><title>x") << 0;
}

void TestXmlMovie::truncated()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, frames);
    const MovieReading reading = XmlMovie::read(bytes, QStringLiteral("cut.bml"));
    // No frame before the cut leaves nothing to keep, so this row expects the refusal and must
    // return before the movie is dereferenced.
    if (frames == 0) {
        QVERIFY(!reading.movie);
        QCOMPARE(reading.refusal, QStringLiteral("cut.bml: no valid frame"));
        return;
    }
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.movie->frames.size(), frames);
    // Comparing the whole list also rules out a separate warning for the frame cut short. The
    // count is put in as it is, so one frame reads as "the 1 frames".
    QCOMPARE(reading.warnings,
        QStringList{QStringLiteral(
            "cut.bml: ends before its closing tags; the %1 frames before the cut are kept")
                        .arg(frames)});
}

// Runs on QCoreApplication, so no display is needed. The moc include must follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestXmlMovie)
#include "tst_xmlmovie.moc"
