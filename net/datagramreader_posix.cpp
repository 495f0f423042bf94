/*
 * Reads a datagram socket on a thread of its own and passes each datagram to a handler with its
 * sender's key. The thread sleeps in poll() on the socket and an eventfd; resume() and stop()
 * reach it by setting a flag and then writing to the eventfd. A handler that returns false takes
 * the socket out of the poll until resume().
 */
#include "net/datagramreader.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// An IPv4 sender seen through an IPv6 socket gets the same key as through an IPv4 one, from the
// last four bytes of its mapped address.
SenderKey keyOf(const sockaddr_storage &from)
{
    SenderKey key;
    if (from.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(from);
        std::memcpy(key.address.data(), &v4.sin_addr, 4);
        key.port = ntohs(v4.sin_port);
        return key;
    }
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(from);
    key.port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        std::memcpy(key.address.data(), v6.sin6_addr.s6_addr + 12, 4);
        return key;
    }
    key.ipv6 = true;
    std::memcpy(key.address.data(), v6.sin6_addr.s6_addr, 16);
    return key;
}

} // namespace

struct DatagramReader::Thread
{
    int socket = -1;
    // Counts a stop or a resume: each is a write to it, the flags say which.
    int wake = -1;
    std::atomic<bool> quit{false};
    std::atomic<bool> resumed{false};
    Handler handler;
    std::thread thread;

    void signal()
    {
        const quint64 one = 1;
        while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) { }
    }

    void run()
    {
        // Every IPv4 datagram fits.
        std::vector<char> buffer(65536);
        std::array<pollfd, 2> waits{{{wake, POLLIN, 0}, {socket, POLLIN, 0}}};
        bool reading = true;
        for (;;) {
            // A paused socket is left out, or a waiting datagram would make poll() return at once,
            // again and again.
            if (::poll(waits.data(), reading ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waits[0].revents) {
                quint64 count = 0;
                while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) { }
                if (quit.load())
                    return;
                // A resume() that comes before the handler has returned false is not lost: its
                // flag and write wait for the next round.
                if (resumed.exchange(false))
                    reading = true;
                continue;
            }
            if (!reading || !waits[1].revents)
                continue;
            // One datagram a wait: a second one makes the next poll return at once, and no read
            // fails on an empty socket.
            sockaddr_storage from{};
            socklen_t fromSize = sizeof from;
            const ssize_t size = ::recvfrom(socket, buffer.data(), buffer.size(), 0,
                reinterpret_cast<sockaddr *>(&from), &fromSize);
            // The view points into buffer, which the next read overwrites, so the handler must
            // copy what it keeps.
            if (size >= 0)
                reading = handler(QByteArrayView(buffer.data(), size), keyOf(from));
        }
    }
};

DatagramReader::DatagramReader() = default;

DatagramReader::~DatagramReader()
{
    stop();
}

bool DatagramReader::start(qintptr socket, Handler handler)
{
    stop();
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return false;
    thread = std::make_unique<Thread>();
    thread->socket = int(socket);
    thread->wake = wake;
    thread->handler = std::move(handler);
    // Started last, when the fields it reads are set. It holds a plain pointer, so the Thread must
    // outlive it.
    thread->thread = std::thread([t = thread.get()] { t->run(); });
    return true;
}

void DatagramReader::resume()
{
    if (!thread)
        return;
    // The flag goes before the write; otherwise the thread could wake, find no flag and sleep on.
    thread->resumed = true;
    thread->signal();
}

// Not for the handler to call, as the thread would be joining itself. The eventfd is closed after
// the join because the thread polls it until then.
void DatagramReader::stop()
{
    if (!thread)
        return;
    thread->quit = true;
    thread->signal();
    thread->thread.join();
    ::close(thread->wake);
    thread.reset();
}

bool DatagramReader::isRunning() const
{
    return thread != nullptr;
}
