#include "controls/textbox.h"
#include "tests/support/plaintext.h"
#include "tests/support/windowdefaults.h"
#include "window/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QOperatingSystemVersion>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What a copy keeps on disk and where, on every platform the program is built for (Windows too,
// where the C runtime's text mode would turn the file's CR LF into LF).
class TestSettingsHome : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileBytesAndBoxes_data();
    void fileBytesAndBoxes();
    void portableFolderKeepsItsOwnFile();
    void folderThatTakesNoFilesFallsToTheUserFolder();
};

namespace {

struct Fixture
{
    std::vector<std::unique_ptr<PlainTextBox>> owned;
    SettingsFile::Boxes boxes{};

    Fixture()
    {
        QStringList defaults = kWindowDefaults;
        defaults[0] = QStringLiteral("vexilo.example");
        for (int k = 0; k < SettingsFile::kLineCount; ++k) {
            owned.push_back(std::make_unique<PlainTextBox>(defaults[k]));
            boxes[k] = owned.back().get();
        }
    }
    QStringList texts() const
    {
        QStringList list;
        for (const TextBox *box : boxes)
            list.append(box->text());
        return list;
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestSettingsHome::fileBytesAndBoxes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("CR LF") << QByteArray(
        "host.example\r\n4000\r\n3\r\n4\r\n0\r\n128\r\n255\r\n5\r\n115200\r\n")
                           << QStringList{"host.example", "4000", "3", "4", "0", "128", "255", "5",
                                  "115200"};
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n7\r\n\r\n\r\n\r\n\r\n\r\n\r\n")
                                 << QStringList{"", "", "7", "", "", "", "", "", ""};
    // A lone LF ends a line as CR LF does: the bytes must arrive as they are on disk, and saving
    // writes CR LF throughout.
    QTest::newRow("LF alone") << QByteArray("a\nb\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n")
                              << QStringList{"a", "b", "1", "2", "3", "4", "5", "6", "7"};
}

// Loading gives the boxes the file's values, saving gives back the same bytes, CR LF and all.
void TestSettingsHome::fileBytesAndBoxes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, texts);
    QTemporaryDir dir;
    QFile file(QDir(dir.path()).filePath(QStringLiteral("settings.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    Fixture f;
    SettingsFile settings(f.boxes, dir.path());
    settings.LoadSettings();
    const QStringList shown = f.texts();
    QCOMPARE(shown.mid(0, texts.size()), texts);
    QCOMPARE(shown.mid(texts.size()), Fixture().texts().mid(texts.size()));

    f.owned[1]->setText(QStringLiteral("5000"));
    settings.SaveSettings();
    QStringList expected = shown;
    expected[1] = QStringLiteral("5000");
    QCOMPARE(readFile(settings.path()), SettingsFile::serialise(expected));
    QVERIFY(readFile(settings.path()).contains("5000\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{"settings.ini"});
}

// A folder of one's own holds the settings; asking whether it takes files leaves nothing behind.
void TestSettingsHome::portableFolderKeepsItsOwnFile()
{
    QTemporaryDir dir;
    const SettingsHome home = SettingsFile::homeFor(dir.path());
    QCOMPARE(home.folder, dir.path());
    QCOMPARE(home.systemFile, QString());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A copy whose folder takes no file (here one that is not there at all) saves in the user's own
// folder: %APPDATA%\Vexilo on Windows, the XDG config home's vexilo elsewhere.
void TestSettingsHome::folderThatTakesNoFilesFallsToTheUserFolder()
{
    QTemporaryDir dir;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const QString missing = dir.filePath(QStringLiteral("no/such/folder"));
    const SettingsHome home = SettingsFile::homeFor(missing);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);

    const bool windows = QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows;
    if (windows)
        QVERIFY(!qEnvironmentVariable("APPDATA").isEmpty());
    const QString expected = windows
        ? QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA")) + u"/Vexilo"
        : dir.filePath(QStringLiteral("config/vexilo"));
    QCOMPARE(home.folder, expected);
    QCOMPARE(home.systemFile, QString());

    // The user's real file on Windows is put back as it was.
    const QString saved = QDir(expected).filePath(QStringLiteral("settings.ini"));
    const bool hadFile = QFileInfo::exists(saved);
    const QByteArray before = readFile(saved);
    Fixture f;
    SettingsFile settings(f.boxes, home);
    settings.SaveSettings();
    const QByteArray written = readFile(saved);
    QFile::remove(saved);
    if (hadFile) {
        QFile restore(saved);
        QVERIFY(restore.open(QIODevice::WriteOnly));
        restore.write(before);
    }
    QCOMPARE(written, SettingsFile::serialise(Fixture().texts()));
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_GUILESS_MAIN(TestSettingsHome)
#include "tst_settingshome.moc"
