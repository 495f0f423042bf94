#include "system/stopsignals.h"

#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <mutex>
#include <windows.h>

// Windows has no stop signals: a console program hears Ctrl+C, Ctrl+Break and the closing of its
// console window (or the end of the session) through a handler that runs on a thread of its
// own. The event goes to the event loop as the signal number a POSIX system would send. Once
// installed the handler stays until the process ends.
namespace {

std::mutex instanceLock;
StopSignals *instance = nullptr;
// A stop that came while no instance was there, passed on by the next one.
std::atomic<int> waitingStop{0};
bool installed = false;
// Set once the program's shut-down has run (its instance is gone), so that a closing console
// waits for it.
HANDLE shutDownDone = nullptr;
// The system ends the process about 5 s after a console close; the shut-down gets most of that.
constexpr DWORD kCloseWaitMillis = 4500;

// Runs on the event loop's thread; only the first stop of the process is passed on.
void passOn(StopSignals *target, int number)
{
    static bool passedOn = false;
    if (passedOn)
        return;
    passedOn = true;
    Q_EMIT target->stopRequested(number);
}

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
        if (StopSignals *target = instance) {
            QMetaObject::invokeMethod(
                target, [target, number] { passOn(target, number); }, Qt::QueuedConnection);
        } else {
            int none = 0;
            waitingStop.compare_exchange_strong(none, number);
        }
    }
    // After these the process ends as soon as the handler returns.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        ::WaitForSingleObject(shutDownDone, kCloseWaitMillis);
    return TRUE;
}

} // namespace

bool StopSignals::catchSignals()
{
    if (installed)
        return true;
    if (!shutDownDone)
        shutDownDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    installed = shutDownDone && ::SetConsoleCtrlHandler(forwardControl, TRUE) != 0;
    return installed;
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (!catchSignals())
        return;
    const std::lock_guard<std::mutex> hold(instanceLock);
    instance = this;
    ::ResetEvent(shutDownDone);
    if (const int number = waitingStop.exchange(0))
        QMetaObject::invokeMethod(
            this, [this, number] { passOn(this, number); }, Qt::QueuedConnection);
}

StopSignals::~StopSignals()
{
    if (!installed)
        return;
    {
        const std::lock_guard<std::mutex> hold(instanceLock);
        if (instance == this)
            instance = nullptr;
    }
    ::SetEvent(shutDownDone);
}

bool StopSignals::isActive() const
{
    return installed;
}

void StopSignals::handleNotifier() { }
