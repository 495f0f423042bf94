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

// After a push: everything final so far, then fewer blanks than a page.
bool pushedAsExpected(const QString &path, const QByteArray &expected)
{
    const QByteArray now = contents(path);
    const QByteArray rest = now.mid(expected.size());
    return now.startsWith(expected) && rest.size() < 4096 && rest == QByteArray(rest.size(), ' ');
}

} // namespace

class TestRecordingFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesWhatIsAppended_data();
    void writesWhatIsAppended();
    void provisionalBytesWaitForTheirFinalForm_data();
    void provisionalBytesWaitForTheirFinalForm();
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
            QVERIFY2(pushedAsExpected(path, expected), qPrintable(QString::number(i)));
        }
    }
    QVERIFY(file.close());
    QVERIFY(file.error().isEmpty());
    const QByteArray written = contents(path);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

// Frames as a recording writes them: a start tag appended provisionally, the body after it, the
// tag replaced once the next frame comes. A push writes only what is final; the close leaves out
// the frame still waiting; and a replacement of another size moves the body with it, whether
// the tag is long out of the part line, still in it, or a block was filled meanwhile.
void TestRecordingFile::provisionalBytesWaitForTheirFinalForm_data()
{
    QTest::addColumn<qsizetype>("provisional");
    QTest::addColumn<qsizetype>("body");
    QTest::addColumn<qsizetype>("replacement");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("syncEvery");

    QTest::newRow("the same size") << qsizetype(24) << qsizetype(18000) << qsizetype(24) << 12 << 3;
    QTest::newRow("shorter") << qsizetype(24) << qsizetype(18000) << qsizetype(23) << 12 << 3;
    QTest::newRow("longer") << qsizetype(24) << qsizetype(18000) << qsizetype(26) << 12 << 3;
    QTest::newRow("in the part line") << qsizetype(24) << qsizetype(9) << qsizetype(27) << 40 << 7;
    QTest::newRow("the same size, in the part line")
        << qsizetype(24) << qsizetype(9) << qsizetype(24) << 40 << 7;
    QTest::newRow("blocks filled between")
        << qsizetype(24) << RecordingFile::kBlock / 3 + 7 << qsizetype(22) << 8 << 2;
    QTest::newRow("a body larger than a block")
        << qsizetype(24) << RecordingFile::kBlock + 5 << qsizetype(25) << 3 << 1;
}

void TestRecordingFile::provisionalBytesWaitForTheirFinalForm()
{
    QFETCH(qsizetype, provisional);
    QFETCH(qsizetype, body);
    QFETCH(qsizetype, replacement);
    QFETCH(int, frames);
    QFETCH(int, syncEvery);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.bml"));
    RecordingFile file;
    QString error;
    QVERIFY2(file.open(path, &error), qPrintable(error));
    const QByteArray head = piece(100, 7);
    file.append(head);
    QByteArray expected = head;
    QByteArray waiting;
    for (int i = 0; i < frames; ++i) {
        if (i > 0) {
            const QByteArray final = QByteArray(replacement, char('A' + i % 26));
            file.replaceProvisional(final);
            expected += final + waiting;
        }
        file.appendProvisional(QByteArray(provisional, '?'));
        waiting = piece(body, expected.size() + i);
        file.append(waiting);
        if ((i + 1) % syncEvery == 0) {
            file.sync();
            file.waitForWrites();
            QVERIFY2(pushedAsExpected(path, expected), qPrintable(QString::number(i)));
        }
    }
    QVERIFY(file.close());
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
