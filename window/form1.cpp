#include "window/form1.h"

#include "connection/streamconnection.h"
#include "display/framerenderer.h"
#include "display/palette.h"
#include "line/serialdevice.h"
#include "net/udpendpoint.h"
#include "serial/serialrelay.h"
#include "widgets/picturebox.h"
#include "widgets/twips.h"
#include "widgets/widgettextbox.h"
#include "window/formaccessible.h"
#include "window/formlayout.h"
#include "window/picturemenu.h"
#include "window/settingsfile.h"
#include "window/windowfit.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>
#include <limits>

namespace {

using FormLayout::pixelsOf;
using FormLayout::Twips;

// The layout was drawn for a narrow 8-point font; the usual sans-serif defaults of today run wider,
// and at 7.5 points the longest captions ("RS232 Stream Output:", "MaxVal:") fit their places.
constexpr qreal kDesignPointSize = 7.5;

// The caption; a recording adds to it.
const QString kCaption = QStringLiteral("Vexilo v1.2");

// The socket error box wraps its text; a text that does not fit this many pixels (a host text
// thousands of characters long) scrolls inside the box instead of stretching it off the screen.
constexpr QSize kMessageBound{480, 240};

// A fixed border with minimise and close but no maximise button.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
    | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
    | Qt::MSWindowsFixedSizeDialogHint;

struct StaticLabel
{
    const char *name;
    Twips place;
    const char *caption;
    // The control the caption stands for, which a screen reader names it by.
    const char *buddy = nullptr;
    const char *toolTip = nullptr;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
};

constexpr StaticLabel kStaticLabels[] = {
    {"Label1", {120, 120, 615, 255}, "Server:", "txtServer"},
    {"Label2", {120, 480, 615, 255}, "Port:", "txtPort"},
    {"Label7", {120, 1800, 615, 255}, "Width:", "lblWidth"},
    {"Label8", {1200, 1800, 615, 255}, "Height:", "lblHeight"},
    {"Label9", {120, 2040, 615, 255}, "Ch:", "lblChannels"},
    {"Label11", {1200, 2040, 615, 255}, "MaxVal:", "lblMax"},
    {"Label13", {120, 2400, 615, 255}, "FPS:", "lblFPS", "Frames per Second"},
    {"Label10", {120, 2880, 735, 255}, "Pixel W", "txtZoomW"},
    {"Label12", {1200, 2880, 495, 255}, "/ H", "txtZoomH", nullptr,
        Qt::AlignHCenter | Qt::AlignTop},
    {"Label3", {120, 3240, 615, 255}, "Color:", nullptr, "Use decimal values between 0 and 255"},
    {"Label4", {120, 3480, 255, 255}, "R", "txtR"},
    {"Label5", {840, 3480, 255, 255}, "G", "txtG"},
    {"Label6", {1560, 3480, 255, 255}, "B", "txtB"},
    {"Label14", {120, 3960, 1695, 255}, "RS232 Stream Output:", "lblPort"},
    {"Label17", {120, 4320, 615, 255}, "Speed:", "txtBaud"},
    {"Label16", {1680, 4320, 495, 255}, "Baud"},
    {"Label15", {120, 4680, 495, 255}, "COM:", "txtCOM"},
};

struct Separator
{
    const char *name;
    Twips place;
    QFrame::Shape shape;
};

constexpr Separator kSeparators[] = {
    {"Frame1", {-120, 1680, 2415, 30}, QFrame::HLine},
    {"Frame2", {-120, 2760, 2415, 30}, QFrame::HLine},
    {"Frame3", {-120, 3840, 2415, 30}, QFrame::HLine},
    {"Frame5", {-120, 5160, 2415, 30}, QFrame::HLine},
    {"Frame4", {2280, -120, 30, 5295}, QFrame::VLine},
};

template <typename Control> Control *place(Control *control, const char *name, const Twips &twips)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(pixelsOf(twips));
    return control;
}

