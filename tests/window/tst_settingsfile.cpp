#include "controls/textbox.h"
#include "tests/support/plaintext.h"
#include "tests/support/windowdefaults.h"
#include "window/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Nine boxes holding the window's defaults, and a settings file in a folder of their own.
struct Fixture
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<PlainTextBox>> owned;
    SettingsFile::Boxes boxes{};
    std::unique_ptr<SettingsFile> file;

    Fixture()
    {
        for (int k = 0; k < SettingsFile::kLineCount; ++k) {
            owned.push_back(std::make_unique<PlainTextBox>(kWindowDefaults[k]));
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

    void writeFile(const QByteArray &bytes) const
    {
        QFile out(file->path());
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), bytes.size());
    }

    QByteArray readFile() const
    {
        QFile in(file->path());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
    }
};

constexpr uid_t kNobody = 65534;

// Runs the step in a child process as a plain user (nobody, when the test runs as root, whom
// no permission stops), under a file size limit if one is given; returns the child's status.
int asPlainUser(const std::function<void()> &step, rlim_t fileSizeLimit = RLIM_INFINITY)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(3);
        if (fileSizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{fileSizeLimit, fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(4);
        }
        step();
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return status;
}

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnv
{
    QByteArray name;
    QByteArray old;
    bool wasSet;
    ScopedEnv(const char *name, const QString &value)
        : name(name)
        , old(qgetenv(name))
        , wasSet(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv()
    {
        if (wasSet)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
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
    void hugeFileGivesItsFirstLines();
    void longLineKeepsTheLinesAfterIt_data();
    void longLineKeepsTheLinesAfterIt();
    void eightBitBytesWrittenBack();
    void saveRemovesStaleTemporaries();
    void notARegularFile_data();
    void notARegularFile();
    void saveKeepsOwnerAndGroup();
    void rewriteInPlaceWithoutTemporaryFile_data();
    void rewriteInPlaceWithoutTemporaryFile();
    void homeOfPortableAndInstalledCopies();
    void copyInFolderWithoutWriteRights_data();
    void copyInFolderWithoutWriteRights();
    void nowhereToSave();
};

void TestSettingsFile::parseLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("cr lf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("cr alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("lf alone") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("lf before cr is an empty line")
        << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("lf lf is an empty line") << QByteArray("a\n\nb") << QStringList{"a", "", "b"};
    QTest::newRow("cr lf, cr and lf mixed")
        << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("nine lf lines, as a Linux editor writes them")
        << QByteArray("127.0.0.2\n23231\n10\n20\n255\n0\n0\n1\n57600\n")
        << QStringList{"127.0.0.2", "23231", "10", "20", "255", "0", "0", "1", "57600"};
    QTest::newRow("cr lf then cr is an empty line")
        << QByteArray("a\r\n\rb") << QStringList{"a", "", "b"};
    QTest::newRow("last line without terminator") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty lines are values")
        << QByteArray("\r\n\r\nx\r\n") << QStringList{"", "", "x"};
    QTest::newRow("blanks kept") << QByteArray(" 1 \r\n") << QStringList{" 1 "};
    QTest::newRow("lines after the ninth not read")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11")
        << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    QTest::newRow("utf-8") << QByteArray("Z\xc3\xbcrich\r\n") << QStringList{u"Zürich"_qs};
    QTest::newRow("long value cut, next line read")
        << QByteArray(SettingsFile::kLineBound + 100, 'x') + "\r\nb"
        << QStringList{QString(SettingsFile::kLineBound, u'x'), "b"};
    QTest::newRow("value at the bound whole") << QByteArray(SettingsFile::kLineBound, 'x')
            + "\r\nb" << QStringList{QString(SettingsFile::kLineBound, u'x'), "b"};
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

    QTest::newRow("defaults") << kWindowDefaults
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
    QCOMPARE(f.texts(), kWindowDefaults);
}

void TestSettingsFile::saveRewritesWhatItRead()
{
    Fixture f;
    const QByteArray bytes("host\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n");
    f.writeFile(bytes);
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{"settings.ini"});
    f.file->LoadSettings();
    QCOMPARE(f.texts().first(), QStringLiteral("host"));
    f.file->SaveSettings();
    QCOMPARE(f.readFile(), bytes);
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
        QVERIFY(QFile::setPermissions(f.file->path(), QFile::ReadOwner | QFile::ReadGroup));
        f.file->SaveSettings();
        break;
    case SaveFailure::ReadOnlyFolder:
        if (geteuid() == 0)
            QSKIP("root writes into a folder without write rights");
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
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved;
        tight.rlim_cur = 16;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
        f.file->SaveSettings();
        const int restored = setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(restored, 0);
        QVERIFY(SettingsFile::serialise(f.texts()).size() > 16);
        break;
    }
    }

    QCOMPARE(f.readFile(), old);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"settings.ini"});
}

