#pragma once

#include <QHostAddress>

#include <memory>
#include <netinet/in.h>

class QUdpSocket;

// Loopback addresses that stand in for the machines of a stream: the program routes to the
// server from 127.0.0.1, the server sits on 127.0.0.2, a stranger on 127.0.0.3.
namespace Loopback {

QHostAddress programAddress();
QHostAddress serverAddress();
QHostAddress strangerAddress();

// A stream server's socket on 127.0.0.2 whose port number is also free on 127.0.0.1, so the
// program can use the same number locally. With evenPort the number is even, so the halves on
// either side of it round to it. Null when no such port was found.
std::unique_ptr<QUdpSocket> serverSocket(bool evenPort = false);

// For threads without an event loop: a plain UDP socket bound to the address (port 0: any free
// one), -1 when the bind fails, and the place to send to.
int plainSocket(const QHostAddress &address, quint16 port = 0);
sockaddr_in socketAddress(const QHostAddress &address, quint16 port);
// The plain form of serverSocket(): the server's socket on 127.0.0.2 on a port number free on
// 127.0.0.1 as well, which it stores in port; -1 when none was found.
int plainServerSocket(quint16 *port);
// A port number free on 127.0.0.1 at the moment of asking.
quint16 freePort();

} // namespace Loopback
