#include "system/journalstream.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(testLog, "vexilo.test", QtDebugMsg)

namespace {

// Standard error sent to a file for as long as this lives, as the journal's socket would be, and
// Qt's own message handler in place of the test's, as in a program.
struct CapturedStandardError
{
    explicit CapturedStandardError(const QString &path)
        : previous(qInstallMessageHandler(nullptr))
    {
        std::fflush(stderr);
        saved = ::dup(2);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
        if (saved >= 0 && file >= 0)
            ::dup2(file, 2);
        if (file >= 0)
            ::close(file);
    }
    ~CapturedStandardError()
    {
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, 2);
            ::close(saved);
        }
        qInstallMessageHandler(previous);
        qunsetenv("JOURNAL_STREAM");
    }

    QtMessageHandler previous;
    int saved = -1;
};

QByteArray deviceAndInode(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QByteArray::number(qulonglong(status.st_dev)) + ':'
        + QByteArray::number(qulonglong(status.st_ino));
}

} // namespace

class TestJournalStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesCarryTheirPriorityOnlyForTheJournal_data();
    void linesCarryTheirPriorityOnlyForTheJournal();
};

void TestJournalStream::linesCarryTheirPriorityOnlyForTheJournal_data()
{
    // "STDERR" and "OTHER" stand for the device and inode of standard error and of another file.
    QTest::addColumn<QByteArray>("journalStream");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray plain = "vexilo.test: heartbeat\nvexilo.test: serial line opened\n"
                             "vexilo.test: serial line lost\nvexilo.test: two\nlines\n";
    QTest::newRow("standard error is the journal")
        << QByteArray("STDERR")
        << QByteArray("<7>vexilo.test: heartbeat\n<6>vexilo.test: serial line opened\n"
                      "<4>vexilo.test: serial line lost\n<3>vexilo.test: two\n<3>lines\n");
    QTest::newRow("the journal is another file") << QByteArray("OTHER") << plain;
    QTest::newRow("no journal") << QByteArray() << plain;
    QTest::newRow("not a device and inode") << QByteArray("journal") << plain;
    QTest::newRow("inode missing") << QByteArray("64768:") << plain;
}

// A program started from a unit inherits JOURNAL_STREAM even when its standard error is
// redirected elsewhere; only the stream it names gets prefixes.
void TestJournalStream::linesCarryTheirPriorityOnlyForTheJournal()
{
    QFETCH(QByteArray, journalStream);
    QFETCH(QByteArray, expected);
    QTemporaryFile log;
    QTemporaryFile other;
    QVERIFY(log.open() && other.open());
    QByteArray named = journalStream;
    named.replace("STDERR", deviceAndInode(log.fileName()));
    named.replace("OTHER", deviceAndInode(other.fileName()));
    {
        const CapturedStandardError captured(log.fileName());
        QVERIFY(captured.saved >= 0);
        if (!named.isEmpty())
            qputenv("JOURNAL_STREAM", named);
        QCOMPARE(JournalStream::install(), journalStream == "STDERR");
        qCDebug(testLog) << "heartbeat";
        qCInfo(testLog) << "serial line opened";
        qCWarning(testLog) << "serial line lost";
        qCCritical(testLog) << "two\nlines";
    }
    QFile written(log.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), expected);
}

QTEST_GUILESS_MAIN(TestJournalStream)
#include "tst_journalstream.moc"
