#include "display/framerenderer.h"
#include "movie/moviefile.h"
#include "net/udpendpoint.h"
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/onscreen.h"
#include "widgets/picturebox.h"
#include "window/form1.h"
#include "window/picturemenu.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QWindow>

#include <memory>

namespace {

// The real window with its settings in a folder of its own; the file dialog answers with the
// path the test gives, and what would be a message box is collected.
struct Window
{
    Window()
    {
        form = std::make_unique<Form1>(dir.path());
        form->pictureMenu().setFileChooser(
            [this](const QString &, const QString &) { return answer; });
        form->pictureMenu().setErrorPresenter([this](const QString &text) { errors << text; });
    }

    bool showActive()
    {
        form->show();
        return QTest::qWaitForWindowActive(form.get());
    }
    PictureBox *picture() const
    {
        return form->findChild<PictureBox *>(QStringLiteral("picOutput"));
    }
    QLineEdit *box(const char *name) const
    {
        return form->findChild<QLineEdit *>(QLatin1String(name));
    }
    QAction *action(const QString &text) const
    {
        for (QAction *action : form->pictureMenu().menu().actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
    // The inside of the picture box as the window system last got it.
    QImage shownPicture() const
    {
        const QRect inside = picture()->contentsRect().translated(picture()->pos());
        return onScreen(*form).copy(inside).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
    std::unique_ptr<Form1> form;
    QString answer;
    QStringList errors;
};

QByteArray rgbFrame(int width, int height, int n)
{
    QByteArray pixels(qsizetype(width) * height * 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 11 + n * 29) & 0xFF);
    return FrameDatagram(width, height, 3, 255, pixels);
}

} // namespace

class TestPictureMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savedPictureIsTheBox_data();
    void savedPictureIsTheBox();
    void copiedPictureIsTheBox();
    void menuOpens_data();
    void menuOpens();
    void recordingRoundTrips_data();
    void recordingRoundTrips();
};

void TestPictureMenu::savedPictureIsTheBox_data()
{
    QTest::addColumn<QString>("cellWidth");
    QTest::addColumn<QString>("cellHeight");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("default cells, grey") << "10"
                                         << "20"
                                         << FrameDatagram(4, 3, 1, 255,
                                                QByteArray("\0\x40\x80\xff\x10\x20\x30\x40\xff\0"
                                                           "\xff\0",
                                                    12));
    QTest::newRow("narrow tall cells, maxval 3")
        << "3"
        << "7" << FrameDatagram(5, 2, 1, 3, QByteArray("\0\1\2\3\2\1\0\1\2\3", 10));
    QTest::newRow("cells of one pixel, RGB") << "1"
                                             << "1" << rgbFrame(30, 12, 0);
}

// "Save picture..." writes the box's inside pixel for pixel as the screen shows it.
void TestPictureMenu::savedPictureIsTheBox()
{
    QFETCH(QString, cellWidth);
    QFETCH(QString, cellHeight);
    QFETCH(QByteArray, frame);
    Window w;
    w.box("txtZoomW")->setText(cellWidth);
    w.box("txtZoomH")->setText(cellHeight);
    QVERIFY(w.showActive());
    w.form->renderer().RenderFrame(frame);
    // The box repaints at the screen's pace: wait until what is shown holds the frame's cells.
    QTRY_COMPARE(
        w.shownPicture(), w.form->pictureMenu().picture().convertToFormat(QImage::Format_RGB32));

    w.answer = w.dir.filePath(QStringLiteral("picture"));
    QAction *save = w.action(QStringLiteral("Save picture…"));
    QVERIFY(save);
    save->trigger();
    QImage saved(w.answer + u".png");
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.size(), w.picture()->contentsRect().size());
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), w.shownPicture());
    QCOMPARE(w.errors, QStringList());

    // A folder that is not there: said, nothing written.
    w.answer = w.dir.filePath(QStringLiteral("no/such/picture.png"));
    save->trigger();
    QCOMPARE(w.errors, QStringList{u"The picture could not be saved as " + w.answer});
}

void TestPictureMenu::copiedPictureIsTheBox()
{
    Window w;
    QVERIFY(w.showActive());
    w.form->renderer().RenderFrame(rgbFrame(6, 4, 3));
    QTRY_COMPARE(
        w.shownPicture(), w.form->pictureMenu().picture().convertToFormat(QImage::Format_RGB32));
    QAction *copy = w.action(QStringLiteral("Copy picture"));
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(
        QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), w.shownPicture());
}

