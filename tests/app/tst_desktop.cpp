#include "connection/streamconnection.h"
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "window/form1.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <ctime>
#include <map>

namespace {

const QByteArray kHeartbeat = bytesOf(kHeartbeatDatagram).toByteArray();
const QByteArray kGoodbye = bytesOf(kGoodbyeDatagram).toByteArray();

// Every accessible object under the interface, by its object's name.
void collectNodes(QAccessibleInterface *node, std::map<QString, QAccessibleInterface *> &nodes)
{
    for (int k = 0; k < node->childCount(); ++k) {
        QAccessibleInterface *child = node->child(k);
        if (!child)
            continue;
        if (child->object() && !child->object()->objectName().isEmpty())
            nodes[child->object()->objectName()] = child;
        collectNodes(child, nodes);
    }
}

// The clock that timers run on.
// The window's server boxes name the loopback server.
void pointAt(Form1 &window, const QUdpSocket &server)
{
    window.findChild<QLineEdit *>(QStringLiteral("txtServer"))
        ->setText(Loopback::serverAddress().toString());
    window.findChild<QLineEdit *>(QStringLiteral("txtPort"))
        ->setText(QString::number(server.localPort()));
}

qint64 monotonicMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

// The window as a desktop meets it: screen readers, other widget styles, a steady tick, and
// being closed by more than one hand.
class TestDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accessibleNames();
    void boxesShowTheirWholeText_data();
    void boxesShowTheirWholeText();
    void tickIsSteady_data();
    void tickIsSteady();
    void secondCloseRunsNothing();
};

void TestDesktop::accessibleNames()
{
    QTemporaryDir dir;
    Form1 window(dir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(root);
    std::map<QString, QAccessibleInterface *> nodes;
    collectNodes(root, nodes);

    const std::map<QString, QString> expected{{"txtServer", "Server"}, {"txtPort", "Port"},
        {"cmdConnect", "Stream on"}, {"cmdDisconnect", "Stream off"}, {"txtZoomW", "Pixel width"},
        {"txtZoomH", "Pixel height"}, {"txtR", "Red"}, {"txtG", "Green"}, {"txtB", "Blue"},
        {"txtBaud", "Speed"}, {"txtCOM", "Serial port number"}, {"cmdOpen", "Serial port on"},
        {"cmdClose", "Serial port off"}};
    for (const auto &[object, name] : expected) {
        QVERIFY2(nodes.count(object), qPrintable(object + u" is not in the accessible tree"));
        QCOMPARE(nodes.at(object)->text(QAccessible::Name), name);
    }
    // A value label is read by the value it shows, and says in its description what that is.
    const std::map<QString, QString> described{{"lblStatus", "Status"}, {"lblWidth", "Frame width"},
        {"lblHeight", "Frame height"}, {"lblChannels", "Channels"}, {"lblMax", "Maxval"},
        {"lblFPS", "Frames per second"}, {"lblPort", "Serial port state"}};
    for (const auto &[object, description] : described) {
        QVERIFY2(nodes.count(object), qPrintable(object + u" is not in the accessible tree"));
        QAccessibleInterface *label = nodes.at(object);
        QCOMPARE(label->text(QAccessible::Description), description);
        QCOMPARE(label->text(QAccessible::Name), window.findChild<QLabel *>(object)->text());
        QVERIFY2(label->textInterface(), qPrintable(object + u" offers no text"));
        QCOMPARE(label->textInterface()->text(0, -1), window.findChild<QLabel *>(object)->text());
    }
    // The captions stay as they were.
    const std::map<QString, QString> captions{
        {"cmdConnect", "ON"}, {"cmdDisconnect", "OFF"}, {"cmdOpen", "On"}, {"cmdClose", "Off"}};
    for (const auto &[object, caption] : captions)
        QCOMPARE(window.findChild<QPushButton *>(object)->text(), caption);
}

void TestDesktop::boxesShowTheirWholeText_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("dark");
    QTest::newRow("Fusion") << QStringLiteral("Fusion") << false;
    QTest::newRow("Windows") << QStringLiteral("Windows") << false;
    QTest::newRow("Fusion, dark palette") << QStringLiteral("Fusion") << true;
}

