#pragma once

#include <QProcess>
#include <QString>
#include <QtGlobal>

// socat relaying every datagram that reaches 127.0.0.1:port to a pseudo-terminal, the reference
// for a relay's latency and CPU time.
class SocatRelay
{
public:
    SocatRelay() = default;
    SocatRelay(const SocatRelay &) = delete;
    SocatRelay &operator=(const SocatRelay &) = delete;
    ~SocatRelay();

    bool start(quint16 port, const QString &slavePath);
    qint64 processId() const { return process.processId(); }

private:
    QProcess process;
};