// A 1 GiB file (sparse, so the test stays small on disk) whose fourth line runs on without a line
// end: only its beginning is read, the first lines arrive whole and the long one cut.
void TestSettingsFile::hugeFileGivesItsFirstLines()
{
    Fixture f;
    QByteArray start("host\r\n1\r\n2\r\n");
    for (int k = 0; k < 20000; ++k)
        start += "yyyy\t";
    f.writeFile(start);
    QVERIFY(QFile::resize(f.file->path(), qint64(1) << 30));
    f.file->LoadSettings();
    QStringList expected = kWindowDefaults;
    expected[0] = QStringLiteral("host");
    expected[1] = QStringLiteral("1");
    expected[2] = QStringLiteral("2");
    expected[3] = QString::fromLatin1(start.sliced(12, SettingsFile::kLineBound));
    QCOMPARE(f.texts(), expected);
}

void TestSettingsFile::longLineKeepsTheLinesAfterIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("texts");
    const QByteArray tail("2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    const QStringList tailTexts{"2", "3", "4", "5", "6", "7", "8", "9"};
    const QString cut(SettingsFile::kLineBound, u'x');
    QTest::newRow("40,000-byte first line")
        << QByteArray(40000, 'x') + "\r\n" + tail << QStringList{cut} + tailTexts;
    // The line end split over two of the reader's chunks, with and without its LF.
    const qsizetype chunk = SettingsLines::kChunkSize;
    QTest::newRow("CR ends a chunk, LF starts the next")
        << QByteArray(chunk - 1, 'x') + "\r\n" + tail << QStringList{cut} + tailTexts;
    QTest::newRow("CR alone ends a chunk")
        << QByteArray(chunk - 1, 'x') + "\r" + tail << QStringList{cut} + tailTexts;
    QTest::newRow("CR starts a chunk")
        << QByteArray(chunk, 'x') + "\r\n" + tail << QStringList{cut} + tailTexts;
    const QByteArray lfTail = QByteArray(tail).replace("\r\n", "\n");
    QTest::newRow("LF ends a chunk, LF lines after it")
        << QByteArray(chunk - 1, 'x') + "\n" + lfTail << QStringList{cut} + tailTexts;
    QTest::newRow("LF starts a chunk, after a long line")
        << QByteArray(chunk, 'x') + "\n" + lfTail << QStringList{cut} + tailTexts;
    QStringList middle = QStringList{"1", "2", "3"} + tailTexts.mid(2);
    middle[2] = QString(SettingsFile::kLineBound, u'y');
    middle[2][1000] = u'\t';
    QTest::newRow("long third line with a tab") << QByteArray("1\r\n2\r\n")
            + QByteArray(3 * chunk, 'y').replace(1000, 1, "\t") + "\r\n"
            + tail.mid(6) << middle;
}

// Each line gives its first bytes and the rest of it is skipped, so the lines after a long one
// reach their boxes, and closing writes them back instead of the defaults.
void TestSettingsFile::longLineKeepsTheLinesAfterIt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, texts);
    Fixture f;
    f.writeFile(bytes);
    f.file->LoadSettings();
    QCOMPARE(f.texts(), texts);
    f.file->SaveSettings();
    QCOMPARE(f.readFile(), SettingsFile::serialise(texts));
}

