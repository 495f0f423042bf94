#include "tests/support/demoserverprocess.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/renderrig.h"
#include "tools/testpicture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

// The Windows zip unpacked in an empty folder and run under Wine on the X server named by
// DISPLAY, fed by the Linux demo server, its serial port 5 a pseudo-terminal. scripts/
// test-windows.sh gives the zip (VEXILO_WINDOWS_ZIP), the Wine prefix and the X server.
class TestWindowsBuild : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void zipStreamsRelaysAndSaves_data();
    void zipStreamsRelaysAndSaves();
    void relayStopsOnCtrlC();
    void relayTakesTheComForms_data();
    void relayTakesTheComForms();
    void relayLogsToAFile();
    void relayServesItsStatus();
    void helpAndVersionGoToAFile_data();
    void helpAndVersionGoToAFile();

private:
    QProcessEnvironment wineEnvironment() const;
    bool runWine(const QStringList &arguments);
    QStringList endLeftOverPrograms();
    bool xdotool(const QStringList &arguments, QString *output = nullptr);

    QTemporaryDir dir;
    QString folder;
    QString comLink;
    QString oldComTarget;
};

namespace {

const QString kDemoServer = QStringLiteral(VEXILO_DEMO_SERVER);
constexpr int kWidth = 48;
constexpr int kHeight = 24;
constexpr qsizetype kFrameBytes = 12 + kWidth * kHeight;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first frame's number when the bytes are whole frames of the demo picture, one after the
// other with none left out; none otherwise.
std::optional<qint64> consecutiveFrames(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() % kFrameBytes != 0)
        return std::nullopt;
    const TestPicture picture(kWidth, kHeight, 255);
    const QByteArray first = bytes.first(kFrameBytes);
    for (qint64 start = 0; start < 20000; ++start) {
        if (picture.frame(start) != first)
            continue;
        for (qsizetype k = 1; k < bytes.size() / kFrameBytes; ++k) {
            if (bytes.mid(k * kFrameBytes, kFrameBytes) != picture.frame(start + k))
                return std::nullopt;
        }
        return start;
    }
    return std::nullopt;
}

// Where in the shot the drawing lies pixel for pixel, looked for near the output box's place.
std::optional<QPoint> findDrawing(const QImage &shot, const QImage &drawing, QPoint near)
{
    const QImage s = shot.convertToFormat(QImage::Format_RGB32);
    const QImage d = drawing.convertToFormat(QImage::Format_RGB32);
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const QPoint at = near + QPoint(dx, dy);
            if (!s.rect().contains(QRect(at, d.size())))
                continue;
            bool same = true;
            for (int y = 0; same && y < d.height(); ++y)
                same = std::equal(reinterpret_cast<const QRgb *>(d.constScanLine(y)),
                    reinterpret_cast<const QRgb *>(d.constScanLine(y)) + d.width(),
                    reinterpret_cast<const QRgb *>(s.constScanLine(at.y() + y)) + at.x());
            if (same)
                return at;
        }
    }
    return std::nullopt;
}

} // namespace

QProcessEnvironment TestWindowsBuild::wineEnvironment() const
{
    // Nothing of the build's Qt: the zip alone must be enough.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WINEPATH", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    return env;
}

bool TestWindowsBuild::runWine(const QStringList &arguments)
{
    QProcess wine;
    wine.setProcessEnvironment(wineEnvironment());
    wine.start(QStringLiteral("wine"), arguments);
    return wine.waitForFinished(60000) && wine.exitCode() == 0;
}

bool TestWindowsBuild::xdotool(const QStringList &arguments, QString *output)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    return true;
}

