/*
 * Polls a socket in its own thread and notes when heartbeats and the first goodbye arrive, under a
 * mutex the getters share, until the destructor sets a flag and joins the thread.
 */
#include "tests/support/serverlistener.h"

#include "protocol/frameheader.h"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>

ServerListener::ServerListener(int fd)
    : reader([this, fd] { listen(fd); })
{ }

ServerListener::~ServerListener()
{
    stop = true;
    reader.join();
}

std::vector<ServerListener::Clock::time_point> ServerListener::heartbeats() const
{
    const std::lock_guard lock(mutex);
    return beats;
}

std::optional<ServerListener::Clock::time_point> ServerListener::goodbye() const
{
    const std::lock_guard lock(mutex);
    return farewell;
}

void ServerListener::listen(int fd)
{
    // Larger than 12 bytes, so that a longer datagram is not cut to 12 and taken for a match.
    char bytes[16];
    while (!stop) {
        pollfd ready{fd, POLLIN, 0};
        // The 10 ms limit lets the loop see the stop flag when nothing arrives.
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        const ssize_t size = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        const auto now = Clock::now();
        if (size != 12)
            continue;
        const std::lock_guard lock(mutex);
        if (std::equal(bytes, bytes + 12, kHeartbeatDatagram.begin()))
            beats.push_back(now);
        else if (std::equal(bytes, bytes + 12, kGoodbyeDatagram.begin()) && !farewell)
            farewell = now;
    }
}