// A file in an 8-bit code page (0xFC is "ü" there, no UTF-8): the unedited values go back byte
// for byte; an edited one is written in the locale's encoding.
void TestSettingsFile::eightBitBytesWrittenBack()
{
    Fixture f;
    const QByteArray bytes("Z\xfcrich\r\n23231\r\n10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n\xb5\xfc\r\n");
    f.writeFile(bytes);
    f.file->LoadSettings();
    QCOMPARE(f.texts().at(1), QStringLiteral("23231"));
    f.file->SaveSettings();
    QCOMPARE(f.readFile(), bytes);

    f.owned[0]->setText(u"Zürich"_qs);
    f.file->SaveSettings();
    QCOMPARE(f.readFile(), QByteArray(bytes).replace("Z\xfcrich", "Z\xc3\xbcrich"));
}

// What a save killed part way leaves beside the file goes at the next save; a fresh one may be
// another copy's save in progress, and names not of that form are someone else's.
void TestSettingsFile::saveRemovesStaleTemporaries()
{
    Fixture f;
    const QDir folder(f.dir.path());
    const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // All but one written an hour ago.
    const std::pair<const char *, bool> files[] = {{"settings.ini.a1B2c3", true},
        {"settings.ini.ZZZZZZ", true}, {"settings.ini.Zz9999", false}, {"settings.ini.bak", true},
        {"settings.ini.1234567", true}, {"settings.ini.ab-123", true}};
    for (const auto &[name, old] : files) {
        QFile file(folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("half\r\n"), 6);
        QVERIFY(file.flush());
        if (old)
            QVERIFY(file.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    }
    f.file->SaveSettings();
    QCOMPARE(f.readFile(), SettingsFile::serialise(kWindowDefaults));
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList{"settings.ini", "settings.ini.1234567", "settings.ini.Zz9999",
            "settings.ini.ab-123", "settings.ini.bak"}));
}

void TestSettingsFile::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << QStringLiteral("fifo");
    QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
    QTest::newRow("folder") << QStringLiteral("folder");
}

// Neither read (a FIFO without a writer would block start-up, /dev/zero never ends) nor
// replaced by a save.
void TestSettingsFile::notARegularFile()
{
    QFETCH(QString, kind);
    Fixture f;
    const QByteArray path = QFile::encodeName(f.file->path());
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path.constData(), 0644), 0);
    else if (kind == QLatin1String("zero"))
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), f.file->path()));
    else
        QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("settings.ini")));
    f.owned[0]->setText(QStringLiteral("changed"));
    f.file->LoadSettings();
    QCOMPARE(f.texts().mid(1), kWindowDefaults.mid(1));
    f.file->SaveSettings();

    struct stat info = {};
    QCOMPARE(::lstat(path.constData(), &info), 0);
    if (kind == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(info.st_mode));
    else if (kind == QLatin1String("zero"))
        QVERIFY(S_ISLNK(info.st_mode));
    else
        QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(QDir(f.dir.path())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        QStringList{"settings.ini"});
}

// A root run saving a user's file: the new file is still the user's.
void TestSettingsFile::saveKeepsOwnerAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    Fixture f;
    f.writeFile("old\r\n");
    const QByteArray path = QFile::encodeName(f.file->path());
    QCOMPARE(::chown(path.constData(), kNobody, kNobody), 0);
    f.owned[0]->setText(QStringLiteral("new"));
    f.file->SaveSettings();
    QVERIFY(f.readFile().startsWith("new\r\n"));
    struct stat info = {};
    QCOMPARE(::stat(path.constData(), &info), 0);
    QCOMPARE(info.st_uid, kNobody);
    QCOMPARE(info.st_gid, gid_t(kNobody));
}

