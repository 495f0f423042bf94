/*
 * Drives the real main window through start-up, focus, settings, connecting, drawing and closing,
 * and checks what a user or a UDP peer would notice. Tests build a form on a temporary folder,
 * fill its text boxes, press its buttons with simulated input and then read back widgets, the
 * settings file or datagrams on a loopback socket. The helper window redirects connection errors
 * into a list, while the two error box tests build the form directly so that the real box appears.
 * Settings have to be on disk before the form is built, and focus checks need the window to be
 * active first.
 */
#include "connection/streamconnection.h"
#include "display/framerenderer.h"
#include "display/palette.h"
#include "net/udpendpoint.h"
#include "protocol/frameheader.h"
#include "tests/support/loopback.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/windowdefaults.h"
#include "widgets/picturebox.h"
#include "widgets/windowsize.h"
#include "window/form1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

namespace {

// What a window with untouched boxes writes on closing: nine values, one a line, each line ended
// by CR LF, the last one included.
const QByteArray kDefaultBytes("127.0.0.2\r\n23231\r\n10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n57600\r\n");

// The real window with its settings in a temporary folder; socket errors are collected instead
// of shown in a message box.
struct Window
{
    // Declared before the form because members are destroyed in reverse order: the folder is
    // removed only after the form that uses it is gone.
    QTemporaryDir dir;
    std::unique_ptr<Form1> form;
    // Filled by the presenter set in the constructor. Tests compare it with an empty list to show
    // that a run reported no connection error.
    QStringList errors;

    // A null settings text means no file.
    explicit Window(const QByteArray &settings = QByteArray(), bool readOnly = false)
    {
        // The test is for null, not for empty: an empty but non-null text would still create a
        // file, one of zero bytes.
        if (!settings.isNull()) {
            QFile file(path());
            // A partial write also ends the run, since a truncated settings file would make later
            // comparisons fail for the wrong reason.
            if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
                qFatal("cannot write the settings file");
            // Closing flushes the buffered bytes, so the form finds the whole text when it opens
            // the same path.
            file.close();
            if (readOnly)
                file.setPermissions(QFile::ReadOwner | QFile::ReadGroup);
        }
        // The form takes its settings in while it is being built, so the file and its permissions
        // have to be ready by now. startUp relies on this: it reads the boxes without showing the
        // window.
        form = std::make_unique<Form1>(dir.path());
        // The lambda keeps the address of this Window, so the object must stay where it was built
        // for as long as the form can report errors.
        form->connection().setErrorPresenter([this](const QString &text) { errors << text; });
    }

    QString path() const { return dir.filePath(QStringLiteral("settings.ini")); }

    // The marker keeps a file that cannot be opened apart from one that is there but empty.
    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Searches the whole tree below the form and gives null when no widget has both this name and
    // this type. Many callers use the result unchecked, so a renamed widget crashes the test
    // rather than failing it.
    template <typename Control> Control *child(const QString &name) const
    {
        return form->findChild<Control *>(name);
    }

    QLineEdit *box(const QString &name) const { return child<QLineEdit>(name); }

    // Follows the order of kSettingsBoxes, so the result can be compared item by item with
    // kWindowDefaults and with the lines of the file.
    QStringList texts() const
    {
        QStringList result;
        for (const QString &name : kSettingsBoxes)
            result << box(name)->text();
        return result;
    }

    // False when the window did not become active in time. Keyboard focus depends on an active
    // window, so tests check this before they look at focus or send keys.
    bool showActive()
    {
        form->show();
        return QTest::qWaitForWindowActive(form.get());
    }
};

// Counts the resizes a window goes through.
class ResizeCounter : public QObject
{
public:
    // Keeps a reference to the caller's counter, which therefore has to outlive this object.
    ResizeCounter(QWidget &window, int &count)
        : count(count)
    {
        window.installEventFilter(this);
    }
    // Returning false passes the event on, so the window still handles the resize that was
    // counted.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            ++count;
        return false;
    }

private:
    int &count;
};

QString focusName()
{
    const QWidget *focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

} // namespace

