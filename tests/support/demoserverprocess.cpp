/*
 * Runs the server as a child process and gathers its standard output in one log. start() waits for
 * the line that names the port, which callers need when they asked for port 0. The log grows only
 * when readLog() is called, so waiting and exit both go through it.
 */
#include "tests/support/demoserverprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

DemoServerProcess::~DemoServerProcess()
{
    stop();
}

bool DemoServerProcess::start(
    const QString &program, const QString &listen, const QStringList &extra)
{
    const QStringList arguments = QStringList{QStringLiteral("--listen"), listen} + extra;
    // With the wrapper {"nice", "-n", "5"}, nice is run with -n 5, then the program and its
    // arguments.
    process.setProgram(wrapper.isEmpty() ? program : wrapper.constFirst());
    process.setArguments(
        wrapper.isEmpty() ? arguments : wrapper.mid(1) + QStringList{program} + arguments);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted())
        return false;
    // Its first line names the address and the port it got.
    QDeadlineTimer deadline(10000);
    while (!readLog().contains(QLatin1Char('\n')) && !deadline.hasExpired())
        process.waitForReadyRead(100);
    const QRegularExpressionMatch listening
        = QRegularExpression(QStringLiteral("listening on \\S+:(\\d+)")).match(log);
    port = listening.captured(1);
    return listening.hasMatch();
}

void DemoServerProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    process.waitForFinished(10000);
}

QString DemoServerProcess::readLog()
{
    log += QString::fromUtf8(process.readAllStandardOutput());
    return log;
}

int DemoServerProcess::waitForExit(int waitMs)
{
    if (!process.waitForFinished(waitMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    // Fetches the last output, written just before the exit.
    readLog();
    return process.exitCode();
}