void TestSettingsFile::rewriteInPlaceWithoutTemporaryFile_data()
{
    QTest::addColumn<bool>("sizeLimit");
    QTest::newRow("written in place") << false;
    QTest::newRow("failed part way, old content written back") << true;
}

// The user may write the file but not its folder, so no temporary file can go beside it.
void TestSettingsFile::rewriteInPlaceWithoutTemporaryFile()
{
    QFETCH(bool, sizeLimit);
    Fixture f;
    const QByteArray old("old\r\n");
    f.writeFile(old);
    const QByteArray folder = QFile::encodeName(f.dir.path());
    const QByteArray path = QFile::encodeName(f.file->path());
    QCOMPARE(::chmod(path.constData(), 0644), 0);
    if (::geteuid() == 0)
        QCOMPARE(::chown(path.constData(), kNobody, kNobody), 0);
    QCOMPARE(::chmod(folder.constData(), 0555), 0);

    const int status = asPlainUser([&] { f.file->SaveSettings(); }, sizeLimit ? 16 : RLIM_INFINITY);
    QCOMPARE(::chmod(folder.constData(), 0755), 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    const QByteArray expected = sizeLimit ? old : SettingsFile::serialise(kWindowDefaults);
    QVERIFY(expected.size() > 16 || sizeLimit);
    QCOMPARE(f.readFile(), expected);
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"settings.ini"});
}

// A copy whose executable has share/vexilo/installed beside its bin folder keeps the user's file
// under the config home, starting from the system's file; any other copy keeps it beside itself.
void TestSettingsFile::homeOfPortableAndInstalledCopies()
{
    QTemporaryDir root;
    QDir tree(root.path());
    QVERIFY(tree.mkpath(QStringLiteral("prefix/bin")));
    QVERIFY(tree.mkpath(QStringLiteral("prefix/share/vexilo")));
    QVERIFY(tree.mkpath(QStringLiteral("xdg/vexilo")));
    QVERIFY(tree.mkpath(QStringLiteral("portable")));
    const QString bin = tree.filePath(QStringLiteral("prefix/bin"));
    const QString systemFile = tree.filePath(QStringLiteral("xdg/vexilo/settings.ini"));
    const ScopedEnv home("XDG_CONFIG_HOME", tree.filePath(QStringLiteral("home")));
    const ScopedEnv dirs("XDG_CONFIG_DIRS",
        tree.filePath(QStringLiteral("nothing")) + u':' + tree.filePath(QStringLiteral("xdg")));

    const SettingsHome portable = SettingsFile::homeFor(tree.filePath(QStringLiteral("portable")));
    QCOMPARE(portable.folder, tree.filePath(QStringLiteral("portable")));
    QCOMPARE(portable.systemFile, QString());
    // Without the marker, a bin folder is as portable as any other.
    QCOMPARE(SettingsFile::homeFor(bin).folder, bin);

    QFile marker(tree.filePath(QStringLiteral("prefix/share/vexilo/installed")));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QCOMPARE(SettingsFile::homeFor(bin).systemFile, QString());
    QFile system(systemFile);
    QVERIFY(system.open(QIODevice::WriteOnly));
    const QByteArray systemBytes("site.example\r\n4000\r\n");
    system.write(systemBytes);
    system.close();
    const SettingsHome installed = SettingsFile::homeFor(bin);
    QCOMPARE(installed.folder, tree.filePath(QStringLiteral("home/vexilo")));
    QCOMPARE(installed.systemFile, systemFile);

    Fixture f;
    SettingsFile file(f.boxes, installed);
    file.LoadSettings();
    QCOMPARE(f.texts().mid(0, 3), (QStringList{"site.example", "4000", "10"}));
    f.owned[2]->setText(QStringLiteral("7"));
    file.SaveSettings();
    QVERIFY(system.open(QIODevice::ReadOnly));
    QCOMPARE(system.readAll(), systemBytes);
    QCOMPARE(QDir(bin).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    Fixture again;
    SettingsFile reread(again.boxes, installed);
    reread.LoadSettings();
    QCOMPARE(again.texts().mid(0, 3), (QStringList{"site.example", "4000", "7"}));
}

void TestSettingsFile::copyInFolderWithoutWriteRights_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("writable file, rewritten in place") << 0644 << true;
    QTest::newRow("read-only file, the user's own folder instead") << 0444 << false;
}

