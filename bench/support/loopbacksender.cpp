/*
 * Sends UDP datagrams on a steady schedule and works out how long they took to arrive. pacedSender
 * calls sendDatagram from a new thread and fills sentAt, so the caller joins that thread before
 * reading the times. latencies pairs them by index with arrival times, and percentile reduces the
 * result to one figure. SocatRelay runs an external process for comparison and ends it on
 * destruction.
 */
#include "bench/support/loopbacksender.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <sys/socket.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int udpSocket(const char *address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = socketAddress(address, port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in socketAddress(const char *address, quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return to;
}

quint16 freePort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose. The probe's destructor releases the port on return, so that
    // the caller can bind it.
    probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0, QAbstractSocket::DontShareAddress);
    return probe.localPort();
}

void sendDatagram(int fd, const sockaddr_in &to, const QByteArray &datagram)
{
    ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
        reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

std::thread pacedSender(int fd, sockaddr_in to, const std::vector<QByteArray> &datagrams,
    qint64 count, std::chrono::microseconds interval, std::vector<Clock::time_point> *sentAt)
{
    // datagrams is captured by reference, so the vector must outlive the thread, and it must not
    // be empty when count is positive, because its size is the divisor below.
    return std::thread([fd, to, &datagrams, count, interval, sentAt] {
        auto next = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            std::this_thread::sleep_until(next);
            if (sentAt)
                (*sentAt)[std::size_t(i)] = Clock::now();
            sendDatagram(fd, to, datagrams[std::size_t(i) % datagrams.size()]);
            // Advancing from the planned time keeps delays from adding up: at a 1000 µs interval,
            // a send 300 µs late is followed by a wait of about 700 µs. After a longer stall,
            // sends go out back to back until the schedule is met.
            next += interval;
        }
    });
}

std::vector<double> latencies(
    const std::vector<Clock::time_point> &sent, const std::vector<Clock::time_point> &arrived)
{
    std::vector<double> micros;
    // Entry i of both lists has to belong to the same datagram; one lost on the way would shift
    // every later pair.
    for (std::size_t i = 0; i < sent.size() && i < arrived.size(); ++i)
        micros.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
    return micros;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Takes the nearest element without interpolating: for four values and 0.5, position 1.5
    // rounds to 2, the third smallest.
    const auto at = std::size_t(std::lround(fraction * double(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

bool SocatRelay::start(quint16 port, const QString &slavePath)
{
    process.start(QStringLiteral("socat"),
        {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("65536"),
            QStringLiteral("UDP-RECV:%1,bind=127.0.0.1").arg(port),
            QStringLiteral("OPEN:%1,raw,echo=0").arg(slavePath)});
    if (!process.waitForStarted())
        return false;
    // socat binds its port after it has started; give it time before anything is sent.
    std::this_thread::sleep_for(300ms);
    return process.state() == QProcess::Running;
}

SocatRelay::~SocatRelay()
{
    // Waiting after the kill lets the process end before its QProcess is destroyed.
    process.kill();
    process.waitForFinished();
}
