#pragma once

#include <QProcess>
#include <QString>

// The demo stream server run as a program of its own, as a user runs it, with what it logs.
class DemoServerProcess
{
public:
    DemoServerProcess() = default;
    ~DemoServerProcess();

    // Starts the program listening at listen (port 0: any free one); false when it does not say
    // within 10 s where it listens.
    bool start(const QString &program, const QString &listen = QStringLiteral("127.0.0.2:0"));
    void stop();
    // Everything it wrote to standard output so far.
    QString readLog();

    QString port;

private:
    QProcess process;
    QString log;
};