// Qt Test calls the private slots in turn, and a slot with a _data partner once for each row. Each
// test builds its own form and folder, so none depends on what an earlier one left behind.
class TestForm1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStart();
    void tabOrder();
    void selectAllOnFocus_data();
    void selectAllOnFocus();
    void startUp_data();
    void startUp();
    void closeWritesSettings_data();
    void closeWritesSettings();
    void closeWhileOnSendsOneGoodbye_data();
    void closeWhileOnSendsOneGoodbye();
    void colourLinesGiveBlueFirstFrame();
    void longHostTextKeepsErrorBoxNarrow();
    void portClashShowsWholeMessage();
    void keyPressesFocusedButton_data();
    void keyPressesFocusedButton();
    void resizeStormLeavesOffPrompt();
    void serialFaultRestsOnItsIndicator();
};

void TestForm1::firstStart()
{
    Window w;
    QVERIFY(w.showActive());
    QCOMPARE(w.form->windowTitle(), QStringLiteral("Vexilo v1.2"));
    QCOMPARE(w.form->size(), QSize(264, 352));
    // Equal minimum and maximum sizes mean that the user cannot drag the window to another size.
    QCOMPARE(w.form->minimumSize(), w.form->maximumSize());
    QVERIFY(!w.form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(w.form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QCOMPARE(w.texts(), kWindowDefaults);
    for (const char *name :
        {"lblStatus", "lblWidth", "lblHeight", "lblChannels", "lblMax", "lblFPS"})
        QCOMPARE(w.child<QLabel>(QLatin1String(name))->text(), QString());
    QCOMPARE(w.child<QLabel>(QStringLiteral("lblPort"))->text(), QStringLiteral("off"));
    QVERIFY(w.child<PictureBox>(QStringLiteral("picOutput"))->isVisible());
    QVERIFY(!w.child<PictureBox>(QStringLiteral("picTemp"))->isVisible());
    QCOMPARE(focusName(), QStringLiteral("cmdConnect"));
    // Before a frame has arrived the palette holds a single entry, and that entry has no brush.
    QCOMPARE(w.form->palette().brushes().size(), std::size_t(1));
    QVERIFY(w.form->palette().brushes()[0].isNull());
    QVERIFY(!w.form->connection().Timer2.isActive());
}

void TestForm1::tabOrder()
{
    Window w;
    QVERIFY(w.showActive());
    const QStringList order{"cmdDisconnect", "txtZoomW", "txtZoomH", "txtR", "txtG", "txtB",
        "txtServer", "txtPort", "txtCOM", "txtBaud", "cmdOpen", "cmdClose", "cmdConnect"};
    QStringList forward;
    // Focus starts on cmdConnect, the last name in the list, so thirteen Tabs go once round the
    // window and end where they began.
    for (qsizetype k = 0; k < order.size(); ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << focusName();
        // Reaching a box by Tab has to select its whole text, so typing replaces the old value.
        if (auto *box = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            QCOMPARE(box->selectedText(), box->text());
    }
    QCOMPARE(forward, order);

    QStringList backward;
    for (qsizetype k = 0; k < order.size(); ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        backward << focusName();
    }
    // Going backwards from cmdConnect, the first stop is cmdClose and the thirteenth is cmdConnect
    // again. The reversed list therefore skips its first item, cmdConnect, and gets it back at the
    // end.
    QStringList reversed(order.rbegin() + 1, order.rend());
    reversed << order.last();
    QCOMPARE(backward, reversed);

    // Tab, Tab, then a digit replaces the cell width.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("txtZoomW"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_7);
    // Had the focus change not selected the text, the digit would have been added to the default
    // "10".
    QCOMPARE(w.box(QStringLiteral("txtZoomW"))->text(), QStringLiteral("7"));
}

void TestForm1::selectAllOnFocus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("byMouse");

    // The space in "12 34" matters: a selection of one word only would give "12" or "34" and fail.
    for (const QString &name : kSettingsBoxes)
        QTest::addRow("%s by mouse", qPrintable(name)) << name << QStringLiteral("12 34") << true;
    QTest::newRow("txtServer by keyboard")
        << QStringLiteral("txtServer") << QStringLiteral("host") << false;
    QTest::newRow("empty box by keyboard") << QStringLiteral("txtPort") << QString() << false;
    QTest::newRow("empty box by mouse") << QStringLiteral("txtBaud") << QString() << true;
}

void TestForm1::selectAllOnFocus()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, byMouse);

    Window w;
    QVERIFY(w.showActive());
    QLineEdit *box = w.box(name);
    QVERIFY(box);
    box->setText(text);
    box->setCursorPosition(text.size());
    // The box must not have the focus yet, or the click below would count as a later one and just
    // place the cursor.
    QVERIFY(!box->hasFocus());

    // Clicks go through the window system, near the box's left edge where a caption overlaps
    // one box: they must reach the box, and would put its cursor at the start.
    const QPoint nearLeft = box->geometry().topLeft() + QPoint(3, box->height() / 2);
    // The click position comes from the box's geometry, which is relative to its parent, but is
    // used relative to the window. That holds as long as the boxes lie directly on the form.
    if (byMouse)
        QTest::mouseClick(w.form->windowHandle(), Qt::LeftButton, {}, nearLeft);
    else
        box->setFocus(Qt::TabFocusReason);
    QVERIFY(box->hasFocus());
    // QLineEdit reports -1 when nothing is selected, which is the only possible outcome for an
    // empty box.
    QCOMPARE(box->selectionStart(), text.isEmpty() ? -1 : 0);
    QCOMPARE(box->selectedText(), text);
    QCOMPARE(box->cursorPosition(), text.size());

    // Empty text is left out because its cursor can only stand at 0, which is not less than its
    // size of 0.
    if (byMouse && !text.isEmpty()) {
        // Only the click that gave the focus is kept from the box: the next one places the cursor.
        QTest::mouseClick(w.form->windowHandle(), Qt::LeftButton, {}, nearLeft);
        QVERIFY(!box->hasSelectedText());
        QVERIFY(box->cursorPosition() < text.size());
    }
}

