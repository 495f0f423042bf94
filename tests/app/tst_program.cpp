#include "tests/support/demoserverprocess.h"
#include "tests/support/virtualscreen.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(VEXILO_PROGRAM);
const QString kDemoServer = QStringLiteral(VEXILO_DEMO_SERVER);
const QByteArray kDefaultTail("10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n57600\r\n");

// Whether the process has ended (a zombie not yet reaped counts) or is gone.
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name < 0 || line.mid(name + 2, 1) == "Z";
}

// Whether the process has its handler for the signal in place, which the program sets up first
// thing in main; a signal sent before, while it is still being loaded, would end it the default
// way.
bool catches(qint64 pid, int number)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (number - 1)) & 1;
    }
    return false;
}

// A copy of the program in a folder of its own: portable, or installed when the tree has the
// marker its install rules put beside bin/.
QString copyProgram(const QString &folder)
{
    QDir().mkpath(folder);
    const QString copy = QDir(folder).filePath(QStringLiteral("vexilo"));
    return QFile::copy(kProgram, copy) ? copy : QString();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace

// The installed program as a user runs it: its command line, how it stops, where it keeps its
// settings.
class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void informationWithoutWindow_data();
    void informationWithoutWindow();
    void displayUnreachable_data();
    void displayUnreachable();
    void stopSignalDuringStream_data();
    void stopSignalDuringStream();
    void stopSignalBurst_data();
    void stopSignalBurst();
    void stopSignalWhileWindowIsBuilt();
    void installedCopyKeepsUserSettings();
    void saveUnderFileSizeLimit();
    void unsavedSettingsSayOneLine();

private:
    bool startAndWait(QProcess &program, const QString &path, const QProcessEnvironment &env,
        const QStringList &arguments = {},
        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels);

    // An X server of the test's own, so that a click can press "ON" in another process.
    VirtualScreen screen;
    QString display;
};

void TestProgram::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    QVERIFY2(!xvfb.isEmpty(), "Xvfb is missing: scripts/install-deps.sh --with-tests");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
        "xdotool is missing: scripts/install-deps.sh --with-tests");
    QVERIFY2(screen.start(QSize(800, 600)), "Xvfb gave no display");
    display = screen.display();
}

void TestProgram::cleanupTestCase()
{
    screen.stop();
}

bool TestProgram::startAndWait(QProcess &program, const QString &path,
    const QProcessEnvironment &env, const QStringList &arguments,
    QProcess::ProcessChannelMode channels)
{
    program.setProgram(path);
    program.setArguments(arguments);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(channels);
    program.start();
    if (!program.waitForStarted())
        return false;
    QDeadlineTimer deadline(20000);
    while (!catches(program.processId(), SIGTERM)) {
        if (deadline.hasExpired() || program.state() != QProcess::Running)
            return false;
        QTest::qWait(20);
    }
    return true;
}

void TestProgram::informationWithoutWindow_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    QTest::newRow("vexilo --version") << kProgram << "--version"
                                      << "vexilo 1.2.0\n";
    QTest::newRow("vexilo --help") << kProgram << "--help"
                                   << "--version";
    QTest::newRow("vexilo --help-all") << kProgram << "--help-all"
                                       << "--platform";
    QTest::newRow("vexilo-demo-server --version") << kDemoServer << "--version"
                                                  << "vexilo-demo-server 1.2.0\n";
}

// No display is given, so a program that tried to open its window would fail instead.
void TestProgram::informationWithoutWindow()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, {argument});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(output.contains(expected), qPrintable(output));
}

void TestProgram::displayUnreachable_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("reason");
    // A display number with no server and no socket behind it.
    int free = 90;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free))
        || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(free)))
        ++free;
    QTest::newRow("no DISPLAY") << QString() << "DISPLAY is not set";
    QTest::newRow("a display that does not answer")
        << QStringLiteral(":%1").arg(free) << "the window system does not answer";
}

// One line and status 1, not Qt's abort, whether the display is missing or does not answer.
void TestProgram::displayUnreachable()
{
    QFETCH(QString, display);
    QFETCH(QString, reason);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kProgram);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
        QStringLiteral("vexilo: no display available (%1); run it on a desktop or under "
                       "xvfb-run\n")
            .arg(reason));
}

void TestProgram::stopSignalDuringStream_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("twice");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << true;
}