QLabel *addLabel(QWidget *window, const char *name, const Twips &twips, const char *caption = "")
{
    auto *label = place(new QLabel(QString::fromUtf8(caption), window), name, twips);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit *addTextBox(QWidget *window, const char *name, const Twips &twips, const char *text)
{
    auto *box = place(new QLineEdit(QString::fromUtf8(text), window), name, twips);
    box->setMaxLength(std::numeric_limits<int>::max());
    // The 25-pixel colour boxes hold "255" under every style only without the line edit's own
    // 2-pixel inner margin; the frame still keeps the text off the border.
    box->setTextMargins(-2, 0, -2, 0);
    return box;
}

QPushButton *addButton(QWidget *window, const char *name, const Twips &twips, const char *caption)
{
    auto *button = place(new QPushButton(QString::fromUtf8(caption), window), name, twips);
    button->setAutoDefault(false);
    return button;
}

PictureBox *addPictureBox(QWidget *window, const char *name, const Twips &twips)
{
    auto *box = new PictureBox(window);
    box->setObjectName(QLatin1String(name));
    const QRect pixels = pixelsOf(twips);
    box->move(pixels.topLeft());
    box->setFixedSize(pixels.size());
    return box;
}

} // namespace

// The controls, the adapters through which the subsystems reach them, and the subsystems, in
// the order they need one another.
struct Form1::Parts
{
    Parts(Form1 *window, const QString &settingsFolder);

    SettingsFile::Boxes settingsBoxes()
    {
        using Line = SettingsLines::Line;
        const std::pair<Line, TextBox *> boxOfLine[]
            = {{Line::Server, &serverText}, {Line::Port, &portText}, {Line::CellWidth, &zoomWText},
                {Line::CellHeight, &zoomHText}, {Line::Red, &redText}, {Line::Green, &greenText},
                {Line::Blue, &blueText}, {Line::SerialPort, &comText}, {Line::Speed, &baudText}};
        SettingsFile::Boxes boxes{};
        for (const auto &[line, box] : boxOfLine)
            boxes[std::size_t(line)] = box;
        return boxes;
    }

    std::array<QLineEdit *, SettingsFile::kLineCount> textBoxes() const
    {
        return {txtServer, txtPort, txtZoomW, txtZoomH, txtR, txtG, txtB, txtCOM, txtBaud};
    }

    QLineEdit *txtServer;
    QLineEdit *txtPort;
    QPushButton *cmdConnect;
    QPushButton *cmdDisconnect;
    QLabel *lblStatus;
    QLabel *lblWidth;
    QLabel *lblHeight;
    QLabel *lblChannels;
    QLabel *lblMax;
    QLabel *lblFPS;
    QLineEdit *txtZoomW;
    QLineEdit *txtZoomH;
    QLineEdit *txtR;
    QLineEdit *txtG;
    QLineEdit *txtB;
    QLabel *lblPort;
    QLineEdit *txtBaud;
    QLineEdit *txtCOM;
    QPushButton *cmdOpen;
    QPushButton *cmdClose;
    PictureBox *picOutput;
    PictureBox *picTemp;

    LineEditTextBox serverText{txtServer};
    LineEditTextBox portText{txtPort};
    LineEditTextBox zoomWText{txtZoomW};
    LineEditTextBox zoomHText{txtZoomH};
    LineEditTextBox redText{txtR};
    LineEditTextBox greenText{txtG};
    LineEditTextBox blueText{txtB};
    LineEditTextBox comText{txtCOM};
    LineEditTextBox baudText{txtBaud};
    WidgetLabel statusLabel{lblStatus};
    WidgetLabel widthLabel{lblWidth};
    WidgetLabel heightLabel{lblHeight};
    WidgetLabel channelsLabel{lblChannels};
    WidgetLabel maxLabel{lblMax};
    WidgetLabel fpsLabel{lblFPS};
    WidgetLabel portLabel{lblPort};

    SerialDevice MSComm1;
    UdpEndpoint Winsock1;
    Palette palette{redText, greenText, blueText};
    WindowFit windowFit;
    FrameRenderer renderer;
    SerialRelay relay{MSComm1, comText, baudText, portLabel};
    StreamConnection connection{
        Winsock1, renderer, relay, serverText, portText, statusLabel, fpsLabel};
    SettingsFile settings;
    PictureMenu pictureMenu;
};