// One row per wiring fact; how the file's lines are read is the settings file's own test.
void TestForm1::startUp_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("no file keeps the defaults") << QByteArray() << kWindowDefaults;
    // Three lines replace the first three values; the six boxes after them keep their defaults.
    QTest::newRow("a short file fills the first boxes")
        << QByteArray("host\r\n4000\r\n7\r\n")
        << QStringList{"host", "4000", "7", "20", "255", "0", "0", "1", "57600"};
    QTest::newRow("nine lines fill the boxes in file order")
        << QByteArray("h\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n9600\r\n")
        << QStringList{"h", "1", "2", "3", "4", "5", "6", "7", "9600"};
}

void TestForm1::startUp()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, texts);
    Window w(settings);
    QCOMPARE(w.texts(), texts);
}

void TestForm1::closeWritesSettings_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("no file: defaults") << QByteArray() << false << kDefaultBytes;
    QTest::newRow("unchanged file rewritten the same")
        << QByteArray("h\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n") << false
        << QByteArray("h\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n");
    // Closing writes all nine values, so a file of one line gains the eight defaults it lacked.
    QTest::newRow("short file completed")
        << QByteArray("h\r\n") << false
        << QByteArray("h\r\n23231\r\n10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n"
                      "57600\r\n");
    // The old line has to survive, and closeWritesSettings also expects no reported error and a
    // window that still closes.
    QTest::newRow("read-only file kept") << QByteArray("h\r\n") << true << QByteArray("h\r\n");
}

void TestForm1::closeWritesSettings()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, readOnly);
    QFETCH(QByteArray, after);

    Window w(before, readOnly);
    QVERIFY(w.showActive());
    QVERIFY(w.form->close());
    QCOMPARE(w.fileBytes(), after);
    QCOMPARE(w.errors, QStringList());
}

