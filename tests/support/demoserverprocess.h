#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The demo stream server run as a program of its own, as a user runs it, with what it logs.
class DemoServerProcess
{
public:
    DemoServerProcess() = default;
    ~DemoServerProcess();

    // Starts the program listening at listen (port 0: any free one); false when it does not say
    // within 10 s where it listens.
    bool start(const QString &program, const QString &listen = QStringLiteral("127.0.0.2:0"),
        const QStringList &extra = {});
    void stop();
    // Everything it wrote to standard output so far.
    QString readLog();
    qint64 processId() const { return process.processId(); }
    // The exit status once it has ended by itself within the wait, -1 otherwise.
    int waitForExit(int waitMs);

    QString port;
    // A program that starts the server with the arguments after its own (nice, say); set before
    // start.
    QStringList wrapper;

private:
    QProcess process;
    QString log;
};
