/*
 * Carries stop signals from a signal handler to the event loop through a socket pair: the handler
 * writes one byte, and a notifier on the other end emits stopRequested(). The pair and notifier
 * must exist before the handlers are installed, and are taken down in the reverse order.
 */
#include "platform/stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
int signalPipe[2] = {-1, -1};

// Only async-signal-safe calls here: the signal number goes through the pipe to the event loop.
void forwardSignal(int number)
{
    // The handler may interrupt code that is about to look at errno, so write() must not change
    // it.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    // A full pipe must never block the handler; one byte waiting is enough to stop.
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::handleNotifier);

    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kStopSignals)
        ::sigaction(number, &action, nullptr);
}

StopSignals::~StopSignals()
{
    if (!notifier)
        return;
    // Handlers go first: a signal arriving after the close would write to a descriptor that is
    // closed or already reused.
    for (const int number : kStopSignals)
        std::signal(number, SIG_DFL);
    delete notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

bool StopSignals::isActive() const
{
    return notifier != nullptr;
}

void StopSignals::handleNotifier()
{
    char byte = 0;
    // Later signals are still read and discarded; an unread byte would keep the notifier firing.
    if (::read(signalPipe[0], &byte, 1) != 1 || passedOn)
        return;
    passedOn = true;
    Q_EMIT stopRequested(int(byte));
}