// A text wider than its box scrolls with the cursor: shown with the cursor at its start and at
// its end, a box that holds the whole text looks the same, one that cuts it ("?55") does not.
void TestDesktop::boxesShowTheirWholeText()
{
    QFETCH(QString, style);
    QFETCH(bool, dark);
    const QString oldStyle = QApplication::style()->name();
    const QPalette oldPalette = QApplication::palette();
    QApplication::setStyle(QStyleFactory::create(style));
    QVERIFY(QApplication::style()->name().compare(style, Qt::CaseInsensitive) == 0);
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
        palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        palette.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
        palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        QApplication::setPalette(palette);
    }

    {
        QTemporaryDir dir;
        Form1 window(dir.path());
        // The widest text each box is meant to hold.
        const std::map<QString, QString> widest{{"txtServer", "127.0.0.2"}, {"txtPort", "65535"},
            {"txtZoomW", "100"}, {"txtZoomH", "100"}, {"txtR", "255"}, {"txtG", "255"},
            {"txtB", "255"}, {"txtCOM", "255"}, {"txtBaud", "4000000"}};
        for (const auto &[name, text] : widest)
            window.findChild<QLineEdit *>(name)->setText(text);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (const auto &[name, text] : widest) {
            auto *box = window.findChild<QLineEdit *>(name);
            QVERIFY(!box->hasFocus());
            box->setCursorPosition(0);
            const QImage atStart = box->grab().toImage();
            box->setCursorPosition(int(text.size()));
            const QImage atEnd = box->grab().toImage();
            QVERIFY2(atStart == atEnd, qPrintable(name + u" cuts \"" + text + u'"'));
        }
    }
    QApplication::setStyle(oldStyle);
    QApplication::setPalette(oldPalette);
}

// Heartbeats a second after ON and a second apart, within 20 ms. A coarse timer moves each
// wake-up by up to 50 ms to a round fraction of the monotonic clock's second, so ON is pressed
// where the nearest such fraction lies 30 ms away (100 ms and 400 ms).
void TestDesktop::tickIsSteady_data()
{
    QTest::addColumn<int>("phase");
    QTest::newRow("ON at 130 ms past the second") << 130;
    QTest::newRow("ON at 370 ms past the second") << 370;
}

void TestDesktop::tickIsSteady()
{
    QFETCH(int, phase);
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    QTemporaryDir dir;
    Form1 window(dir.path());
    pointAt(window, *server);
    QList<QByteArray> datagrams;
    QList<qint64> times;
    connect(server.get(), &QUdpSocket::readyRead, this, [&] {
        while (server->hasPendingDatagrams()) {
            datagrams.append(server->receiveDatagram().data());
            times.append(monotonicMicroseconds());
        }
    });
    const qint64 wait = (phase * 1000 - monotonicMicroseconds() % 1000000 + 2000000) % 1000000;
    QThread::usleep(quint64(wait));
    const qint64 on = monotonicMicroseconds();
    window.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(datagrams.size(), 3, 5000);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(datagrams[k], kHeartbeat);
        const qint64 gap = times[k] - (k == 0 ? on : times[k - 1]);
        QVERIFY2(qAbs(gap - 1000000) <= 20000,
            qPrintable(QStringLiteral("tick %1 came after %2 us").arg(k).arg(gap)));
    }
    window.findChild<QPushButton *>(QStringLiteral("cmdDisconnect"))->click();
}

// A signal, the session's end and the user may each close the window; only the first close
// says goodbye and saves, so a later one neither sends again nor writes later texts.
void TestDesktop::secondCloseRunsNothing()
{
    const std::unique_ptr<QUdpSocket> server = Loopback::serverSocket();
    QVERIFY(server);
    QTemporaryDir dir;
    Form1 window(dir.path());
    pointAt(window, *server);
    window.show();
    window.findChild<QPushButton *>(QStringLiteral("cmdConnect"))->click();
    window.connection().tick();
    QVERIFY(server->waitForReadyRead(5000));
    QCOMPARE(server->receiveDatagram().data(), kHeartbeat);

    QVERIFY(window.close());
    QFile settings(dir.filePath(QStringLiteral("settings.ini")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray saved = settings.readAll();
    settings.close();
    window.findChild<QLineEdit *>(QStringLiteral("txtR"))->setText(QStringLiteral("7"));
    window.show();
    QVERIFY(window.close());

    QList<QByteArray> received;
    while (server->waitForReadyRead(300))
        received.append(server->receiveDatagram().data());
    QCOMPARE(received, QList<QByteArray>{kGoodbye});
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), saved);
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
