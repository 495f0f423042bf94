/*
 * Runs the text movie reader over small hand-built inputs and compares the outcome: size,
 * durations, pixels, warnings and refusal text. The quirk rows go through a real file and
 * MovieFile::read, so the choice of format is tested with them, while the other tests hand bytes
 * and a name straight to TextMovie::read. A broken frame costs that frame and gives a warning; a
 * missing size, no valid frame or too many frames cost the movie. Messages are matched to the
 * letter, so a changed wording in the reader fails here.
 */
#include "movie/moviefile.h"
#include "movie/textmovie.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Appends one byte a value. Dark pixels are zero bytes, which appending keeps, whereas a plain
// string literal would end at the first of them.
QByteArray pixels(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes += char(v);
    return bytes;
}

} // namespace

class TestTextMovie : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quirks_data();
    void quirks();
    void metadata();
    void brokenFrames_data();
    void brokenFrames();
    void refused_data();
    void refused();
};

// Files as paint programs of many years wrote them: each reads as the same two frames.
void TestTextMovie::quirks_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("LF") << QByteArray(
        "# BlinkenLights Movie 3x2\n@100\n101\n010\n\n@50\n111\n000\n");
    QTest::newRow("CR LF") << QByteArray(
        "# BlinkenLights Movie 3x2\r\n@100\r\n101\r\n010\r\n\r\n@50\r\n111\r\n000\r\n");
    QTest::newRow("lone CR of old Macs")
        << QByteArray("# BlinkenLights Movie 3x2\r@100\r101\r010\r\r@50\r111\r000\r");
    QTest::newRow("no last line end") << QByteArray("# 3x2\n@100\n101\n010\n@50\n111\n000");
    QTest::newRow("size as width and height comments")
        << QByteArray("# made by hand\n# width = 3\n# height=2\n@100\n101\n010\n@50\n111\n000\n");
    // Taking 18x8 instead would leave rows of 3 characters too short for the width and no frame
    // valid.
    QTest::newRow("first WxH of the first comment")
        << QByteArray("# Movie 3x2 for a 18x8 wall\n@100\n101\n010\n@50\n111\n000\n");
    QTest::newRow("rows longer than the width")
        << QByteArray("# 3x2\n@100\n1011111\n0100\n@50\n111 \n000xyz\n");
    // The row ' o ' must keep its blanks: trimmed, it would be 1 character wide instead of 3 and
    // cost the frame.
    QTest::newRow("other characters are dark")
        << QByteArray("# 3x2\n@100\n1.1\n.1.\n@50\n111\n o \n");
    QTest::newRow("blank lines and comments between frames")
        << QByteArray("# 3x2\n\n\n@100\n101\n010\n\n# next\n  \n@50\n111\n000\n\n\n");
    QTest::newRow("frame lines with blanks around the duration")
        << QByteArray("# 3x2\n@ 100 \n101\n010\n@50\t\n111\n000\n");
}

void TestTextMovie::quirks()
{
    QFETCH(QByteArray, bytes);
    // As archives have them: a file, named .bml though it is a text movie.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("quirk.bml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    // Flushes what QFile still buffers, since the reader gets the file by its name.
    file.close();
    const MovieReading reading = MovieFile::read(file.fileName());
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.format, MovieFormat::Text);
    QCOMPARE(reading.warnings, QStringList());
    const Movie &movie = *reading.movie;
    QCOMPARE(movie.width, 3);
    QCOMPARE(movie.height, 2);
    QCOMPARE(movie.channels, 1);
    QCOMPARE(movie.bits, 1);
    // Compared before the indexing below, so that a missing frame fails the test instead of
    // running past the list.
    QCOMPARE(movie.frames.size(), 2);
    QCOMPARE(movie.frames[0].duration, 100);
    QCOMPARE(movie.frames[0].pixels, pixels({1, 0, 1, 0, 1, 0}));
    QCOMPARE(movie.frames[1].duration, 50);
    QCOMPARE(movie.frames[1].pixels, pixels({1, 1, 1, 0, 0, 0}));
}

void TestTextMovie::metadata()
{
    const MovieReading reading = TextMovie::read(
        "# BlinkenLights Movie 1x1\n# name = Snake\n# description = a snake, eating\n"
        "# duration = 200\n# creator = ignored\n@200\n1\n",
        QStringLiteral("m.blm"));
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    // The comment's key is name, the field is title; creator is not a key this format reads, so
    // that field stays empty.
    QCOMPARE(reading.movie->header.title, QStringLiteral("Snake"));
    QCOMPARE(reading.movie->header.description, QStringLiteral("a snake, eating"));
    QCOMPARE(reading.movie->header.duration, QStringLiteral("200"));
    QCOMPARE(reading.movie->header.creator, QString());
}

