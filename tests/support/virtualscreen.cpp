/*
 * Runs an Xvfb process, learns the display number it picked from its standard output, and ends the
 * process on stop or destruction.
 */
#include "tests/support/virtualscreen.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

VirtualScreen::~VirtualScreen()
{
    stop();
}

bool VirtualScreen::start(QSize size)
{
    xserver.setProgram(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
    // The server picks a free display and writes its number to standard output.
    xserver.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
        QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
    xserver.setStandardErrorFile(QProcess::nullDevice());
    xserver.start();
    if (!xserver.waitForStarted())
        return false;
    QByteArray number;
    QDeadlineTimer deadline(10000);
    // The number may come in pieces, so output is gathered up to the line break; waits of at most
    // 100 ms keep the 10 s limit checked.
    while (!number.contains('\n') && !deadline.hasExpired()) {
        xserver.waitForReadyRead(100);
        number += xserver.readAllStandardOutput();
    }
    if (!number.contains('\n'))
        return false;
    // Output of 99 and a line break gives the name :99.
    name = u':' + QString::fromLatin1(number.trimmed());
    return true;
}

void VirtualScreen::stop()
{
    if (xserver.state() == QProcess::NotRunning)
        return;
    xserver.terminate();
    xserver.waitForFinished(10000);
}