// The program streaming from the demo server, stopped by a signal: one goodbye, the settings
// saved, exit status 0. An unknown argument changes nothing.
void TestProgram::stopSignalDuringStream()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, twice);
    DemoServerProcess server;
    QVERIFY(server.start(kDemoServer));
    QTemporaryDir dir;
    const QString program = copyProgram(dir.filePath(QStringLiteral("portable")));
    QVERIFY(!program.isEmpty());
    const QString settings = dir.filePath(QStringLiteral("portable/settings.ini"));
    QVERIFY(writeFile(settings, "127.0.0.2\r\n" + server.port.toLatin1() + "\r\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), display);
    QProcess vexilo;
    QVERIFY(startAndWait(vexilo, program, env, {QStringLiteral("--no-such-option")}));

    // "ON" is at 8, 56 in the window and 65 x 25 pixels large.
    QProcess click;
    click.setProcessEnvironment(env);
    click.start(QStringLiteral("sh"),
        {QStringLiteral("-c"),
            QStringLiteral(
                "w=$(xdotool search --sync --onlyvisible --pid %1 --name '^Vexilo v1.2$' "
                "| head -n1) && xdotool mousemove --window \"$w\" 40 68 click 1")
                .arg(vexilo.processId())});
    QVERIFY(click.waitForFinished(20000));
    QCOMPARE(click.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.readLog().contains(QLatin1String("subscribed")), 15000);

    QCOMPARE(::kill(pid_t(vexilo.processId()), signalNumber), 0);
    if (twice)
        ::kill(pid_t(vexilo.processId()), SIGTERM);
    QVERIFY(vexilo.waitForFinished(20000));
    QCOMPARE(vexilo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vexilo.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.readLog().contains(QLatin1String("(goodbye)")), 10000);
    QTest::qWait(200);
    QCOMPARE(server.readLog().count(QLatin1String("(goodbye)")), 1);
    QCOMPARE(readFile(settings), "127.0.0.2\r\n" + server.port.toLatin1() + "\r\n" + kDefaultTail);
}

void TestProgram::stopSignalBurst_data()
{
    QTest::addColumn<int>("spacingMicroseconds");
    QTest::newRow("every 1 ms") << 1000;
    QTest::newRow("every 0.3 ms") << 300;
}

// Stop signals that keep coming while the program stops and after its window is gone: it still
// saves once and ends with status 0, never "killed by signal".
void TestProgram::stopSignalBurst()
{
    QFETCH(int, spacingMicroseconds);
    QTemporaryDir dir;
    const QString program = copyProgram(dir.filePath(QStringLiteral("portable")));
    QVERIFY(!program.isEmpty());
    QProcess vexilo;
    QVERIFY(startAndWait(vexilo, program, offscreen()));
    const pid_t pid = pid_t(vexilo.processId());
    QDeadlineTimer deadline(20000);
    int sent = 0;
    while (!ended(pid) && !deadline.hasExpired()) {
        QCOMPARE(::kill(pid, sent % 3 == 1 ? SIGINT : SIGTERM), 0);
        ++sent;
        ::usleep(useconds_t(spacingMicroseconds));
    }
    QVERIFY2(ended(pid), "the program did not stop within 20 s");
    QVERIFY(vexilo.waitForFinished(20000));
    QVERIFY2(vexilo.exitStatus() == QProcess::NormalExit,
        qPrintable(QStringLiteral("killed by a signal after %1 stop signals").arg(sent)));
    QCOMPARE(vexilo.exitCode(), 0);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("portable/settings.ini"))),
        "127.0.0.2\r\n23231\r\n" + kDefaultTail);
}

// SIGTERM while the program is still setting up its display (its first plugin look-up, before
// the window exists): the stop waits until the window can save, then the settings are written.
void TestProgram::stopSignalWhileWindowIsBuilt()
{
    QTemporaryDir dir;
    const QString program = copyProgram(dir.filePath(QStringLiteral("portable")));
    QVERIFY(!program.isEmpty());
    QProcessEnvironment env = offscreen();
    env.insert(
        QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.core.plugin.factoryloader=true"));
    QProcess vexilo;
    vexilo.setProcessEnvironment(env);
    vexilo.setProcessChannelMode(QProcess::SeparateChannels);
    vexilo.start(program, {});
    QVERIFY(vexilo.waitForStarted());
    QByteArray log;
    QDeadlineTimer deadline(20000);
    while (!log.contains("factoryloader") && !deadline.hasExpired()
        && vexilo.state() == QProcess::Running) {
        vexilo.waitForReadyRead(10);
        log += vexilo.readAllStandardError();
    }
    QVERIFY2(log.contains("factoryloader"), "the program logged no plugin look-up");
    QCOMPARE(::kill(pid_t(vexilo.processId()), SIGTERM), 0);
    QVERIFY(vexilo.waitForFinished(20000));
    QVERIFY2(vexilo.exitStatus() == QProcess::NormalExit, "killed by SIGTERM during start-up");
    QCOMPARE(vexilo.exitCode(), 0);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("portable/settings.ini"))),
        "127.0.0.2\r\n23231\r\n" + kDefaultTail);
}

