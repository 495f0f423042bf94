#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

// The server's name looked up again while its stream is silent: a host that got a new address
// (a new DHCP lease) is found there, where heartbeats to the old address would go on for ever.
// An address typed as such is never looked up.
class ServerLookup : public QObject
{
    Q_OBJECT

public:
    explicit ServerLookup(QObject *parent = nullptr);
    ~ServerLookup() override;

    void setHost(const QString &host);
    bool isName() const;
    // Starts a lookup unless one is running or the host is an address; moved() follows when the
    // name now leads elsewhere than current.
    void lookUp(const QHostAddress &current);
    void cancel();

Q_SIGNALS:
    void moved(const QHostAddress &from, const QHostAddress &to);

private:
    QString host;
    int lookupId = -1;
};
