#include "system/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Made once and never closed: a handler that runs while an instance goes away must never write
// into a descriptor number that has meanwhile been given to another file.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls here: the signal number goes through the pipe to the event loop.
void forwardSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool StopSignals::catchSignals()
{
    if (signalPipe[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return false;
    }
    // A full pipe must never block the handler, nor an empty one the event loop; one byte
    // waiting is enough to stop.
    for (const int fd : signalPipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kStopSignals)
        ::sigaction(number, &action, nullptr);
    return true;
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (!catchSignals())
        return;
    // A stop that came before this instance is already waiting in the pipe, so the notifier
    // reports it as soon as the event loop runs.
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::handleNotifier);
}

StopSignals::~StopSignals() = default;

bool StopSignals::isActive() const
{
    return notifier != nullptr;
}

void StopSignals::handleNotifier()
{
    // Every waiting byte is taken, so that no later instance sees a stop that was already passed
    // on; the signal is emitted only after that, since its receiver may end this object.
    int first = 0;
    char bytes[64];
    for (ssize_t got = 0; (got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;) {
        if (first == 0)
            first = bytes[0];
    }
    if (first == 0 || passedOn)
        return;
    passedOn = true;
    Q_EMIT stopRequested(first);
}
