#pragma once

#include <QProcess>
#include <QStringList>

#include <netinet/in.h>

// vexilo-relay under measure: a server socket of the bench's own on 127.0.0.2, the relay started
// against it, up once its first heartbeat has come; `to` is where the bench sends it frames.
class RelayProcess
{
public:
    RelayProcess() = default;
    RelayProcess(const RelayProcess &) = delete;
    RelayProcess &operator=(const RelayProcess &) = delete;
    ~RelayProcess();

    // The relay's own arguments, --server aside.
    bool start(const QString &program, const QStringList &arguments);

    QProcess process;
    // The server's socket, which frames are sent from, and the relay's address.
    int server = -1;
    sockaddr_in to{};

private:
    quint16 port = 0;
};
