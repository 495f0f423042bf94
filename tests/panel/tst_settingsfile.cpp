/*
 * Checks how nine text boxes are saved to and loaded from a settings file with one value per line.
 * parseLines and serialise are tested on bare bytes and lists, then LoadSettings and SaveSettings
 * on real files in a temporary folder. Fixture supplies the folder, the boxes and the SettingsFile
 * that joins them, fresh for each row. The last test makes saving fail in three ways through POSIX
 * permissions and limits, and undoes the folder and size limits before looking at the result.
 */
#include "panel/settingsfile.h"
#include "platform/textbox.h"
#include "tests/support/plaintext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// In the order of the file's lines. Fixture indexes this list up to SettingsFile::kLineCount, so
// it must not be shorter than that.
const QStringList kDefaults{"127.0.0.2", "23231", "10", "20", "255", "0", "0", "1", "57600"};

// Nine boxes holding the window's defaults, and a settings file in a folder of their own.
struct Fixture
{
    // Members are destroyed in reverse order, so file goes before the boxes it was given, and the
    // folder is removed last.
    QTemporaryDir dir;
    std::vector<std::unique_ptr<PlainTextBox>> owned;
    SettingsFile::Boxes boxes{};
    std::unique_ptr<SettingsFile> file;

    Fixture()
    {
        for (int k = 0; k < SettingsFile::kLineCount; ++k) {
            owned.push_back(std::make_unique<PlainTextBox>(kDefaults[k]));
            // The pointer stays valid as the vector grows: the unique_ptr moves, the box does not.
            boxes[k] = owned.back().get();
        }
        file = std::make_unique<SettingsFile>(boxes, dir.path());
    }

    QStringList texts() const
    {
        QStringList result;
        for (const TextBox *box : boxes)
            result.append(box->text());
        return result;
    }

    // A failed check returns from this helper, not from the calling test. The QFile closes on
    // leaving, so the bytes are written out before the caller goes on.
    void writeFile(const QByteArray &bytes) const
    {
        QFile out(file->path());
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), bytes.size());
    }

    QByteArray readFile() const
    {
        QFile in(file->path());
        // The marker keeps a file that cannot be opened apart from an empty one.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }
};

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseLines_data();
    void parseLines();
    void serialise_data();
    void serialise();
    void loadWithoutReadableFile_data();
    void loadWithoutReadableFile();
    void saveRewritesWhatItRead();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
};

void TestSettingsFile::parseLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("cr lf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("cr alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    // CR ends a line and an LF right after it is swallowed with it; any other LF is part of the
    // value.
    QTest::newRow("lf alone belongs to the value") << QByteArray("a\nb\n") << QStringList{"a\nb\n"};
    QTest::newRow("lf before cr belongs to the value")
        << QByteArray("a\n\rb") << QStringList{"a\n", "b"};
    // The LF goes with the first CR, so the second CR ends a line holding nothing.
    QTest::newRow("cr lf then cr is an empty line")
        << QByteArray("a\r\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("last line without terminator") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty lines are values")
        << QByteArray("\r\n\r\nx\r\n") << QStringList{"", "", "x"};
    QTest::newRow("blanks kept") << QByteArray(" 1 \r\n") << QStringList{" 1 "};
    // Eleven lines go in and nine come out; the rest is dropped without an error.
    QTest::newRow("lines after the ninth not read")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11")
        << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    QTest::newRow("utf-8") << QByteArray("Z\xc3\xbcrich\r\n") << QStringList{u"Zürich"_qs};
}

void TestSettingsFile::parseLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(SettingsFile::parseLines(bytes), lines);
}

void TestSettingsFile::serialise_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("defaults") << kDefaults
                              << QByteArray(
                                     "127.0.0.2\r\n23231\r\n10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n"
                                     "57600\r\n");
    QTest::newRow("empty and odd values unchanged")
        << QStringList{"", " host ", "abc", "2.5", "300", "", "-1", "COM3", "57600 baud"}
        << QByteArray("\r\n host \r\nabc\r\n2.5\r\n300\r\n\r\n-1\r\nCOM3\r\n57600 baud\r\n");
    QTest::newRow("utf-8") << QStringList{u"Zürich"_qs} << QByteArray("Z\xc3\xbcrich\r\n");
}