Form1::Parts::Parts(Form1 *window, const QString &settingsFolder)
    : txtServer(addTextBox(window, "txtServer", {720, 120, 1455, 285}, "127.0.0.2"))
    , txtPort(addTextBox(window, "txtPort", {720, 480, 1455, 285}, "23231"))
    , cmdConnect(addButton(window, "cmdConnect", {120, 840, 975, 375}, "ON"))
    , cmdDisconnect(addButton(window, "cmdDisconnect", {1200, 840, 975, 375}, "OFF"))
    , lblStatus(addLabel(window, "lblStatus", {120, 1320, 2055, 255}))
    , lblWidth(addLabel(window, "lblWidth", {720, 1800, 375, 255}))
    , lblHeight(addLabel(window, "lblHeight", {1800, 1800, 375, 255}))
    , lblChannels(addLabel(window, "lblChannels", {720, 2040, 375, 255}))
    , lblMax(addLabel(window, "lblMax", {1800, 2040, 375, 255}))
    , lblFPS(addLabel(window, "lblFPS", {720, 2400, 375, 255}))
    , txtZoomW(addTextBox(window, "txtZoomW", {720, 2880, 495, 285}, "10"))
    , txtZoomH(addTextBox(window, "txtZoomH", {1680, 2880, 495, 285}, "20"))
    , txtR(addTextBox(window, "txtR", {360, 3480, 375, 285}, "255"))
    , txtG(addTextBox(window, "txtG", {1080, 3480, 375, 285}, "0"))
    , txtB(addTextBox(window, "txtB", {1800, 3480, 375, 285}, "0"))
    , lblPort(addLabel(window, "lblPort", {1800, 3960, 375, 255}, "off"))
    , txtBaud(addTextBox(window, "txtBaud", {720, 4320, 855, 285}, "57600"))
    , txtCOM(addTextBox(window, "txtCOM", {600, 4680, 375, 285}, "1"))
    , cmdOpen(addButton(window, "cmdOpen", {1080, 4680, 495, 375}, "On"))
    , cmdClose(addButton(window, "cmdClose", {1680, 4680, 495, 375}, "Off"))
    , picOutput(addPictureBox(window, "picOutput", FormLayout::kOutputBox))
    , picTemp(addPictureBox(window, "picTemp", FormLayout::kDrawingSurface))
    , windowFit(*window, *picOutput)
    , renderer(palette,
          RenderTargets{zoomWText, zoomHText, widthLabel, heightLabel, channelsLabel, maxLabel,
              *picOutput, *picTemp,
              [this](float width, float height) { windowFit.fitAround(width, height); }})
    , settings(settingsBoxes(), settingsFolder)
    , pictureMenu(*window, *picOutput)
{
    // The comN links of the serial ports sit beside the settings file.
    MSComm1.setApplicationFolder(settings.folder());
    // Static captions lie beneath the controls they overlap ("Pixel W" reaches under its box),
    // so a click there still lands in the box.
    for (const StaticLabel &label : kStaticLabels) {
        QLabel *control = addLabel(window, label.name, label.place, label.caption);
        control->setAlignment(label.alignment);
        if (label.toolTip)
            control->setToolTip(QString::fromUtf8(label.toolTip));
        if (label.buddy)
            control->setBuddy(window->findChild<QWidget *>(QLatin1String(label.buddy)));
        control->lower();
    }
    for (const Separator &separator : kSeparators) {
        auto *line = place(new QFrame(window), separator.name, separator.place);
        line->setFrameShape(separator.shape);
        line->setFrameShadow(QFrame::Sunken);
    }
    picTemp->hide();

    // Screen readers announce the caption each control stands beside, and tell the two pairs of
    // buttons apart, whose captions differ only by letter case.
    const std::pair<QWidget *, const char *> accessibleNames[] = {{txtServer, "Server"},
        {txtPort, "Port"}, {cmdConnect, "Stream on"}, {cmdDisconnect, "Stream off"},
        {txtZoomW, "Pixel width"}, {txtZoomH, "Pixel height"}, {txtR, "Red"}, {txtG, "Green"},
        {txtB, "Blue"}, {txtBaud, "Speed"}, {txtCOM, "Serial port number"},
        {cmdOpen, "Serial port on"}, {cmdClose, "Serial port off"}, {picOutput, "Stream picture"}};
    for (const auto &[control, name] : accessibleNames)
        control->setAccessibleName(QString::fromUtf8(name));
    // A value label is read by the value it shows ("Connected", "25"); what the value is goes in
    // its description, since a name would hide the value.
    const std::pair<QWidget *, const char *> valueDescriptions[] = {{lblStatus, "Status"},
        {lblWidth, "Frame width"}, {lblHeight, "Frame height"}, {lblChannels, "Channels"},
        {lblMax, "Maxval"}, {lblFPS, "Frames per second"}, {lblPort, "Serial port state"}};
    for (const auto &[control, description] : valueDescriptions)
        control->setAccessibleDescription(QString::fromUtf8(description));
}