void TestForm1::closeWhileOnSendsOneGoodbye_data()
{
    QTest::addColumn<bool>("switchedOn");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestForm1::closeWhileOnSendsOneGoodbye()
{
    QFETCH(bool, switchedOn);

    QUdpSocket server;
    QVERIFY(server.bind(Loopback::serverAddress(), 0));
    const QString port = QString::number(server.localPort());

    Window w;
    QVERIFY(w.showActive());
    w.box(QStringLiteral("txtPort"))->setText(port);
    if (switchedOn) {
        QTest::mouseClick(w.child<QPushButton>(QStringLiteral("cmdConnect")), Qt::LeftButton);
        // Waits for the open state, so that the close below really meets an open endpoint.
        QTRY_COMPARE(w.form->endpoint().State(), UdpEndpoint::StateCode::Open);
    }
    QVERIFY(w.form->close());
    QCOMPARE(w.form->endpoint().State(), UdpEndpoint::StateCode::Closed);

    // Loopback delivers before the send returns, so everything sent is waiting by now.
    QList<QByteArray> received;
    while (server.hasPendingDatagrams())
        received << server.receiveDatagram().data();
    const QByteArray goodbye(bytesOf(kGoodbyeDatagram).toByteArray());
    // Other datagrams may come before the goodbye, so the count shows there is exactly one and the
    // check on the last item shows nothing follows it. When the window was not switched on, not a
    // single datagram may arrive.
    QCOMPARE(received.count(goodbye), switchedOn ? 1 : 0);
    if (switchedOn)
        QCOMPARE(received.last(), goodbye);
    else
        QCOMPARE(received, QList<QByteArray>());
    QCOMPARE(w.fileBytes(),
        QByteArray("127.0.0.2\r\n") + port.toLatin1()
            + "\r\n10\r\n20\r\n255\r\n0\r\n0\r\n1\r\n57600\r\n");
    QCOMPARE(w.errors, QStringList());
}

void TestForm1::colourLinesGiveBlueFirstFrame()
{
    Window w("127.0.0.2\r\n23231\r\n10\r\n20\r\n0\r\n0\r\n255\r\n1\r\n57600\r\n");
    // Loaded with maxVal still 0: the one entry without a brush.
    QCOMPARE(w.form->palette().brushes().size(), std::size_t(1));
    QVERIFY(w.form->palette().brushes()[0].isNull());

    // 2 x 1 pixels, maxval 255: full intensity, then half.
    const QByteArray frame("\x23\x54\x26\x66\x00\x01\x00\x02\x00\x01\x00\xff\xff\x80", 14);
    // Draws the frame directly, with no socket involved. The explicit length of 14 is needed
    // because the data contains zero bytes, where a plain string would end: 4 leading bytes, four
    // 16-bit numbers (1, 2, 1, 255) and 2 pixels.
    w.form->renderer().RenderFrame(frame);
    const auto &brushes = w.form->palette().brushes();
    // One entry for each value from 0 to the frame's maxval of 255.
    QCOMPARE(brushes.size(), std::size_t(256));
    QCOMPARE(brushes[255].rgb() & RGB_MASK, qRgb(0, 0, 255) & RGB_MASK);
    for (const SolidBrush &brush : brushes)
        QVERIFY(brush.isNull() || (qRed(brush.rgb()) == 0 && qGreen(brush.rgb()) == 0));
    const QImage &drawn = w.child<PictureBox>(QStringLiteral("picTemp"))->image();
    // Cells are 10 wide and 20 high here, so (5, 10) is the middle of the first pixel's cell and
    // (15, 10) the middle of the second's. The second value is 0x80, or 128 of 255, and is only
    // required to lie strictly between black and full blue, which leaves the rounding open.
    QCOMPARE(drawn.pixel(5, 10) & RGB_MASK, qRgb(0, 0, 255) & RGB_MASK);
    QCOMPARE(qRed(drawn.pixel(15, 10)), 0);
    QVERIFY(qBlue(drawn.pixel(15, 10)) > 0 && qBlue(drawn.pixel(15, 10)) < 255);
}

// The real error box, closed as soon as it is up; what it showed and how large it was.
struct ShownError
{
    // Empty until a box has been read; pressOnAndReadErrorBox waits for this to change.
    QString text;
    // Stays empty when the box offers nothing that the mouse can select.
    QString selectable;
    QSize size;
};

// False when no box came up in time.
bool pressOnAndReadErrorBox(Form1 &form, ShownError &shown)
{
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &form, [&] {
        // Null when no modal window is up, or when it is not a message box; the next tick then
        // looks again.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown.text = box->text();
        shown.size = box->size();
        // What a user can select and copy: the label, or the scrolling view of a long text.
        if (auto *view = box->findChild<QPlainTextEdit *>(); view && view->isVisible())
            shown.selectable = view->toPlainText();
        else if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")); label
                 && label->isVisible()
                 && label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse))
            shown.selectable = label->text();
        box->done(QMessageBox::Ok);
    });
    // Started before the click, because a modal box with an event loop of its own would hold the
    // click until this timer closes it.
    watch.start(20);
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("cmdConnect")), Qt::LeftButton);
    const bool came = QTest::qWaitFor([&] { return !shown.text.isEmpty(); }, 10000);
    // From here on errors are dropped, so a late one cannot open a box that nobody closes once the
    // timer is gone.
    form.connection().setErrorPresenter([](const QString &) {});
    return came;
}

