#include "connection/streamconnection.h"
#include "panel/form1.h"
#include "platform/picturebox.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The whole program on loopback: the real window against the real demo server.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoStreamFromOnToClose();
};

void TestEndToEnd::demoStreamFromOnToClose()
{
    QProcess server;
    server.setProgram(QStringLiteral(VEXILO_DEMO_SERVER));
    server.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.2:0")});
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start();
    QVERIFY2(server.waitForStarted(), qPrintable(server.errorString()));
    QString log;
    const auto readLog = [&] {
        log += QString::fromUtf8(server.readAllStandardOutput());
        return log;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readLog().contains(QLatin1Char('\n')), 10000);
    const QRegularExpressionMatch listening
        = QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.2:(\\d+)")).match(log);
    QVERIFY2(listening.hasMatch(), qPrintable(log));
    const QString port = listening.captured(1);

    QTemporaryDir dir;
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
    QCOMPARE(settings.readAll(),
        QByteArray("127.0.0.2\r\n") + port.toLatin1()
            + "\r\n10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n57600\r\n");

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