// A portable copy in a folder the user cannot write: a settings.ini there that the user may write
// is the copy's file, read and rewritten in place; one the user may not write is only where the
// user's own file starts from.
void TestSettingsFile::copyInFolderWithoutWriteRights()
{
    QFETCH(int, mode);
    QFETCH(bool, inPlace);
    QTemporaryDir root;
    QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QDir tree(root.path());
    QVERIFY(tree.mkpath(QStringLiteral("copy")));
    QVERIFY(tree.mkpath(QStringLiteral("config")));
    const QString copy = tree.filePath(QStringLiteral("copy"));
    const QString beside = tree.filePath(QStringLiteral("copy/settings.ini"));
    const QString own = tree.filePath(QStringLiteral("config/vexilo/settings.ini"));
    {
        QFile file(beside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("beside.example\n4000\n");
    }
    const QByteArray besidePath = QFile::encodeName(beside);
    QCOMPARE(::chmod(besidePath.constData(), mode_t(mode)), 0);
    if (::geteuid() == 0) {
        QCOMPARE(::chown(besidePath.constData(), kNobody, kNobody), 0);
        QCOMPARE(::chown(QFile::encodeName(tree.filePath(QStringLiteral("config"))).constData(),
                     kNobody, kNobody),
            0);
    }
    QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0555), 0);
    const ScopedEnv home("XDG_CONFIG_HOME", tree.filePath(QStringLiteral("config")));

    // Exit codes of the plain user's run: 0 when it went as it should.
    const int status = asPlainUser([&] {
        Fixture f;
        SettingsFile file(f.boxes, SettingsFile::homeFor(copy));
        if (file.path() != (inPlace ? beside : own))
            ::_exit(10);
        file.LoadSettings();
        if (f.texts().mid(0, 3) != QStringList{"beside.example", "4000", "10"})
            ::_exit(11);
        f.owned[2]->setText(QStringLiteral("7"));
        if (!file.SaveSettings())
            ::_exit(12);
    });
    QCOMPARE(::chmod(QFile::encodeName(copy).constData(), 0755), 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QStringList saved = kWindowDefaults;
    saved[0] = QStringLiteral("beside.example");
    saved[1] = QStringLiteral("4000");
    saved[2] = QStringLiteral("7");
    QFile besideFile(beside);
    QVERIFY(besideFile.open(QIODevice::ReadOnly));
    QCOMPARE(besideFile.readAll(),
        inPlace ? SettingsFile::serialise(saved) : QByteArray("beside.example\n4000\n"));
    QCOMPARE(QFileInfo::exists(own), !inPlace);
    if (!inPlace) {
        QFile ownFile(own);
        QVERIFY(ownFile.open(QIODevice::ReadOnly));
        QCOMPARE(ownFile.readAll(), SettingsFile::serialise(saved));
    }
    QCOMPARE(QDir(copy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"settings.ini"});
}

// A home that cannot be made (it would lie under a plain file, which stops root too): the save
// tells that it failed, where a read-only file, left on purpose, counts as saved.
void TestSettingsFile::nowhereToSave()
{
    Fixture f;
    f.writeFile("not a folder\r\n");
    Fixture g;
    SettingsFile blocked(g.boxes, SettingsHome{f.file->path() + u"/vexilo", {}, {}});
    QVERIFY(!blocked.SaveSettings());
    QCOMPARE(f.readFile(), QByteArray("not a folder\r\n"));
    QCOMPARE(::chmod(QFile::encodeName(f.file->path()).constData(), 0444), 0);
    QVERIFY(f.file->SaveSettings());
    QCOMPARE(f.readFile(), QByteArray("not a folder\r\n"));
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
