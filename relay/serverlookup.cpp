#include "relay/serverlookup.h"

#include "platform/udpendpoint.h"

#include <QHostInfo>

ServerLookup::ServerLookup(QObject *parent)
    : QObject(parent)
{ }

ServerLookup::~ServerLookup()
{
    cancel();
}

void ServerLookup::setHost(const QString &name)
{
    cancel();
    host = name;
}

bool ServerLookup::isName() const
{
    return !host.isEmpty() && QHostAddress(host).isNull();
}

void ServerLookup::lookUp(const QHostAddress &current)
{
    if (lookupId != -1 || !isName() || current.isNull())
        return;
    lookupId = QHostInfo::lookupHost(host, this, [this, current](const QHostInfo &info) {
        lookupId = -1;
        // A failed lookup says nothing about where the server is; the next silence asks again.
        if (info.error() != QHostInfo::NoError)
            return;
        // The same choice as the endpoint's, so an unchanged name never counts as a move.
        const QHostAddress now = UdpEndpoint::preferredAddress(info.addresses());
        if (!now.isNull() && !now.isEqual(current, QHostAddress::TolerantConversion))
            Q_EMIT moved(current, now);
    });
}

void ServerLookup::cancel()
{
    if (lookupId != -1)
        QHostInfo::abortHostLookup(lookupId);
    lookupId = -1;
}