void TestWindowsBuild::initTestCase()
{
    const QString zip = qEnvironmentVariable("VEXILO_WINDOWS_ZIP");
    QVERIFY2(
        QFileInfo(zip).isFile(), "VEXILO_WINDOWS_ZIP names no zip: run scripts/test-windows.sh");
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    QVERIFY2(QFileInfo(prefix + u"/dosdevices").isDir(), "WINEPREFIX names no Wine prefix");
    QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "DISPLAY names no X server");

    QProcess unzip;
    unzip.setWorkingDirectory(dir.path());
    unzip.start(QStringLiteral("cmake"),
        {QStringLiteral("-E"), QStringLiteral("tar"), QStringLiteral("xf"), zip});
    QVERIFY(unzip.waitForFinished(60000) && unzip.exitCode() == 0);
    const QStringList unpacked = QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(unpacked.size(), 1);
    folder = QDir(dir.path()).filePath(unpacked.first());
    QVERIFY(QFileInfo(folder + u"/vexilo.exe").isFile());
    QVERIFY(!QFileInfo::exists(folder + u"/settings.ini"));

    comLink = prefix + u"/dosdevices/com5";
    oldComTarget = QFileInfo(comLink).symLinkTarget();
}

void TestWindowsBuild::cleanupTestCase()
{
    if (comLink.isEmpty())
        return;
    QFile::remove(comLink);
    if (!oldComTarget.isEmpty())
        QFile::link(oldComTarget, comLink);
}

// The zip's programs still running in the prefix, ended by force.
QStringList TestWindowsBuild::endLeftOverPrograms()
{
    QStringList ended;
    for (const QString &program : {QStringLiteral("vexilo.exe"), QStringLiteral("vexilo-relay.exe"),
             QStringLiteral("vexilo-demo-server.exe")}) {
        // Status 0 only when there was one to end.
        if (runWine(
                {QStringLiteral("taskkill"), QStringLiteral("/f"), QStringLiteral("/im"), program}))
            ended << program;
    }
    return ended;
}

// Each case starts with none of the zip's programs running: a window left by an earlier case
// would be the one found and clicked.
void TestWindowsBuild::init()
{
    const QStringList ended = endLeftOverPrograms();
    QVERIFY2(ended.isEmpty(),
        qPrintable(u"still running from an earlier case, now ended: " + ended.join(u", ")));
}

// A case that failed half way leaves its program behind; the next one starts clean all the same.
void TestWindowsBuild::cleanup()
{
    if (QTest::currentTestFailed())
        endLeftOverPrograms();
}

void TestWindowsBuild::zipStreamsRelaysAndSaves_data()
{
    QTest::addColumn<QStringList>("closer");
    // WM_CLOSE to the window, as its close button sends it.
    QTest::newRow("window closed") << QStringList{"taskkill", "/im", "vexilo.exe"};
    // WM_QUERYENDSESSION and WM_ENDSESSION, as at log-off and shut-down.
    QTest::newRow("session ended") << QStringList{"wineboot", "--end-session"};
}

