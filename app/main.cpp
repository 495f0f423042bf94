#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt aborts with a long message when it cannot reach a display; say it in one line instead.
bool displayAvailable()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
        || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable()) {
        std::fputs("vexilo: no display available (DISPLAY is not set); run it on a desktop or "
                   "under xvfb-run\n",
                   stderr);
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Vexilo v1.2"));
    window.show();
    return app.exec();
}