Form1::Form1(const QString &settingsFolder, QWidget *parent)
    : QWidget(parent, kWindowFlags)
    // Before the first control: an object's interface is made as soon as the object exists.
    , parts((FormAccessible::install(), std::make_unique<Parts>(this, settingsFolder)))
{
    Parts &p = *parts;
    setWindowTitle(kCaption);
    // The platform's font family, at a size for which the places were made.
    QFont designFont = font();
    designFont.setPointSizeF(kDesignPointSize);
    setFont(designFont);
    setFixedSize(pixelsOf(FormLayout::kClientArea).size());

    // Tab goes through the buttons, the cell-size and colour boxes, then server and port, then
    // the serial controls, and back to "ON".
    const std::array<QWidget *, 13> tabOrder{p.cmdConnect, p.cmdDisconnect, p.txtZoomW, p.txtZoomH,
        p.txtR, p.txtG, p.txtB, p.txtServer, p.txtPort, p.txtCOM, p.txtBaud, p.cmdOpen, p.cmdClose};
    for (std::size_t k = 0; k + 1 < tabOrder.size(); ++k)
        setTabOrder(tabOrder[k], tabOrder[k + 1]);

    // Every text box selects its whole text when it gets the focus; Return and Enter press the
    // focused button, as Space does.
    for (QLineEdit *box : p.textBoxes())
        box->installEventFilter(this);
    for (QPushButton *button : {p.cmdConnect, p.cmdDisconnect, p.cmdOpen, p.cmdClose})
        button->installEventFilter(this);

    // The two buttons of the stream connection and the two of the serial port.
    connect(p.cmdConnect, &QPushButton::clicked, this, [this] { parts->connection.switchOn(); });
    connect(p.cmdDisconnect, &QPushButton::clicked, this, [this] {
        parts->connection.switchOff();
        parts->pictureMenu.stopRecording();
    });
    connect(p.cmdOpen, &QPushButton::clicked, this, [this] { parts->relay.OpenSerialPort(); });
    connect(p.cmdClose, &QPushButton::clicked, this, [this] { parts->relay.CloseSerialPort(); });

    // A colour box that changes rebuilds the palette at once, also while the settings load.
    for (QLineEdit *box : {p.txtR, p.txtG, p.txtB})
        connect(box, &QLineEdit::textChanged, this, [this] { parts->palette.RebuildPalette(); });

    // The socket error report and a picture or recording that cannot be written are the
    // program's message boxes.
    p.connection.setErrorPresenter([this](const QString &text) { showError(text); });
    p.pictureMenu.setErrorPresenter([this](const QString &text) { showError(text); });

    // The picture's menu, by right click or by the menu key while the picture has the focus
    // (given by a click; Tab passes it by as before); the frames taken go to a recording, and
    // the title says while one runs.
    p.picOutput->setContextMenuPolicy(Qt::CustomContextMenu);
    p.picOutput->setFocusPolicy(Qt::ClickFocus);
    p.picOutput->installEventFilter(this);
    connect(p.picOutput, &QWidget::customContextMenuRequested, this,
        [this](const QPoint &at) { parts->pictureMenu.popUp(at); });
    connect(&p.connection, &StreamConnection::datagramTaken, this,
        [this](const QByteArray &datagram) { parts->pictureMenu.record(datagram); });
    connect(&p.pictureMenu, &PictureMenu::recordingChanged, this, [this](bool recording) {
        setWindowTitle(recording ? kCaption + QStringLiteral(" (recording)") : kCaption);
    });

    // Start-up: the palette holds its one entry without a brush; the margins of the design size,
    // then the saved settings.
    p.windowFit.CaptureMargins();
    p.settings.LoadSettings();
    p.cmdConnect->setFocus();
}

