#include "platform/stopsignals.h"

#include <QMetaObject>

#include <csignal>
#include <mutex>
#include <windows.h>

// Windows has no stop signals: a console program hears Ctrl+C, Ctrl+Break and the closing of its
// console window (or the end of the session) through a handler that runs on a thread of its
// own. The event goes to the event loop as the signal number a POSIX system would send.
namespace {

std::mutex instanceLock;
StopSignals *instance = nullptr;
bool installed = false;
bool passedOn = false;
// Set once the program's shut-down has run, so that a closing console waits for it.
HANDLE shutDownDone = nullptr;
// The system ends the process about 5 s after a console close; the shut-down gets most of that.
constexpr DWORD kCloseWaitMillis = 4500;

BOOL WINAPI forwardControl(DWORD event)
{
    int number = 0;
    switch (event) {
    case CTRL_C_EVENT:
        number = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        number = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        number = SIGTERM;
        break;
    default:
        return FALSE;
    }
    {
        const std::lock_guard<std::mutex> hold(instanceLock);
        if (!instance)
            return FALSE;
        StopSignals *target = instance;
        QMetaObject::invokeMethod(
            target,
            [target, number] {
                if (passedOn)
                    return;
                passedOn = true;
                Q_EMIT target->stopRequested(number);
            },
            Qt::QueuedConnection);
    }
    // After these the process ends as soon as the handler returns.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        ::WaitForSingleObject(shutDownDone, kCloseWaitMillis);
    return TRUE;
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    shutDownDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!shutDownDone)
        return;
    {
        const std::lock_guard<std::mutex> hold(instanceLock);
        instance = this;
        passedOn = false;
    }
    installed = ::SetConsoleCtrlHandler(forwardControl, TRUE) != 0;
}

StopSignals::~StopSignals()
{
    if (!shutDownDone)
        return;
    ::SetConsoleCtrlHandler(forwardControl, FALSE);
    {
        const std::lock_guard<std::mutex> hold(instanceLock);
        instance = nullptr;
    }
    installed = false;
    ::SetEvent(shutDownDone);
}

bool StopSignals::isActive() const
{
    return installed;
}

void StopSignals::handleNotifier() { }