// Start, "ON", "On", a stream, the server gone and back, then a close as Windows sends it.
void TestWindowsBuild::zipStreamsRelaysAndSaves()
{
    QFETCH(QStringList, closer);
    PseudoTerminal line;
    QVERIFY(line.isValid());
    QFile::remove(comLink);
    QVERIFY(QFile::link(line.slavePath(), comLink));

    DemoServerProcess first;
    QVERIFY(first.start(kDemoServer));
    const QByteArray kept = "127.0.0.2\r\n" + first.port.toLatin1()
        + "\r\n10\r\n20\r\n255\r\n0\r\n0\r\n5\r\n921600\r\n";
    {
        QFile settings(folder + u"/settings.ini");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // A pseudo-terminal keeps no queue count, so the line is paced by its speed: one fast
        // enough for the whole stream. A tenth line is not read and so not written back.
        settings.write(kept + "left over\r\n");
    }

    QProcess vexilo;
    vexilo.setProcessEnvironment(wineEnvironment());
    vexilo.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Started from a command prompt whose environment names no X display, as on Windows: only
    // Wine itself needs it.
    const QString program = u"Z:" + QString(folder + u"/vexilo.exe").replace(u'/', u'\\');
    vexilo.start(QStringLiteral("wine"),
        {QStringLiteral("cmd"), QStringLiteral("/c"), u"set DISPLAY=&& " + program});
    QVERIFY(vexilo.waitForStarted());
    // Asked every 50 ms (xdotool's own --sync waits half a second between looks), so the time
    // shown is the start-up's.
    QString window;
    const QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"),
        QStringLiteral("--name"), QStringLiteral("^Vexilo v1.2$")};
    QTRY_VERIFY_WITH_TIMEOUT(xdotool(search, &window) && !window.isEmpty(), 60000);
    window = window.section(u'\n', 0, 0);
    qInfo("window shown %lld ms after start", sinceStart.elapsed());

    // "ON" at 8, 56 and "On" at 72, 312 in the window, 65 x 25 and 33 x 25 pixels large.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
        QStringLiteral("40"), QStringLiteral("68"), QStringLiteral("click"), QStringLiteral("1")}));
    QElapsedTimer sinceOn;
    sinceOn.start();
    QTRY_VERIFY_WITH_TIMEOUT(first.readLog().contains(QLatin1String("subscribed")), 15000);
    qInfo("subscribed %lld ms after start, %lld ms after ON", sinceStart.elapsed(),
        sinceOn.elapsed());
    QVERIFY(xdotool(
        {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("88"),
            QStringLiteral("324"), QStringLiteral("click"), QStringLiteral("1")}));

    QByteArray relayed;
    QTRY_VERIFY_WITH_TIMEOUT((relayed += line.readAvailable()).size() >= 20 * kFrameBytes, 15000);
    // With the server gone the last datagram on the line is the last frame drawn.
    first.stop();
    QTest::qWait(1500);
    relayed += line.readAvailable();
    const std::optional<qint64> start = consecutiveFrames(relayed);
    QVERIFY2(start, "the line's bytes are no run of whole frames in order");
    const QByteArray last = relayed.last(kFrameBytes);

    RenderRig reference;
    reference.renderer.RenderFrame(last);
    const QImage drawing = reference.picTemp.image();
    QCOMPARE(drawing.size(), QSize(kWidth * 10, kHeight * 20));
    const QImage shot
        = QGuiApplication::primaryScreen()->grabWindow(WId(window.toULongLong())).toImage();
    // The output box is at 2400, 120 twips: 160, 8 pixels.
    const std::optional<QPoint> at = findDrawing(shot, drawing, QPoint(160, 8));
    if (!at)
        shot.save(dir.filePath(QStringLiteral("window.png")));
    QVERIFY2(at,
        qPrintable(
            u"the window shows another picture: " + dir.filePath(QStringLiteral("window.png"))));

    // A server back on the port picks up the next heartbeat; the close says goodbye to it once.
    DemoServerProcess second;
    QVERIFY(second.start(kDemoServer, u"127.0.0.2:" + first.port));
    QTRY_VERIFY_WITH_TIMEOUT(second.readLog().contains(QLatin1String("subscribed")), 15000);
    QByteArray again;
    QTRY_VERIFY_WITH_TIMEOUT((again += line.readAvailable()).size() >= 5 * kFrameBytes, 15000);
    QVERIFY(runWine(closer));
    QVERIFY(vexilo.waitForFinished(20000));
    QCOMPARE(vexilo.exitCode(), 0);
    QTest::qWait(500);
    again += line.readAvailable();
    QVERIFY2(consecutiveFrames(again), "after the server came back the line lost its frames");
    QCOMPARE(second.readLog().count(QLatin1String("(goodbye)")), 1);
    QCOMPARE(first.readLog().count(QLatin1String("(goodbye)")), 0);
    QCOMPARE(readFile(folder + u"/settings.ini"), kept);
}

// Ctrl+C in the relay's console (Wine turns SIGINT into it): the goodbye, then exit status 0.
void TestWindowsBuild::relayStopsOnCtrlC()
{
    DemoServerProcess server;
    QVERIFY(server.start(kDemoServer));
    QProcess relay;
    relay.setProcessEnvironment(wineEnvironment());
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No such port: the relay subscribes all the same and keeps trying the line.
    relay.start(QStringLiteral("wine"),
        {folder + u"/vexilo-relay.exe", QStringLiteral("--server"), u"127.0.0.2:" + server.port,
            QStringLiteral("--serial"), QStringLiteral("199")});
    QVERIFY(relay.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.readLog().contains(QLatin1String("subscribed")), 20000);
    QCOMPARE(::kill(pid_t(relay.processId()), SIGINT), 0);
    QVERIFY(relay.waitForFinished(20000));
    QCOMPARE(relay.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.readLog().contains(QLatin1String("(goodbye)")), 10000);
    QTest::qWait(300);
    QCOMPARE(server.readLog().count(QLatin1String("(goodbye)")), 1);
}