void TestTextMovie::brokenFrames_data()
{
    // A bare literal streamed into a row is stored as QString, so the bytes need their explicit
    // QByteArray while the warning does not.
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QString>("warning");

    QTest::newRow("too few rows") << QByteArray("@10\n11\n")
                                  << "b.blm: frame 2 skipped: it has 1 rows, wants 2";
    QTest::newRow("too many rows")
        << QByteArray("@10\n11\n11\n11\n") << "b.blm: frame 2 skipped: it has 3 rows, wants 2";
    // The blank line counts here because another row follows it: 11, blank, 11 makes 3. Blank
    // lines after a frame's last row, as in quirks_data, do not count.
    QTest::newRow("blank line inside")
        << QByteArray("@10\n11\n\n11\n") << "b.blm: frame 2 skipped: it has 3 rows, wants 2";
    QTest::newRow("row too short")
        << QByteArray("@10\n11\n1\n") << "b.blm: frame 2 skipped: row 2 has 1 characters, wants 2";
    QTest::newRow("duration zero")
        << QByteArray("@0\n11\n11\n")
        << "b.blm: frame 2 skipped: duration '0' is not a positive whole number of milliseconds";
    QTest::newRow("duration not a number")
        << QByteArray("@fast\n11\n11\n")
        << "b.blm: frame 2 skipped: duration 'fast' is not a positive whole number of "
           "milliseconds";
    QTest::newRow("duration a fraction")
        << QByteArray("@12.5\n11\n11\n")
        << "b.blm: frame 2 skipped: duration '12.5' is not a positive whole number of "
           "milliseconds";
    QTest::newRow("duration missing")
        << QByteArray("@\n11\n11\n")
        << "b.blm: frame 2 skipped: duration '' is not a positive whole number of milliseconds";
}

void TestTextMovie::brokenFrames()
{
    QFETCH(QByteArray, broken);
    QFETCH(QString, warning);
    // The same frame stands on both sides, so the broken one is number 2, and the second copy
    // shows that reading resumes at the next @ line.
    const QByteArray good("@10\n10\n01\n");
    const MovieReading reading
        = TextMovie::read(QByteArray("# 2x2\n" + good + broken + good), QStringLiteral("b.blm"));
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.warnings, QStringList{warning});
    QCOMPARE(reading.movie->frames.size(), 2);
}

void TestTextMovie::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");

    const QString noSize(
        "r.blm: no size: wants WxH in the first comment, or width = and height = comments");
    QTest::newRow("no comment") << QByteArray("@10\n1\n") << noSize;
    QTest::newRow("size only in a later comment")
        << QByteArray("# movie\n# 1x1\n@10\n1\n") << noSize;
    QTest::newRow("width without height") << QByteArray("# movie\n# width = 1\n@10\n1\n") << noSize;
    QTest::newRow("size zero") << QByteArray("# 0x1\n@10\n1\n") << noSize;
    QTest::newRow("no frame") << QByteArray("# 1x1\n") << "r.blm: no valid frame";
    // The frames fail for different reasons, a row of 1 character for width 2 and a zero duration;
    // with both skipped, nothing is left and the movie is refused.
    QTest::newRow("every frame broken")
        << QByteArray("# 2x1\n@10\n1\n@0\n11\n") << "r.blm: no valid frame";
    QTest::newRow("frames too large for a datagram") << QByteArray("# 300x300\n@10\n")
            + QByteArray(300, '1') + '\n' << "r.blm: no valid frame";
    // One valid 1x1 frame above the limit of 65535, so the count alone refuses the movie, and as a
    // whole rather than cut to the limit.
    QByteArray many("# 1x1\n");
    for (int i = 0; i < 65536; ++i)
        many += "@1\n1\n";
    QTest::newRow("65536 frames") << many << "r.blm: more than 65535 frames";
}

void TestTextMovie::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    const MovieReading reading = TextMovie::read(bytes, QStringLiteral("r.blm"));
    QVERIFY(!reading.movie);
    QCOMPARE(reading.refusal, refusal);
}

QTEST_GUILESS_MAIN(TestTextMovie)
#include "tst_textmovie.moc"