// A host text thousands of characters long: the box stays on the screen and still holds the
// whole text, selectable.
void TestForm1::longHostTextKeepsErrorBoxNarrow()
{
    QTemporaryDir dir;
    // Built without the Window helper, which would replace the presenter and so keep the real box
    // from appearing.
    Form1 form(dir.path());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString host(3000, u'x');
    form.findChild<QLineEdit *>(QStringLiteral("txtServer"))->setText(host);

    ShownError shown;
    QVERIFY2(pressOnAndReadErrorBox(form, shown), "no error box came up");
    QVERIFY2(
        shown.text.startsWith(QStringLiteral("Winsock Error: ")), qPrintable(shown.text.left(80)));
    QVERIFY2(shown.selectable.contains(host), qPrintable(shown.selectable.left(80)));
    QCOMPARE(shown.selectable, shown.text);
    QVERIFY2(shown.size.width() <= 640, qPrintable(QString::number(shown.size.width())));
    QVERIFY2(shown.size.height() <= 480, qPrintable(QString::number(shown.size.height())));
}

// The common port clash is read whole, port number included, and can be copied.
void TestForm1::portClashShowsWholeMessage()
{
    QUdpSocket holder;
    // Holds the port without sharing it, so the form fails when it binds the same number on its
    // own address.
    QVERIFY(holder.bind(Loopback::programAddress(), 0, QAbstractSocket::DontShareAddress));
    const QString port = QString::number(holder.localPort());
    QTemporaryDir dir;
    Form1 form(dir.path());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.findChild<QLineEdit *>(QStringLiteral("txtServer"))
        ->setText(Loopback::serverAddress().toString());
    form.findChild<QLineEdit *>(QStringLiteral("txtPort"))->setText(port);

    ShownError shown;
    QVERIFY2(pressOnAndReadErrorBox(form, shown), "no error box came up");
    const QString expected = u"Winsock Error: Address in use: port " + port
        + u" on 127.0.0.1 is taken by another program";
    QCOMPARE(shown.text, expected);
    QCOMPARE(shown.selectable, expected);
    QVERIFY2(shown.size.width() <= 640, qPrintable(QString::number(shown.size.width())));
}

void TestForm1::keyPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    // Four buttons with three keys each give twelve rows.
    for (const char *button : {"cmdConnect", "cmdDisconnect", "cmdOpen", "cmdClose"}) {
        QTest::addRow("%s, Return", button) << button << int(Qt::Key_Return);
        QTest::addRow("%s, Enter", button) << button << int(Qt::Key_Enter);
        QTest::addRow("%s, Space", button) << button << int(Qt::Key_Space);
    }
}

