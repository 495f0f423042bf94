#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <netinet/in.h>
#include <thread>
#include <vector>

// For threads without an event loop: one datagram from a plain socket.
void sendDatagram(int fd, const sockaddr_in &to, const QByteArray &datagram);

// Sends datagrams[i % size] count times at a fixed interval from the given socket, noting when
// each left in sentAt (when given, count entries). The datagrams must outlive the thread.
std::thread pacedSender(int fd, sockaddr_in to, const std::vector<QByteArray> &datagrams,
    qint64 count, std::chrono::microseconds interval,
    std::vector<std::chrono::steady_clock::time_point> *sentAt);

// Microseconds from each send to the matching arrival, for as many as both have.
std::vector<double> latencies(const std::vector<std::chrono::steady_clock::time_point> &sent,
    const std::vector<std::chrono::steady_clock::time_point> &arrived);
// The value below which the given fraction of the values lie (0.5: the median); 0 for none.
double percentile(std::vector<double> values, double fraction);
