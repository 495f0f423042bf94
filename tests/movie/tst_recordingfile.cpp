#include "movie/recordingfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// n bytes that tell their place in the file apart from any other's.
QByteArray piece(qsizetype n, qsizetype at)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char('a' + (at + i) % 23);
    return bytes;
}

} // namespace

class TestRecordingFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesWhatIsAppended_data();
    void writesWhatIsAppended();
    void unwritable();
};

// Pieces appended and pushed to the disk now and then: after each
// push the file holds everything so far and at most one page of blanks, and at the close exactly
// what was appended, whatever the pieces' sizes against the pages and the blocks.
void TestRecordingFile::writesWhatIsAppended_data()
{
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::addColumn<int>("syncEvery");

    QTest::newRow("small pieces, often pushed") << QList<qsizetype>(60, 1000) << 7;
    QTest::newRow("pieces of a page") << QList<qsizetype>(20, 4096) << 3;
    QTest::newRow("several blocks, pushed between") << QList<qsizetype>(30, 300 * 1000 + 17) << 4;
    QTest::newRow("one larger than a block")
        << QList<qsizetype>{100, RecordingFile::kBlock * 2 + 5, 100} << 1;
    QTest::newRow("nothing between two pushes") << QList<qsizetype>{10, 0, 0, 10} << 1;
    QTest::newRow("never pushed") << QList<qsizetype>(10, 700 * 1000) << 0;
}

void TestRecordingFile::writesWhatIsAppended()
{
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(int, syncEvery);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.bml"));
    RecordingFile file;
    QString error;
    QVERIFY2(file.open(path, &error), qPrintable(error));
    QByteArray expected;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QByteArray bytes = piece(sizes[i], expected.size());
        file.append(bytes);
        expected += bytes;
        if (syncEvery && (i + 1) % syncEvery == 0) {
            file.sync();
            file.waitForWrites();
            const QByteArray now = contents(path);
            QVERIFY2(now.startsWith(expected), qPrintable(QString::number(i)));
            const QByteArray rest = now.mid(expected.size());
            QVERIFY(rest.size() < 4096);
            QCOMPARE(rest, QByteArray(rest.size(), ' '));
        }
    }
    QVERIFY(file.close());
    QVERIFY(file.error().isEmpty());
    const QByteArray written = contents(path);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

void TestRecordingFile::unwritable()
{
    QTemporaryDir dir;
    RecordingFile file;
    QString error;
    QVERIFY(!file.open(dir.filePath(QStringLiteral("no/such/folder/rec.bml")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!file.isOpen());
}

QTEST_GUILESS_MAIN(TestRecordingFile)
#include "tst_recordingfile.moc"