// An installed copy: the user's file under the config home, started from the administrator's
// system-wide file, and nothing written beside the executable, whoever runs it (root here, too).
void TestProgram::installedCopyKeepsUserSettings()
{
    QTemporaryDir dir;
    const QDir tree(dir.path());
    const QString program = copyProgram(tree.filePath(QStringLiteral("usr/bin")));
    QVERIFY(!program.isEmpty());
    QVERIFY(writeFile(tree.filePath(QStringLiteral("usr/share/vexilo/installed")), "installed\n"));
    QVERIFY(writeFile(
        tree.filePath(QStringLiteral("etc/xdg/vexilo/settings.ini")), "site.example\r\n4000\r\n"));
    QProcessEnvironment env = offscreen();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tree.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), tree.filePath(QStringLiteral("etc/xdg")));
    const QString userFile = tree.filePath(QStringLiteral("home/.config/vexilo/settings.ini"));

    const QByteArray runs[] = {QByteArray("site.example\r\n4000\r\n") + kDefaultTail,
        QByteArray("mine\r\n4000\r\n") + kDefaultTail};
    for (const QByteArray &expected : runs) {
        QProcess vexilo;
        QVERIFY(startAndWait(vexilo, program, env));
        QCOMPARE(::kill(pid_t(vexilo.processId()), SIGTERM), 0);
        QVERIFY(vexilo.waitForFinished(20000));
        QCOMPARE(vexilo.exitCode(), 0);
        QCOMPARE(readFile(userFile), expected);
        // The next run reads the user's own file, not the system's.
        QVERIFY(writeFile(userFile, "mine\r\n4000\r\n"));
    }
    QCOMPARE(QDir(tree.filePath(QStringLiteral("usr/bin")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList{"vexilo"});
    QCOMPARE(readFile(tree.filePath(QStringLiteral("etc/xdg/vexilo/settings.ini"))),
        QByteArray("site.example\r\n4000\r\n"));
}

// A file size limit below the new file's size: the save fails as on a full disk, the old file
// stays whole, and the program is not ended by SIGXFSZ.
void TestProgram::saveUnderFileSizeLimit()
{
    QTemporaryDir dir;
    const QString program = copyProgram(dir.filePath(QStringLiteral("portable")));
    QVERIFY(!program.isEmpty());
    const QString settings = dir.filePath(QStringLiteral("portable/settings.ini"));
    const QByteArray old("old\r\n");
    QVERIFY(writeFile(settings, old));
    QProcess vexilo;
    vexilo.setChildProcessModifier([] {
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    QVERIFY(startAndWait(vexilo, program, offscreen()));
    QCOMPARE(::kill(pid_t(vexilo.processId()), SIGTERM), 0);
    QVERIFY(vexilo.waitForFinished(20000));
    QCOMPARE(vexilo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vexilo.exitCode(), 0);
    QCOMPARE(readFile(settings), old);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("portable")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{"settings.ini", "vexilo"}));
}

// An installed copy whose config home cannot be made (it would lie under a plain file, which stops
// root too): the window still closes with status 0 and says in one line that nothing was saved.
void TestProgram::unsavedSettingsSayOneLine()
{
    QTemporaryDir dir;
    const QDir tree(dir.path());
    const QString program = copyProgram(tree.filePath(QStringLiteral("usr/bin")));
    QVERIFY(!program.isEmpty());
    QVERIFY(writeFile(tree.filePath(QStringLiteral("usr/share/vexilo/installed")), "installed\n"));
    QVERIFY(writeFile(tree.filePath(QStringLiteral("home")), "a file, no folder\n"));
    QProcessEnvironment env = offscreen();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tree.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), tree.filePath(QStringLiteral("etc/xdg")));

    QProcess vexilo;
    QVERIFY(startAndWait(vexilo, program, env, {}, QProcess::SeparateChannels));
    QCOMPARE(::kill(pid_t(vexilo.processId()), SIGTERM), 0);
    QVERIFY(vexilo.waitForFinished(20000));
    QCOMPARE(vexilo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(vexilo.exitCode(), 0);
    const QString unsaved
        = QStringLiteral("vexilo: settings not saved (%1 cannot be written)\n")
              .arg(tree.filePath(QStringLiteral("home/.config/vexilo/settings.ini")));
    const QStringList lines
        = QString::fromLocal8Bit(vexilo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QStringLiteral("vexilo: settings")), QStringList{unsaved.trimmed()});
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
