/*
 * Sends datagrams at fixed moments from a thread of its own, and turns the noted send and arrival
 * times into latencies in microseconds and their percentiles.
 */
#include "tests/support/pacedsender.h"

#include <algorithm>
#include <cmath>
#include <sys/socket.h>

using Clock = std::chrono::steady_clock;

void sendDatagram(int fd, const sockaddr_in &to, const QByteArray &datagram)
{
    ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
        reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

std::thread pacedSender(int fd, sockaddr_in to, const std::vector<QByteArray> &datagrams,
    qint64 count, std::chrono::microseconds interval, std::vector<Clock::time_point> *sentAt)
{
    return std::thread([fd, to, &datagrams, count, interval, sentAt] {
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            if (sentAt)
                (*sentAt)[std::size_t(i)] = Clock::now();
            sendDatagram(fd, to, datagrams[std::size_t(i) % datagrams.size()]);
            // Counted from the planned moment, not from now, so a late wake-up does not shift
            // later sends; after a delay the overdue datagrams go out back to back.
            next += interval;
        }
    });
}

std::vector<double> latencies(
    const std::vector<Clock::time_point> &sent, const std::vector<Clock::time_point> &arrived)
{
    std::vector<double> micros;
    for (std::size_t i = 0; i < sent.size() && i < arrived.size(); ++i)
        micros.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
    return micros;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Five values and 0.5 give lround(2.0), index 2, the third smallest; the minimum below keeps a
    // fraction above 1 inside the vector.
    const auto at = std::size_t(std::lround(fraction * double(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}