Form1::~Form1() = default;

Palette &Form1::palette() const
{
    return parts->palette;
}

FrameRenderer &Form1::renderer() const
{
    return parts->renderer;
}

StreamConnection &Form1::connection() const
{
    return parts->connection;
}

UdpEndpoint &Form1::endpoint() const
{
    return parts->Winsock1;
}

SettingsFile &Form1::settingsFile() const
{
    return parts->settings;
}

PictureMenu &Form1::pictureMenu() const
{
    return parts->pictureMenu;
}

// Shut-down: "OFF" as if pressed, then the settings; the close always goes ahead. A signal, the
// session's end and the user may all close the window, and only the first close runs it.
void Form1::closeEvent(QCloseEvent *event)
{
    if (!shutDown) {
        shutDown = true;
        parts->connection.switchOff();
        parts->pictureMenu.stopRecording();
        parts->settings.SaveSettings();
    }
    event->accept();
}

// A click that gives a box the focus would put the cursor where it lands and undo the selection,
// so that click's own press and release are kept from the box. Focus that comes back with the
// window's activation, or after a context menu, is no new focus.
bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    // Not every window system turns the menu key into a context menu request (the offscreen one
    // does not); this does it the same everywhere.
    if (watched == parts->picOutput) {
        if (event->type() != QEvent::KeyPress
            || static_cast<QKeyEvent *>(event)->key() != Qt::Key_Menu)
            return QWidget::eventFilter(watched, event);
        parts->pictureMenu.popUp(parts->picOutput->contentsRect().center());
        return true;
    }
    if (auto *button = qobject_cast<QPushButton *>(watched)) {
        if (event->type() != QEvent::KeyPress)
            return QWidget::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || key->modifiers() & ~Qt::KeypadModifier)
            return QWidget::eventFilter(watched, event);
        // A held key presses once, not at the keyboard's repeat rate.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
    auto *box = static_cast<QLineEdit *>(watched);
    switch (event->type()) {
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            break;
        focusClick = reason == Qt::MouseFocusReason ? box : nullptr;
        Sel(box);
        break;
    }
    case QEvent::FocusOut:
        focusClick = nullptr;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonDblClick:
        return box == focusClick;
    case QEvent::MouseButtonRelease:
        if (box != focusClick)
            break;
        focusClick = nullptr;
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The whole text is shown and selectable, so that a port number or host name can be read out and
// copied; only a text too large for the box is moved into a scrolling view of the same text.
void Form1::showError(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vexilo"), text, QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    const QRect needed = box.fontMetrics().boundingRect(
        QRect(QPoint(), kMessageBound), Qt::TextWordWrap | Qt::TextExpandTabs, text);
    if (label
        && (needed.width() > kMessageBound.width() || needed.height() > kMessageBound.height())) {
        auto *view = new QPlainTextEdit(text, &box);
        view->setObjectName(QStringLiteral("messageText"));
        view->setReadOnly(true);
        view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        view->setFixedSize(kMessageBound);
        view->setAccessibleName(QStringLiteral("Message"));
        delete box.layout()->replaceWidget(label, view);
        label->hide();
    }
    box.exec();
}

void Form1::Sel(QLineEdit *box)
{
    box->setSelection(0, box->text().size());
}
