#include "system/commandline.h"
#include "system/displayprobe.h"
#include "system/fileaccess.h"
#include "system/stopsignals.h"
#include "window/form1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Shows a live MCUF frame stream received over UDP and relays every datagram raw to a "
        "serial line. Everything is set in its window; other arguments are ignored."));
}

constexpr const char *kNoDisplay = "vexilo: no display available (%s); run it on a desktop or "
                                   "under xvfb-run\n";

// --help, --help-all and --version answer without a display or a window; any other argument is
// ignored.
void answerInformationRequests(int argc, char *argv[])
{
    QStringList arguments;
    for (int k = 0; k < argc; ++k)
        arguments.append(QString::fromLocal8Bit(argv[k]));
    QCommandLineParser parser;
    describe(parser);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help-all"))) {
        // The generic options of Qt's GUI and widgets are listed by their application objects,
        // which the offscreen platform builds without any display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        parser.process(app);
    }
    if (!parser.isSet(help) && !parser.isSet(version))
        return;
    QCoreApplication app(argc, argv);
    // On standard output on every system: Qt's own answer is a message box on Windows.
    CommandLine::answerHelpOrVersion(parser);
    std::exit(EXIT_SUCCESS);
}

// Qt's own messages while it connects to the window system, held back: when the connection
// fails they would be four lines and an abort, where one line and status 1 say it.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};
QtMessageHandler earlierHandler = nullptr;
std::vector<HeldMessage> heldBack;

void holdBackConnecting(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, kNoDisplay, "the window system does not answer");
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
        heldBack.push_back({type, context.category, message});
        return;
    }
    earlierHandler(type, context, message);
}

std::unique_ptr<QApplication> connectToDisplay(int &argc, char *argv[])
{
    earlierHandler = qInstallMessageHandler(holdBackConnecting);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(earlierHandler);
    for (const HeldMessage &held : heldBack)
        earlierHandler(held.type,
            QMessageLogContext(nullptr, 0, nullptr, held.category.constData()), held.text);
    heldBack.clear();
    return app;
}

} // namespace

int main(int argc, char *argv[])
{
    // Caught before anything else: a stop that comes while the window is being built is carried
    // out once the window can save, instead of ending the program without saving.
    StopSignals::catchSignals();
    // A save that meets a file size limit then fails like one on a full disk, which keeps the old
    // file, instead of the signal ending the program part way.
    FileAccess::failOversizedWrites();
    QCoreApplication::setApplicationName(QStringLiteral("vexilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXILO_VERSION));
    answerInformationRequests(argc, argv);

    // Qt aborts with a long message when it cannot reach a display; say it in one line instead.
    if (!DisplayProbe::available()) {
        std::fprintf(stderr, kNoDisplay, "DISPLAY is not set");
        return EXIT_FAILURE;
    }
    // The desktop entry's name is the Wayland app id, so a desktop finds the entry and its icon;
    // on X11 the entry's StartupWMClass names the window class, the application's name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vexilo.Vexilo"));
    const std::unique_ptr<QApplication> app = connectToDisplay(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vexilo-128.png")));
    Form1 window;
    window.show();

    // Ctrl+C, kill, a hang-up, the end of the session and a quit all close the window the usual
    // way, so the goodbye goes out and the settings are saved; the window runs that only once.
    // The quit also ends a message box's own loop, which would otherwise keep the program up.
    // A stop that came during start-up is passed on by the first pass of the event loop.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, [&window] {
        window.close();
        QCoreApplication::quit();
    });
    QObject::connect(app.get(), &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager &) { window.close(); });
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, &window, &QWidget::close);
    return QApplication::exec();
}
