#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

class QHostInfo;
class QThread;

// The server's name looked up again while its stream is silent: a host that got a new address
// (a new DHCP lease) is found there, where heartbeats to the old address would go on for ever.
// An address typed as such is never looked up.
class ServerLookup : public QObject
{
    Q_OBJECT

public:
    explicit ServerLookup(QObject *parent = nullptr);
    // Waits for a lookup still running.
    ~ServerLookup() override;

    void setHost(const QString &host);
    bool isName() const;
    // Starts a lookup unless one is running or the host is an address; moved() follows when the
    // name now leads elsewhere than current.
    void lookUp(const QHostAddress &current);
    // The running lookup's answer, when it comes, is ignored.
    void cancel();

Q_SIGNALS:
    void moved(const QHostAddress &from, const QHostAddress &to);

private:
    void finish(const QHostInfo &info, quint64 ask, const QHostAddress &current);

    QString host;
    QThread *worker = nullptr;
    // Bumped by cancel, so the answer to an earlier ask is dropped.
    quint64 asked = 0;
};