void TestWindowsBuild::relayTakesTheComForms_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("5") << "5";
    QTest::newRow("COM5") << "COM5";
    QTest::newRow("com5") << "com5";
    QTest::newRow("device name") << "\\\\.\\COM5";
}

// Port 5 as a Windows user types it: the demo stream reaches COM5 in whole frames.
void TestWindowsBuild::relayTakesTheComForms()
{
    QFETCH(QString, serial);
    PseudoTerminal line;
    QVERIFY(line.isValid());
    QFile::remove(comLink);
    QVERIFY(QFile::link(line.slavePath(), comLink));
    DemoServerProcess server;
    QVERIFY(server.start(kDemoServer));
    QProcess relay;
    relay.setProcessEnvironment(wineEnvironment());
    relay.start(QStringLiteral("wine"),
        {folder + u"/vexilo-relay.exe", QStringLiteral("--server"), u"127.0.0.2:" + server.port,
            QStringLiteral("--serial"), serial, QStringLiteral("--speed"),
            QStringLiteral("921600")});
    QVERIFY(relay.waitForStarted());
    QByteArray relayed;
    QTRY_VERIFY2_WITH_TIMEOUT((relayed += line.readAvailable()).size() >= 3 * kFrameBytes,
        qPrintable(QString::fromLocal8Bit(relay.readAllStandardError())), 20000);
    QCOMPARE(::kill(pid_t(relay.processId()), SIGINT), 0);
    QVERIFY(relay.waitForFinished(20000));
    QCOMPARE(relay.exitCode(), 0);
    relayed += line.readAvailable();
    QVERIFY2(consecutiveFrames(relayed.first(relayed.size() - relayed.size() % kFrameBytes)),
        "the line's bytes are no run of whole frames in order");
}

// Standard error a file, as under a service wrapper: the running log reaches it, events and the
// statistics line at the stop.
void TestWindowsBuild::relayLogsToAFile()
{
    DemoServerProcess server;
    QVERIFY(server.start(kDemoServer));
    const QString logPath = dir.filePath(QStringLiteral("relay.log"));
    QProcess relay;
    relay.setProcessEnvironment(wineEnvironment());
    relay.setStandardErrorFile(logPath);
    relay.start(QStringLiteral("wine"),
        {folder + u"/vexilo-relay.exe", QStringLiteral("--server"), u"127.0.0.2:" + server.port,
            QStringLiteral("--serial"), QStringLiteral("199")});
    QVERIFY(relay.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.readLog().contains(QLatin1String("subscribed")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(logPath).contains("frames from"), 10000);
    QCOMPARE(::kill(pid_t(relay.processId()), SIGINT), 0);
    QVERIFY(relay.waitForFinished(20000));
    QCOMPARE(relay.exitCode(), 0);
    const QString logged = QString::fromLocal8Bit(readFile(logPath));
    const QStringList events{QStringLiteral("vexilo.relay: serial line 'COM199' cannot be opened"),
        QStringLiteral("vexilo.relay: heartbeats to 127.0.0.2:") + server.port,
        QStringLiteral("vexilo.relay: frames from 127.0.0.2:") + server.port,
        QStringLiteral("vexilo.relay: goodbye sent to '127.0.0.2'"),
        QStringLiteral("vexilo.relay: relayed 0 frames")};
    for (const QString &event : events)
        QVERIFY2(logged.contains(event), qPrintable(event + u" missing from:\n" + logged));
}

// The zip's relay with --status on a free port: the port in its log, /status.json from Linux with
// the demo stream's figures and the line that is not there.
void TestWindowsBuild::relayServesItsStatus()
{
    DemoServerProcess server;
    QVERIFY(server.start(kDemoServer));
    const QString logPath = dir.filePath(QStringLiteral("status.log"));
    QProcess relay;
    relay.setProcessEnvironment(wineEnvironment());
    relay.setStandardErrorFile(logPath);
    relay.start(QStringLiteral("wine"),
        {folder + u"/vexilo-relay.exe", QStringLiteral("--server"), u"127.0.0.2:" + server.port,
            QStringLiteral("--serial"), QStringLiteral("199"), QStringLiteral("--status"),
            QStringLiteral("127.0.0.1:0")});
    QVERIFY(relay.waitForStarted());
    static const QRegularExpression listening(
        QStringLiteral("status page at http://127\\.0\\.0\\.1:(\\d+)/"));
    QTRY_VERIFY_WITH_TIMEOUT(
        listening.match(QString::fromLocal8Bit(readFile(logPath))).hasMatch(), 20000);
    const QString port = listening.match(QString::fromLocal8Bit(readFile(logPath))).captured(1);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(logPath).contains("frames from"), 10000);
    QNetworkAccessManager network;
    QJsonObject status;
    // Frames come at the demo server's pace; the figures show some within a few seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QNetworkReply *reply
                = network.get(QNetworkRequest(QUrl(u"http://127.0.0.1:" + port + u"/status.json")));
            QDeadlineTimer answered(10000);
            while (!reply->isFinished() && !answered.hasExpired())
                QTest::qWait(20);
            status = QJsonDocument::fromJson(reply->readAll()).object();
            reply->deleteLater();
            return status.value(u"frames_received").toInt() > 0;
        }(),
        20000);
    QCOMPARE(status.value(u"server").toString(), u"127.0.0.2:" + server.port);
    const QJsonObject line = status.value(u"outputs").toArray().at(0).toObject();
    QCOMPARE(line.value(u"name").toString(), QStringLiteral("COM199"));
    QCOMPARE(line.value(u"up").toBool(), false);
    QVERIFY2(line.value(u"state").toString().startsWith(u"cannot be opened"),
        qPrintable(line.value(u"state").toString()));
    QVERIFY(status.value(u"last_frame").toObject().value(u"width").toInt() > 0);
    QCOMPARE(::kill(pid_t(relay.processId()), SIGINT), 0);
    QVERIFY(relay.waitForFinished(20000));
    QCOMPARE(relay.exitCode(), 0);
}

