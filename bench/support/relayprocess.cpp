/*
 * Starts a relay against a server socket opened first, and ends the process before closing that
 * socket.
 */
#include "bench/support/relayprocess.h"

#include "tests/support/loopback.h"

#include <poll.h>
#include <unistd.h>

RelayProcess::~RelayProcess()
{
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    if (server >= 0)
        ::close(server);
}

bool RelayProcess::start(const QString &program, const QStringList &arguments)
{
    server = Loopback::plainServerSocket(&port);
    if (server < 0)
        return false;
    process.start(program,
        QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.2:%1").arg(port)}
            + arguments);
    if (!process.waitForStarted())
        return false;
    // A timeout (0) or an error (-1) fails the start; the datagram that ends the wait is left
    // unread in the socket.
    pollfd heartbeat{server, POLLIN, 0};
    if (::poll(&heartbeat, 1, 3000) != 1)
        return false;
    to = Loopback::socketAddress(Loopback::programAddress(), port);
    return true;
}
