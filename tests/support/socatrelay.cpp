#include "tests/support/socatrelay.h"

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

bool SocatRelay::start(quint16 port, const QString &slavePath)
{
    process.start(QStringLiteral("socat"),
        {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("65536"),
            QStringLiteral("UDP-RECV:%1,bind=127.0.0.1").arg(port),
            QStringLiteral("OPEN:%1,raw,echo=0").arg(slavePath)});
    if (!process.waitForStarted())
        return false;
    // socat binds its port after it has started; give it time before anything is sent.
    std::this_thread::sleep_for(300ms);
    return process.state() == QProcess::Running;
}

SocatRelay::~SocatRelay()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished();
}
