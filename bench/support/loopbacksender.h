#pragma once

#include <QByteArray>
#include <QProcess>
#include <QtGlobal>

#include <chrono>
#include <netinet/in.h>
#include <thread>
#include <vector>

// A UDP socket bound to the address (and port, 0 for any), or -1.
int udpSocket(const char *address, quint16 port = 0);
sockaddr_in socketAddress(const char *address, quint16 port);
// A port free on 127.0.0.1 at the moment of asking.
quint16 freePort();
void sendDatagram(int fd, const sockaddr_in &to, const QByteArray &datagram);

// Sends datagrams[i % size] count times at a fixed interval from the given socket, noting when
// each left in sentAt (when given, count entries).
std::thread pacedSender(int fd, sockaddr_in to, const std::vector<QByteArray> &datagrams,
    qint64 count, std::chrono::microseconds interval,
    std::vector<std::chrono::steady_clock::time_point> *sentAt);

// Microseconds from each send to the matching arrival, for as many as both have.
std::vector<double> latencies(const std::vector<std::chrono::steady_clock::time_point> &sent,
    const std::vector<std::chrono::steady_clock::time_point> &arrived);
// The value below which the given fraction of the values lie (0.5: the median); 0 for none.
double percentile(std::vector<double> values, double fraction);

// socat relaying every datagram that reaches 127.0.0.1:port to a pseudo-terminal, the reference
// for a relay's latency.
class SocatRelay
{
public:
    bool start(quint16 port, const QString &slavePath);
    ~SocatRelay();

private:
    QProcess process;
};
