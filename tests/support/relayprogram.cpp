/*
 * Runs a program as a child process and gathers its standard error into one growing string that
 * tests search. Both waitForLog overloads go through waitUntil, which calls log() to pull in new
 * output before each look. Because the text accumulates, a line that came before the wait began
 * also counts.
 */
#include "tests/support/relayprogram.h"

#include "protocol/frameheader.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QUdpSocket>

#include <sys/types.h>

RelayProgram::~RelayProgram()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

void RelayProgram::start(
    const QStringList &arguments, const QString &other, const QString &configHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!configHome.isEmpty())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // Inserted last, so these entries win over inherited ones and over configHome.
    for (const auto &[name, value] : std::as_const(extraEnvironment))
        environment.insert(name, value);
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    const QString path = other.isEmpty() ? program : other;
    // With a wrapper of {"w", "-x"}, the command becomes w -x path arguments.
    if (wrapper.isEmpty())
        process.start(path, arguments);
    else
        process.start(wrapper.constFirst(), wrapper.mid(1) + QStringList{path} + arguments);
    process.waitForStarted();
}

QString RelayProgram::log()
{
    // A zero timeout takes in what has already arrived without waiting for more.
    while (process.state() == QProcess::Running && process.waitForReadyRead(0)) { }
    logged += QString::fromLocal8Bit(process.readAllStandardError());
    return logged;
}

template <typename Found> bool RelayProgram::waitUntil(Found found, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    while (!found(log())) {
        // One last look catches output that came in after the previous check, including a
        // program's final words before it exited.
        if (deadline.hasExpired() || process.state() != QProcess::Running)
            return found(log());
        process.waitForReadyRead(20);
    }
    return true;
}

bool RelayProgram::waitForLog(const QString &text, std::chrono::milliseconds wait)
{
    return waitUntil([&](const QString &seen) { return seen.contains(text); }, wait);
}

bool RelayProgram::waitForLog(const QRegularExpression &pattern, std::chrono::milliseconds wait)
{
    return waitUntil([&](const QString &seen) { return pattern.match(seen).hasMatch(); }, wait);
}

int RelayProgram::stop(int signalNumber)
{
    ::kill(pid_t(process.processId()), signalNumber);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    // Collects what was written during shutdown, so logged is complete for the caller.
    log();
    return process.exitCode();
}

std::optional<QNetworkDatagram> awaitHeartbeat(QUdpSocket &server, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    while (!deadline.hasExpired()) {
        if (!server.hasPendingDatagrams() && !server.waitForReadyRead(50))
            continue;
        // Datagrams with other contents are taken off the socket and dropped.
        QNetworkDatagram datagram = server.receiveDatagram();
        if (datagram.data() == bytesOf(kHeartbeatDatagram))
            return datagram;
    }
    return std::nullopt;
}
