#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/virtualscreen.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <optional>

namespace {

const QString kProgram = QStringLiteral(VEXILO_PROGRAM);
const QString kDesktopEntry = QStringLiteral(VEXILO_DESKTOP_ENTRY);
constexpr int kScreenHeight = 768;

// Where the window manager has put the window: its client area and the decoration around it.
struct Placement
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int decorationTop = 0;

    int frameTop() const { return y - decorationTop; }
    QString describe() const
    {
        return QStringLiteral("client %1x%2 at %3,%4, title bar from y = %5")
            .arg(width)
            .arg(height)
            .arg(x)
            .arg(y)
            .arg(frameTop());
    }
};

} // namespace

// The program's window under a real window manager (openbox) on an X server of the test's own:
// what the desktop knows it by, and where a window taller than the screen ends up.
class TestWindowManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void desktopEntryNamesTheWindowClass();
    void tallWindowKeepsTitleBarReachable_data();
    void tallWindowKeepsTitleBarReachable();

private:
    QString run(const QString &script) const;
    bool startProgram(QProcess &program, const QString &folder, quint16 port);
    QString windowOf(const QProcess &program) const;
    std::optional<Placement> placementOf(const QString &window) const;

    QProcessEnvironment env;
    VirtualScreen screen;
    QProcess windowManager;
};

QString TestWindowManager::run(const QString &script) const
{
    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    if (!shell.waitForFinished(20000))
        shell.kill();
    shell.waitForFinished();
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

void TestWindowManager::initTestCase()
{
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xprop"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
            qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh --with-tests")
                           .arg(QLatin1String(tool))));
    QVERIFY2(screen.start(QSize(1024, kScreenHeight)), "Xvfb gave no display");

    env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), screen.display());
    windowManager.setProcessEnvironment(env);
    windowManager.setStandardErrorFile(QProcess::nullDevice());
    windowManager.start(QStringLiteral("openbox"), {});
    QVERIFY(windowManager.waitForStarted());
    // The window manager is in charge once it has announced itself on the root window.
    QTRY_VERIFY2_WITH_TIMEOUT(
        run(QStringLiteral("xprop -root _NET_SUPPORTING_WM_CHECK")).contains(QLatin1String("#")),
        "openbox did not take over the display", 15000);
}

void TestWindowManager::cleanupTestCase()
{
    windowManager.terminate();
    windowManager.waitForFinished(10000);
    screen.stop();
}

bool TestWindowManager::startProgram(QProcess &program, const QString &folder, quint16 port)
{
    QDir().mkpath(folder);
    const QString copy = QDir(folder).filePath(QStringLiteral("vexilo"));
    QFile settings(QDir(folder).filePath(QStringLiteral("settings.ini")));
    if (!QFile::copy(kProgram, copy) || !settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("127.0.0.2\r\n" + QByteArray::number(port) + "\r\n");
    settings.close();
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(copy, {});
    return program.waitForStarted();
}

QString TestWindowManager::windowOf(const QProcess &program) const
{
    return run(QStringLiteral("timeout 20 xdotool search --sync --onlyvisible --pid %1 --name "
                              "'^Vexilo v1.2$' | head -n1")
                   .arg(program.processId()));
}

std::optional<Placement> TestWindowManager::placementOf(const QString &window) const
{
    const QString geometry = run(u"xdotool getwindowgeometry --shell " + window);
    const QString extents = run(u"xprop -id " + window + u" _NET_FRAME_EXTENTS");
    const auto value = [&](const char *name) {
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(name)),
                QRegularExpression::MultilineOption)
                  .match(geometry);
        return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
    };
    // left, right, top, bottom
    const QRegularExpressionMatch frame
        = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
    if (!value("X") || !value("Y") || !value("WIDTH") || !value("HEIGHT") || !frame.hasMatch())
        return std::nullopt;
    return Placement{
        *value("X"), *value("Y"), *value("WIDTH"), *value("HEIGHT"), frame.captured(3).toInt()};
}

