/*
 * Runs the real window against two peers on loopback: the demo server as a child process, and a
 * plain socket from which a thread sends frames at a fixed pace. The first test follows one
 * session from ON to the closed window, checking labels, server log, saved settings and the
 * server's exit. The second measures the gaps between heartbeats and the delay of the goodbye
 * while the stream runs. Both wait with QTRY macros, which keep the event loop running so that the
 * window can work meanwhile.
 */
#include "connection/streamconnection.h"
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/pacedsender.h"
#include "tests/support/serverlistener.h"
#include "tests/support/testdatagrams.h"
#include "widgets/picturebox.h"
#include "window/form1.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The whole program on loopback: the real window against the real demo server.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoStreamFromOnToClose();
    void sizeChangingStreamKeepsTheTick();
};

void TestEndToEnd::demoStreamFromOnToClose()
{
    QProcess server;
    server.setProgram(QStringLiteral(VEXILO_DEMO_SERVER));
    // Port 0 lets the system choose a free port, so the real number has to be read from the
    // server's output.
    server.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.2:0")});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
    QString log;
    // Each call appends what arrived since the last one, so log holds the output from the start
    // for the later searches.
    const auto readLog = [&] {
        log += QString::fromUtf8(server.readAllStandardOutput());
        return log;
    };
    // Waiting for a whole line keeps the port number from being matched half written.
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains(QLatin1Char('\n')), 10000);
    const QRegularExpressionMatch listening
        = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.2:(\\d+)")).match(log);
    QVERIFY2(listening.hasMatch(), qPrintable(log));
    const QString port = listening.captured(1);

    QTemporaryDir dir;
    // Declared outside the window's block because the error presenter writes into it by reference
    // and must not outlive it.
    QStringList errors;
    {
        Form1 window(dir.path());
        window.connection().setErrorPresenter([&](const QString &text) { errors << text; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto label = [&](const char *name) {
            return window.findChild<QLabel *>(QLatin1String(name))->text();
        };
        window.findChild<QLineEdit *>(QStringLiteral("txtPort"))->setText(port);
        const QSize startSize = window.size();

        QTest::mouseClick(
            window.findChild<QPushButton *>(QStringLiteral("cmdConnect")), Qt::LeftButton);
        // The first heartbeat goes out at the first tick; frames follow, and the next tick
        // shows how many were drawn.
        QTRY_VERIFY_WITH_TIMEOUT(label("lblFPS").toInt() > 0, 15000);
        QCOMPARE(label("lblStatus"), QStringLiteral("Connected"));
        QVERIFY2(readLog().contains(QLatin1String("subscribed")), qPrintable(log));

        // The demo picture is 48 x 24 with maxval 255, drawn in 10 x 20 cells.
        QCOMPARE(label("lblWidth"), QStringLiteral("48"));
        QCOMPARE(label("lblHeight"), QStringLiteral("24"));
        QCOMPARE(label("lblMax"), QStringLiteral("255"));
        const auto *picOutput = window.findChild<PictureBox *>(QStringLiteral("picOutput"));
        // 48 columns of 10 and 24 rows of 20 both come to 480.
        QCOMPARE(QSize(picOutput->scaleWidth(), picOutput->scaleHeight()), QSize(480, 480));
        QVERIFY(picOutput->picture());
        QVERIFY(window.width() > startSize.width());

        QTest::mouseClick(
            window.findChild<QPushButton *>(QStringLiteral("cmdDisconnect")), Qt::LeftButton);
        QCOMPARE(label("lblStatus"), QStringLiteral("Disconnected"));
        QVERIFY(!picOutput->picture());
        QTRY_VERIFY_WITH_TIMEOUT(readLog().contains(QLatin1String("(goodbye)")), 10000);

        QVERIFY(window.close());
    }
    QCOMPARE(log.count(QLatin1String("(goodbye)")), 1);
    QCOMPARE(errors, QStringList());

    QFile settings(dir.filePath(QStringLiteral("settings.ini")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // Nine values in the order of SettingsLines::Line: server, port, cell 10 by 20, colour 255, 0,
    // 0, serial port 1 and speed 57600. Only the port was typed in by this test.
    QCOMPARE(settings.readAll(),
        QByteArray("127.0.0.2\r\n") + port.toLatin1()
            + "\r\n10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n57600\r\n");

    // On POSIX terminate() sends SIGTERM, so exit code 0 expects the server to catch it and finish
    // normally.
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
}

using Clock = ServerListener::Clock;

// Frames of 255 x 255 and 255 x 254 in turn, in cells of 10 x 20, change the picture's size with
// every datagram; the window still ticks once a second and acts on "OFF" at once.
void TestEndToEnd::sizeChangingStreamKeepsTheTick()
{
    quint16 port = 0;
    const int server = Loopback::plainServerSocket(&port);
    QVERIFY(server >= 0);
    QTemporaryDir dir;
    Form1 window(dir.path());
    window.connection().setErrorPresenter([](const QString &) {});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QLineEdit *>(QStringLiteral("txtPort"))->setText(QString::number(port));

    const std::vector<QByteArray> frames = sizeChangingFrames();
    ServerListener listener(server);
    window.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
    // The interval is 3333 us, so the 1500 frames last about 5 s and the press at 4.5 s still
    // falls within the stream.
    constexpr auto kInterval = std::chrono::microseconds(1000000 / 300);
    constexpr qint64 kFrames = 300 * 5;
    std::thread sender
        = pacedSender(server, Loopback::socketAddress(Loopback::programAddress(), port), frames,
            kFrames, kInterval, nullptr);
    // "OFF" after 4.5 s of the stream, posted from outside as a click is.
    std::atomic<Clock::rep> pressed = 0;
    // The time is stored before the click is queued, so the measured delay includes the wait in
    // the window's event queue. The click is queued because widgets may only be used on the GUI
    // thread.
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        pressed = Clock::now().time_since_epoch().count();
        QMetaObject::invokeMethod(window.findChild<QPushButton *>(QStringLiteral("cmdDisconnect")),
            &QPushButton::click, Qt::QueuedConnection);
    });
    // Frames are drawn meanwhile: a tick shows them counted.
    const auto *lblFPS = window.findChild<QLabel *>(QStringLiteral("lblFPS"));
    // The limit of 4 s runs out before OFF is pressed at 4.5 s, so the count must come from the
    // running stream.
    QTRY_VERIFY_WITH_TIMEOUT(lblFPS->text().toInt() > 0, 4000);
    QTRY_VERIFY_WITH_TIMEOUT(listener.goodbye().has_value(), 15000);
    // Both threads use objects of this function, so they are joined before it goes on to the
    // results.
    user.join();
    sender.join();

    const std::vector<Clock::time_point> beats = listener.heartbeats();
    // About four ticks fit into the 4.5 s before OFF; three heartbeats are the least accepted and
    // give two gaps to check.
    QVERIFY2(beats.size() >= 3, qPrintable(QString::number(beats.size())));
    for (std::size_t k = 1; k < beats.size(); ++k) {
        const auto gap
            = std::chrono::duration_cast<std::chrono::milliseconds>(beats[k] - beats[k - 1]);
        // A tick may come up to half a second late, but a skipped one would leave a gap of about
        // 2000 ms and fail.
        QVERIFY2(gap.count() <= 1500, qPrintable(QStringLiteral("gap of %1 ms").arg(gap.count())));
    }
    // The stored count is turned back into a time point of the listener's clock, so the two can be
    // subtracted: pressed at 4500 ms with the goodbye at 4530 ms gives 30.
    const auto offDelay = std::chrono::duration_cast<std::chrono::milliseconds>(
        *listener.goodbye() - Clock::time_point(Clock::duration(pressed.load())));
    QVERIFY2(offDelay.count() <= 100,
        qPrintable(QStringLiteral("OFF after %1 ms").arg(offDelay.count())));
    // Both frame sizes are 255 wide, so this holds whichever frame came last; the height would
    // not.
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lblWidth"))->text(), QStringLiteral("255"));
    ::close(server);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
