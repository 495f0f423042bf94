#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The server's side of a stream in a thread of its own, so that what it notes does not wait for
// the window's event loop: when each heartbeat and the first goodbye arrived on the socket.
class ServerListener
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ServerListener(int fd);
    ~ServerListener();

    std::vector<Clock::time_point> heartbeats() const;
    std::optional<Clock::time_point> goodbye() const;

private:
    void listen(int fd);

    mutable std::mutex mutex;
    std::vector<Clock::time_point> beats;
    std::optional<Clock::time_point> farewell;
    std::atomic<bool> stop = false;
    std::thread reader;
};