// A desktop matches a window to its menu entry (and the entry's icon) by the window class on X11
// and by the app id, the entry's name, on Wayland.
void TestWindowManager::desktopEntryNamesTheWindowClass()
{
    QFile entry(kDesktopEntry);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch declared = QRegularExpression(
        QStringLiteral("^StartupWMClass=(.*)$"), QRegularExpression::MultilineOption)
                                                 .match(QString::fromUtf8(entry.readAll()));
    QVERIFY2(declared.hasMatch(), "the desktop entry names no StartupWMClass");

    QTemporaryDir dir;
    QProcess vexilo;
    const auto stop = qScopeGuard([&] {
        vexilo.kill();
        vexilo.waitForFinished();
    });
    QVERIFY(startProgram(vexilo, dir.filePath(QStringLiteral("portable")), 23231));
    const QString window = windowOf(vexilo);
    QVERIFY2(!window.isEmpty(), "the program's window did not appear");
    const QString wmClass = run(u"xprop -id " + window + u" WM_CLASS");
    vexilo.terminate();
    QVERIFY(vexilo.waitForFinished(20000));
    const QRegularExpressionMatch shown
        = QRegularExpression(QStringLiteral("= \"([^\"]*)\", \"([^\"]*)\"")).match(wmClass);
    QVERIFY2(shown.hasMatch(), qPrintable(wmClass));
    QCOMPARE(shown.captured(2), declared.captured(1));
}

void TestWindowManager::tallWindowKeepsTitleBarReachable_data()
{
    QTest::addColumn<QList<int>>("heights");
    // Rows of cells 20 pixels high: 1,000 rows make a window 26 screens tall.
    QTest::newRow("one tall frame") << QList<int>{1000};
    QTest::newRow("a tall frame, then another tall one") << QList<int>{1000, 900};
    QTest::newRow("tall, small, tall again") << QList<int>{1000, 10, 1000};
}

// The window manager keeps a window far taller than the screen above the screen's top and refuses
// to move it; its title bar must stay where the user can reach it, frame after frame.
void TestWindowManager::tallWindowKeepsTitleBarReachable()
{
    QFETCH(QList<int>, heights);
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    QTemporaryDir dir;
    QProcess vexilo;
    const auto stop = qScopeGuard([&] {
        vexilo.kill();
        vexilo.waitForFinished();
    });
    QVERIFY(startProgram(vexilo, dir.filePath(QStringLiteral("portable")), server->localPort()));
    const QString window = windowOf(vexilo);
    QVERIFY2(!window.isEmpty(), "the program's window did not appear");
    // "ON" is at 8, 56 in the window and 65 x 25 pixels large.
    run(u"xdotool mousemove --window " + window + u" 40 68 click 1");
    QVERIFY2(server->waitForReadyRead(10000), "no heartbeat after ON");
    const QNetworkDatagram heartbeat = server->receiveDatagram();
    std::optional<Placement> placed = placementOf(window);
    QVERIFY2(placed, "the window's place could not be read");

    // Each frame one column wider than the one before, so that its new size shows even where the
    // window is no taller than before.
    int columns = 8;
    for (const int rows : heights) {
        ++columns;
        const QByteArray frame
            = FrameDatagram(columns, rows, 1, 255, QByteArray(columns * rows, char(200)));
        server->writeDatagram(frame, heartbeat.senderAddress(), quint16(heartbeat.senderPort()));
        // The window takes its new size within 50 ms and is placed by the window manager; then
        // it stays where it is.
        const int previousWidth = placed->width;
        const bool settled = QTest::qWaitFor(
            [&] {
                const std::optional<Placement> before = placementOf(window);
                QTest::qWait(300);
                placed = placementOf(window);
                return before && placed && before->y == placed->y
                    && before->height == placed->height && placed->width != previousWidth;
            },
            15000);
        QVERIFY2(placed, "the window's place could not be read");
        QVERIFY2(settled, qPrintable(u"the window did not settle: " + placed->describe()));
        QVERIFY2(placed->frameTop() >= 0 && placed->y < kScreenHeight,
            qPrintable(QStringLiteral("after %1 rows: %2").arg(rows).arg(placed->describe())));
    }
    vexilo.terminate();
    QVERIFY(vexilo.waitForFinished(20000));
    QCOMPARE(vexilo.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestWindowManager)
#include "tst_windowmanager.moc"