void TestWindowsBuild::helpAndVersionGoToAFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("said");
    // Windows words, none of Linux's.
    const QStringList relayHelp{"COMn", "COM5", "%APPDATA%\\Vexilo", "Ctrl+C, Ctrl+Break"};
    QTest::newRow("relay --help") << "vexilo-relay.exe"
                                  << "--help" << relayHelp;
    QTest::newRow("relay --version") << "vexilo-relay.exe"
                                     << "--version" << QStringList{"vexilo-relay 1."};
    QTest::newRow("demo server --help")
        << "vexilo-demo-server.exe"
        << "--help" << QStringList{"Ctrl+C, Ctrl+Break", "--listen"};
    QTest::newRow("window --help")
        << "vexilo.exe"
        << "--help" << QStringList{"Shows a live MCUF frame stream", "--version"};
    QTest::newRow("window --version") << "vexilo.exe"
                                      << "--version" << QStringList{"vexilo 1."};
    QTest::newRow("demo server --version") << "vexilo-demo-server.exe"
                                           << "--version" << QStringList{"vexilo-demo-server 1."};
}

// --help and --version to a file, never a message box: the text is in the file, status 0.
void TestWindowsBuild::helpAndVersionGoToAFile()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QStringList, said);
    const QString outPath = dir.filePath(QStringLiteral("help.txt"));
    QFile::remove(outPath);
    QProcess process;
    process.setProcessEnvironment(wineEnvironment());
    process.setStandardOutputFile(outPath);
    process.start(QStringLiteral("wine"), {folder + u'/' + program, option});
    // A message box would wait for a click.
    QVERIFY2(process.waitForFinished(30000), "still running: a message box?");
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(readFile(outPath));
    for (const QString &text : std::as_const(said))
        QVERIFY2(out.contains(text), qPrintable(text + u" missing from: " + out));
    for (const char *foreign : {"/dev/ttyS", "$XDG_CONFIG_HOME", "SIGHUP"})
        QVERIFY2(!out.contains(QLatin1String(foreign)), qPrintable(out));
}

QTEST_MAIN(TestWindowsBuild)
#include "tst_windowsbuild.moc"
