#include "system/servicenotifier.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <algorithm>

namespace {

// WATCHDOG_USEC as a positive whole number of microseconds; 0 for anything else.
std::chrono::microseconds watchdogFromEnvironment()
{
    bool ok = false;
    const qulonglong usec = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return std::chrono::microseconds(0);
    // A watchdog meant for the process that started this one is not ours to feed.
    const QString pid = qEnvironmentVariable("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != QCoreApplication::applicationPid())
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(qint64(usec));
}

} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
    if (!openSocket())
        return;
    watchdog = watchdogFromEnvironment();
    if (watchdog.count() > 0) {
        watchdogTimer.setInterval(std::max(std::chrono::milliseconds(1),
            std::chrono::duration_cast<std::chrono::milliseconds>(watchdog / 2)));
        connect(&watchdogTimer, &QTimer::timeout, this, &ServiceNotifier::sendWatchdog);
        watchdogTimer.start();
    }
}

ServiceNotifier::~ServiceNotifier()
{
    closeSocket();
}

bool ServiceNotifier::isActive() const
{
    return socketFd >= 0;
}

std::chrono::microseconds ServiceNotifier::watchdogInterval() const
{
    return isActive() ? watchdog : std::chrono::microseconds(0);
}

void ServiceNotifier::notifyReady(const QString &status)
{
    if (ready)
        return;
    ready = true;
    lastStatus = status;
    send("READY=1\nSTATUS=" + status.toUtf8());
}

void ServiceNotifier::setStatus(const QString &status)
{
    if (status == lastStatus)
        return;
    lastStatus = status;
    send("STATUS=" + status.toUtf8());
}

void ServiceNotifier::notifyStopping()
{
    watchdogTimer.stop();
    send("STOPPING=1");
}

void ServiceNotifier::sendWatchdog()
{
    send("WATCHDOG=1");
}
