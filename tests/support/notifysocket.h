#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The service manager's end of a notification socket: a datagram socket bound to a path or to an
// abstract name, and the value of NOTIFY_SOCKET that names it.
class NotifySocket
{
public:
    // An abstract name when the name starts with '@', else a path.
    explicit NotifySocket(const QString &name)
        : notifyName(name.toLocal8Bit())
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || std::size_t(notifyName.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, notifyName.constData(), std::size_t(notifyName.size()));
        const bool abstract = notifyName.startsWith('@');
        if (abstract)
            address.sun_path[0] = '\0';
        const auto length = socklen_t(
            offsetof(sockaddr_un, sun_path) + std::size_t(notifyName.size()) + (abstract ? 0 : 1));
        bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    }
    ~NotifySocket()
    {
        if (fd >= 0)
            ::close(fd);
        if (bound && !notifyName.startsWith('@'))
            ::unlink(notifyName.constData());
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isValid() const { return bound; }
    QByteArray name() const { return notifyName; }

    // Every datagram that arrives within the wait, each as one message.
    QList<QByteArray> receive(std::chrono::milliseconds wait) { return collect(wait, nullptr); }
    // Datagrams until one holds the text, or the wait ends; all of them so far.
    QList<QByteArray> receiveUntil(const QByteArray &text, std::chrono::milliseconds wait)
    {
        return collect(wait, &text);
    }

private:
    QList<QByteArray> collect(std::chrono::milliseconds wait, const QByteArray *stopAt)
    {
        QList<QByteArray> all;
        const QDeadlineTimer deadline(wait);
        while (!deadline.hasExpired()) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size < 0)
                continue;
            all.append(QByteArray(buffer, qsizetype(size)));
            if (stopAt && all.last().contains(*stopAt))
                break;
        }
        return all;
    }

    QByteArray notifyName;
    int fd = -1;
    bool bound = false;
};
