#include "system/servicenotifier.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool ServiceNotifier::openSocket()
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // A path, or '@' for a name in the abstract namespace.
    if (path.size() < 2 || (path[0] != '/' && path[0] != '@')
        || std::size_t(path.size()) >= sizeof(sockaddr_un::sun_path))
        return false;
    socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return false;
    address = path;
    if (address[0] == '@')
        address[0] = '\0';
    return true;
}

void ServiceNotifier::closeSocket()
{
    if (socketFd >= 0)
        ::close(socketFd);
    socketFd = -1;
}

bool ServiceNotifier::send(const QByteArray &message)
{
    if (socketFd < 0)
        return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, address.constData(), std::size_t(address.size()));
    // An abstract name is as long as it is, a path ends with its terminating zero.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(address.size())
        + (address[0] == '\0' ? 0 : 1));
    return ::sendto(socketFd, message.constData(), std::size_t(message.size()), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&to), length)
        == message.size();
}
