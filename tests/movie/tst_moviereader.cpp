/*
 * Checks that a movie's format is found from its bytes and that both formats are read into the
 * same movie structure. The bytes go straight to MovieReader::read(), or through a file in a
 * temporary folder to MovieFile::read(). Either way one reading comes back with the movie, its
 * format and a refusal text. The tests check that there is a movie before they look into it,
 * because a refused input has none.
 */
#include "movie/moviefile.h"
#include "movie/moviereader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMovieReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void byContent_data();
    void byContent();
    void neither();
    void fromFile_data();
    void fromFile();
    void unreadableFile();
};

void TestMovieReader::byContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<MovieFormat>("format");

    // The rows of this table all describe one picture, 1 x 1 with value 1 and duration 3, so
    // byContent() can compare them with fixed values.
    const QByteArray xml("<?xml version=\"1.0\"?><blm width=\"1\" height=\"1\">"
                         "<frame duration=\"3\"><row>1</row></frame></blm>");
    QTest::newRow("XML") << xml << MovieFormat::Xml;
    // The mark comes before the first '<', so the format cannot be told from the very first byte.
    QTest::newRow("XML after a byte order mark") << "\xEF\xBB\xBF" + xml << MovieFormat::Xml;
    QTest::newRow("XML after blank lines") << "\r\n\n  " + xml << MovieFormat::Xml;
    QTest::newRow("XML without a declaration") << QByteArray(
        "<blm width=\"1\" height=\"1\"><frame duration=\"3\"><row>1</row></frame></blm>")
                                               << MovieFormat::Xml;
    QTest::newRow("text") << QByteArray("# 1x1\n@3\n1\n") << MovieFormat::Text;
    QTest::newRow("text after blank lines")
        << QByteArray("\n\n# 1x1\n@3\n1\n") << MovieFormat::Text;
}

void TestMovieReader::byContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(MovieFormat, format);
    // The name "m" has no ending that could hint at a format.
    const MovieReading reading = MovieReader::read(bytes, QStringLiteral("m"));
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.format, format);
    QCOMPARE(reading.movie->frames.size(), 1);
    QCOMPARE(reading.movie->frames[0].duration, 3);
    QCOMPARE(reading.movie->frames[0].pixels, QByteArray(1, char(1)));
}

void TestMovieReader::neither()
{
    // The .bml ending does not make these bytes XML; the name only shows up as the prefix of the
    // refusal.
    const MovieReading reading = MovieReader::read("GIF89a....", QStringLiteral("x.bml"));
    QVERIFY(!reading.movie);
    QCOMPARE(reading.format, MovieFormat::Unknown);
    QCOMPARE(reading.refusal, QStringLiteral("x.bml: neither an XML movie nor a text movie"));
}

// The file's name says nothing: a text movie named .bml and an XML movie named .blm both play.
void TestMovieReader::fromFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<MovieFormat>("format");

    QTest::newRow("text movie named .bml")
        << "text.bml" << QByteArray("# 2x1\n@20\n10\n") << MovieFormat::Text;
    QTest::newRow("XML movie named .blm")
        << "xml.blm"
        << QByteArray("<blm width=\"2\" height=\"1\"><frame duration=\"20\"><row>10</row></frame>"
                      "</blm>")
        << MovieFormat::Xml;
}

void TestMovieReader::fromFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(MovieFormat, format);
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    // Closing flushes QFile's buffer; without it the read below could find the file still empty.
    file.close();
    const MovieReading reading = MovieFile::read(file.fileName());
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.format, format);
    QCOMPARE(reading.movie->frames[0].pixels, QByteArray("\1\0", 2));
}

void TestMovieReader::unreadableFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.bml"));
    const MovieReading reading = MovieFile::read(path);
    QVERIFY(!reading.movie);
    // Only the start is compared, since the reason after it may be worded differently from system
    // to system.
    QVERIFY2(reading.refusal.startsWith(path + u": cannot be read: "), qPrintable(reading.refusal));
}

QTEST_GUILESS_MAIN(TestMovieReader)
#include "tst_moviereader.moc"
