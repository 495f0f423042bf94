/*
 * Reports the program's state to a service manager such as systemd, as datagrams to the socket
 * named in NOTIFY_SOCKET. The constructor reads the environment once, creates the socket and, when
 * a watchdog period applies, starts a timer that reports at half that period. State, status and
 * watchdog messages all go through send(), which addresses each datagram anew. Without a usable
 * socket the object stays inactive and send() returns false.
 */
#include "platform/servicenotifier.h"

#include <QtGlobal>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// WATCHDOG_USEC as a positive whole number of microseconds; 0 for anything else.
std::chrono::microseconds watchdogFromEnvironment()
{
    bool ok = false;
    const qulonglong usec = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return std::chrono::microseconds(0);
#ifdef Q_OS_UNIX
    // A watchdog meant for the process that started this one is not ours to feed.
    const QString pid = qEnvironmentVariable("WATCHDOG_PID");
    // Text that is no number converts to 0, which is never this process's id, so the watchdog
    // stays off then too.
    if (!pid.isEmpty() && pid.toLongLong() != qint64(::getpid()))
        return std::chrono::microseconds(0);
#endif
    return std::chrono::microseconds(qint64(usec));
}

} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    // A lone '/' or '@' names nothing, and a name that fills sun_path would leave no room for its
    // terminating zero; both leave the notifier inactive.
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // A path, or '@' for a name in the abstract namespace.
    if (path.size() < 2 || (path[0] != '/' && path[0] != '@')
        || std::size_t(path.size()) >= sizeof(sockaddr_un::sun_path))
        return;
    socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return;
    address = path;
    if (address[0] == '@')
        address[0] = '\0';
#endif
    watchdog = watchdogFromEnvironment();
    if (watchdog.count() > 0) {
        // Half the period leaves room for a late tick: 30000000 microseconds gives a tick every 15
        // s. A period of 1000 halves to 500, which truncates to 0 ms and is raised to 1 ms so the
        // timer does not spin.
        watchdogTimer.setInterval(std::max(std::chrono::milliseconds(1),
            std::chrono::duration_cast<std::chrono::milliseconds>(watchdog / 2)));
        connect(&watchdogTimer, &QTimer::timeout, this, &ServiceNotifier::sendWatchdog);
        watchdogTimer.start();
    }
}

ServiceNotifier::~ServiceNotifier()
{
#ifdef Q_OS_UNIX
    if (socketFd >= 0)
        ::close(socketFd);
#endif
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
    // Set whether or not the datagram gets through, so readiness is announced at most once. The
    // status sent along counts as the last one, and setStatus() with the same text then sends
    // nothing.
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

bool ServiceNotifier::send(const QByteArray &message)
{
#ifdef Q_OS_UNIX
    if (socketFd < 0)
        return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // The constructor's length check guarantees that the name fits. For "/run/x" the length counts
    // 6 bytes plus the zero already in the cleared structure; "@abc" counts just 4.
    std::memcpy(to.sun_path, address.constData(), std::size_t(address.size()));
    // An abstract name is as long as it is, a path ends with its terminating zero.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(address.size())
        + (address[0] == '\0' ? 0 : 1));
    return ::sendto(socketFd, message.constData(), std::size_t(message.size()), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&to), length)
        == message.size();
#else
    Q_UNUSED(message);
    return false;
#endif
}