// Return and Enter press the focused button once, as Space does; a held key does not repeat it.
void TestForm1::keyPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    Window w;
    QVERIFY(w.showActive());
    auto *control = w.child<QPushButton>(button);
    control->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(control->hasFocus());
    // The spy starts after the focus change, so it sees only clicks caused by the keys below.
    QSignalSpy clicks(control, &QPushButton::clicked);
    QVERIFY(clicks.isValid());
    // The key on the number pad carries the keypad modifier, as it does on a real keyboard.
    QTest::keyClick(
        control, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(clicks.size(), 1);
    if (key != Qt::Key_Space) {
        // The last argument marks the event as an auto-repeat, which is how a held key arrives;
        // the count has to stay at 1.
        QKeyEvent held(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(control, &held);
        QCOMPARE(clicks.size(), 1);
    }
    QCOMPARE(w.errors, QStringList());
}

// A server alternating two frame sizes a thousand times a second: the pictures follow every frame,
// the window takes at most one size per interval, and "OFF" still acts at once.
void TestForm1::resizeStormLeavesOffPrompt()
{
    const auto server = Loopback::serverSocket();
    QVERIFY(server);
    Window w;
    QVERIFY(w.showActive());
    w.box(QStringLiteral("txtServer"))->setText(Loopback::serverAddress().toString());
    w.box(QStringLiteral("txtPort"))->setText(QString::number(server->localPort()));
    QTest::mouseClick(w.child<QPushButton>(QStringLiteral("cmdConnect")), Qt::LeftButton);
    QTRY_COMPARE(w.form->endpoint().State(), UdpEndpoint::StateCode::Open);

    int resizes = 0;
    // Installed once the window is up and connected, so the resizes of the first showing are not
    // counted.
    ResizeCounter counter(*w.form, resizes);
    // The two sizes differ by one pixel each way, so each frame asks for a different window size
    // from the one before.
    const QByteArray small = FrameDatagram(48, 24, 1, 255, QByteArray(48 * 24, char(200)));
    const QByteArray large = FrameDatagram(49, 25, 1, 255, QByteArray(49 * 25, char(100)));
    const quint16 port = server->localPort();
    int sent = 0;
    QElapsedTimer clock;
    QTimer storm;
    storm.setTimerType(Qt::PreciseTimer);
    QObject::connect(&storm, &QTimer::timeout, &storm, [&] {
        // Catches up with the clock instead of sending once a tick: if 4 are out when a late tick
        // comes at 7 ms, it sends three more. The rate stays near one a millisecond, and sending
        // ends at 1000.
        for (; sent < clock.elapsed() && sent < 1000; ++sent)
            server->writeDatagram(sent % 2 == 0 ? small : large, Loopback::programAddress(), port);
    });
    // The clock has to start before the timer, since the elapsed time of a clock that was not
    // started is undefined.
    clock.start();
    storm.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(sent >= 500, 10000);
    const qint64 stormTime = clock.elapsed();

    // "OFF" pressed halfway through: the goodbye goes out within 100 ms.
    const qint64 pressed = clock.elapsed();
    // Queued, so the click waits in the event loop while the frames keep coming, and the measured
    // delay includes that wait.
    QMetaObject::invokeMethod(w.child<QPushButton>(QStringLiteral("cmdDisconnect")),
        &QPushButton::click, Qt::QueuedConnection);
    const QByteArray goodbye(bytesOf(kGoodbyeDatagram).toByteArray());
    qint64 answered = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Runs again at each poll and empties the socket. Datagrams other than the goodbye are
            // read and dropped, and answered stays -1 until it arrives.
            while (server->hasPendingDatagrams()) {
                if (server->receiveDatagram().data() == goodbye)
                    answered = clock.elapsed();
            }
            return answered >= 0;
        }(),
        5000);
    storm.stop();
    QVERIFY2(answered - pressed < 100, qPrintable(QString::number(answered - pressed)));
    // One resize per full interval plus three to spare. If the interval were 100 ms, a storm of
    // 520 ms would allow 5 + 3 = 8. The spare ones also cover resizes between taking stormTime and
    // this check, which the counter still sees.
    const qint64 allowed = stormTime / WindowSize::kResizeInterval.count() + 3;
    QVERIFY2(resizes <= allowed,
        qPrintable(QStringLiteral("%1 resizes in %2 ms").arg(resizes).arg(stormTime)));
    // Without this, a window that ignored the frames' sizes would pass the limit above.
    QVERIFY(resizes > 0);
    QCOMPARE(w.errors, QStringList());
}

// Why the serial port stays off is told by the indicator's tooltip and to a screen reader; its
// text stays "off", and the explanation goes once the port opens.
void TestForm1::serialFaultRestsOnItsIndicator()
{
    Window w;
    PseudoTerminal line;
    // Makes a working terminal available as port 5 in the window's folder, which is where the form
    // looks for its ports.
    QVERIFY(line.isValid() && line.linkAs(w.dir.path(), 5));
    QFile plain(w.dir.filePath(QStringLiteral("com4")));
    // Opening for writing creates com4 as an ordinary file: port 4 exists but is not a serial
    // device, which gives the fault to be told.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    auto *lblPort = w.child<QLabel>(QStringLiteral("lblPort"));
    auto *cmdOpen = w.child<QPushButton>(QStringLiteral("cmdOpen"));

    w.box(QStringLiteral("txtCOM"))->setText(QStringLiteral("4"));
    QTest::mouseClick(cmdOpen, Qt::LeftButton);
    QCOMPARE(lblPort->text(), QStringLiteral("off"));
    const QString told = QStringLiteral("Serial port 4 (%1): not a serial device")
                             .arg(w.dir.filePath(QStringLiteral("com4")));
    QCOMPARE(lblPort->toolTip(), told);
    QCOMPARE(lblPort->accessibleDescription(), told);

    w.box(QStringLiteral("txtCOM"))->setText(QStringLiteral("5"));
    QTest::mouseClick(cmdOpen, Qt::LeftButton);
    QCOMPARE(lblPort->text(), QStringLiteral("ON"));
    // The reason for port 4 must not linger once port 5 is open.
    QCOMPARE(lblPort->toolTip(), QString());
    QCOMPARE(lblPort->accessibleDescription(), QString());
}

// Supplies main with a QApplication. The class is declared in a source file, so the generated code
// for its Q_OBJECT has to be included below it.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