// Right click, the menu key once the picture has the focus, and a screen reader's action.
void TestPictureMenu::menuOpens_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("right click") << "right click";
    QTest::newRow("menu key") << "menu key";
    QTest::newRow("screen reader") << "screen reader";
}

void TestPictureMenu::menuOpens()
{
    QFETCH(QString, way);
    Window w;
    QVERIFY(w.showActive());
    PictureBox *picture = w.picture();
    // Through the window system, as a real click or key press comes, which is where the toolkit
    // turns them into the request for a context menu.
    QWindow *window = w.form->windowHandle();
    const QPoint inside = picture->mapTo(w.form.get(), picture->contentsRect().center());
    if (way == u"right click") {
        QTest::mouseClick(window, Qt::RightButton, {}, inside);
    } else if (way == u"menu key") {
        QTest::mouseClick(window, Qt::LeftButton, {}, inside);
        QCOMPARE(QApplication::focusWidget(), picture);
        QTest::keyClick(window, Qt::Key_Menu);
    } else {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(picture);
        QVERIFY(accessible && accessible->actionInterface());
        const QString showMenu = QAccessibleActionInterface::showMenuAction();
        QVERIFY(accessible->actionInterface()->actionNames().contains(showMenu));
        accessible->actionInterface()->doAction(showMenu);
    }
    QMenu &menu = w.form->pictureMenu().menu();
    QTRY_VERIFY(menu.isVisible());
    QStringList shown;
    for (QAction *action : menu.actions()) {
        if (action->isVisible())
            shown << action->text();
    }
    QCOMPARE(shown, (QStringList{"Save picture…", "Copy picture", "Record…"}));
    menu.close();
}

// A recording made from the window: the frames it took, in order, pixel for pixel, lasting as
// long as the recording ran; stopped by the menu, by "OFF" or by closing the window.
void TestPictureMenu::recordingRoundTrips_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("Stop recording") << "menu";
    QTest::newRow("OFF") << "off";
    QTest::newRow("window closed") << "close";
}

void TestPictureMenu::recordingRoundTrips()
{
    QFETCH(QString, stop);
    const auto server = Loopback::serverSocket();
    QVERIFY(server);
    Window w;
    QVERIFY(w.showActive());
    const QString caption = w.form->windowTitle();
    w.box("txtServer")->setText(Loopback::serverAddress().toString());
    w.box("txtPort")->setText(QString::number(server->localPort()));
    QTest::mouseClick(
        w.form->findChild<QPushButton *>(QStringLiteral("cmdConnect")), Qt::LeftButton);
    QTRY_COMPARE(w.form->endpoint().State(), UdpEndpoint::StateCode::Open);

    w.answer = w.dir.filePath(QStringLiteral("seen"));
    w.action(QStringLiteral("Record…"))->trigger();
    QCOMPARE(w.form->windowTitle(), caption + u" (recording)");
    QVERIFY(w.action(QStringLiteral("Stop recording"))->isVisible());

    constexpr int kFrames = 12;
    QElapsedTimer clock;
    for (int n = 0; n < kFrames; ++n) {
        server->writeDatagram(rgbFrame(5, 3, n), Loopback::programAddress(), server->localPort());
        if (n == 0)
            clock.start();
        QTest::qWait(40);
    }
    if (stop == u"menu")
        w.action(QStringLiteral("Stop recording"))->trigger();
    else if (stop == u"off")
        QTest::mouseClick(
            w.form->findChild<QPushButton *>(QStringLiteral("cmdDisconnect")), Qt::LeftButton);
    else
        w.form->close();
    const qint64 length = clock.elapsed();
    QVERIFY(!w.form->pictureMenu().isRecording());
    QCOMPARE(w.form->windowTitle(), caption);

    const MovieReading reading = MovieFile::read(w.answer + u".bml");
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.warnings, QStringList());
    QCOMPARE(reading.movie->channels, 3);
    QCOMPARE(reading.movie->frames.size(), kFrames);
    for (int n = 0; n < kFrames; ++n)
        QCOMPARE(reading.movie->frames[n].pixels, rgbFrame(5, 3, n).sliced(kHeaderSize));
    // From the first frame's arrival to the stop, as the test's clock saw it from its send.
    QVERIFY2(qAbs(reading.movie->totalDuration() - length) <= 20,
        qPrintable(QStringLiteral("%1 ms recorded over %2 ms")
                       .arg(reading.movie->totalDuration())
                       .arg(length)));
    QCOMPARE(w.errors, QStringList());
}

QTEST_MAIN(TestPictureMenu)
#include "tst_picturemenu.moc"