void TestSettingsFile::serialise()
{
    QFETCH(QStringList, values);
    QFETCH(QByteArray, bytes);
    QCOMPARE(SettingsFile::serialise(values), bytes);
    // The round trip holds because no value in the rows contains a CR, which would split it into
    // two lines.
    QCOMPARE(SettingsFile::parseLines(bytes), values);
}

void TestSettingsFile::loadWithoutReadableFile_data()
{
    QTest::addColumn<bool>("folderInstead");
    QTest::newRow("no file") << false;
    QTest::newRow("settings.ini is a folder") << true;
}

void TestSettingsFile::loadWithoutReadableFile()
{
    QFETCH(bool, folderInstead);
    Fixture f;
    if (folderInstead)
        QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("settings.ini")));
    f.file->LoadSettings();
    // The boxes started with the defaults, so a load that finds nothing to read must leave them
    // alone, not clear them.
    QCOMPARE(f.texts(), kDefaults);
}

void TestSettingsFile::saveRewritesWhatItRead()
{
    Fixture f;
    const QByteArray bytes("host\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n");
    f.writeFile(bytes);
    // Confirms that path() lies in the folder given to the constructor and is named settings.ini.
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{"settings.ini"});
    f.file->LoadSettings();
    QCOMPARE(f.texts().first(), QStringLiteral("host"));
    f.file->SaveSettings();
    QCOMPARE(f.readFile(), bytes);
    // The same object as boxes[1], so only the second line may change, from 1 to 9.
    f.owned[1]->setText(QStringLiteral("9"));
    f.file->SaveSettings();
    QCOMPARE(f.readFile(), QByteArray("host\r\n9\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n"));
}

enum class SaveFailure { ReadOnlyFile, ReadOnlyFolder, SizeLimit };

void TestSettingsFile::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<SaveFailure>("failure");
    QTest::newRow("read-only file") << SaveFailure::ReadOnlyFile;
    QTest::newRow("folder without write rights") << SaveFailure::ReadOnlyFolder;
    QTest::newRow("file size limit hit part way") << SaveFailure::SizeLimit;
}

// The old file must come through whole, and no temporary file may be left beside it.
void TestSettingsFile::failedSaveKeepsOldFile()
{
    QFETCH(SaveFailure, failure);
    Fixture f;
    const QByteArray old("old\r\n");
    f.writeFile(old);
    const QString folder = f.dir.path();

    switch (failure) {
    case SaveFailure::ReadOnlyFile:
        // POSIX lets a rename replace a read-only file in a writable folder, so the save has to
        // respect the file's own mode.
        QVERIFY(QFile::setPermissions(f.file->path(), QFile::ReadOwner | QFile::ReadGroup));
        f.file->SaveSettings();
        break;
    case SaveFailure::ReadOnlyFolder:
        if (geteuid() == 0)
            QSKIP("root writes into a folder without write rights");
        // The execute right stays so that the file inside can still be reached; without the write
        // right no new file can be created.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        f.file->SaveSettings();
        QVERIFY(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        break;
    case SaveFailure::SizeLimit: {
        // A file size limit below the new content makes the write stop part way, with the same
        // error a full disk gives; the limit is this process's own and is lifted straight after.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
        // SaveSettings can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved;
        // Only the soft limit is lowered, as an unprivileged process may raise that again up to
        // the hard limit. The first two defaults take 11 + 7 = 18 bytes, so 16 cuts into the
        // second line.
        tight.rlim_cur = 16;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
        f.file->SaveSettings();
        // Limit and handler are put back before the result is compared, because a failing QCOMPARE
        // returns at once and would leave both in force.
        const int restored = setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(restored, 0);
        // Makes sure the limit could bite: the defaults serialise to 47 bytes. With shorter texts
        // the save would succeed and the case would test nothing.
        QVERIFY(SettingsFile::serialise(f.texts()).size() > 16);
        break;
    }
    }

    QCOMPARE(f.readFile(), old);
    // Hidden entries are listed too, so a leftover whose name starts with a dot is also caught.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"settings.ini"});
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
