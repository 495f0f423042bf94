#include "relay/serverlookup.h"

#include "net/udpendpoint.h"

#include <QHostInfo>
#include <QMetaObject>
#include <QThread>

ServerLookup::ServerLookup(QObject *parent)
    : QObject(parent)
{ }

ServerLookup::~ServerLookup()
{
    if (worker) {
        worker->wait();
        delete worker;
    }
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
    if (worker || !isName() || current.isNull())
        return;
    const quint64 ask = asked;
    // Asked of the system on a thread of its own: Qt's asynchronous lookup answers from a cache
    // for a minute, which would hide the very change looked for.
    worker = QThread::create([this, name = host, ask, current] {
        const QHostInfo info = QHostInfo::fromName(name);
        // The destructor waits for this thread, so this object is still there.
        QMetaObject::invokeMethod(
            this, [this, info, ask, current] { finish(info, ask, current); }, Qt::QueuedConnection);
    });
    worker->start();
}

void ServerLookup::cancel()
{
    ++asked;
}

void ServerLookup::finish(const QHostInfo &info, quint64 ask, const QHostAddress &current)
{
    worker->wait();
    delete worker;
    worker = nullptr;
    // A failed lookup says nothing about where the server is; the next silence asks again.
    if (ask != asked || info.error() != QHostInfo::NoError)
        return;
    // The same choice as the endpoint's, so an unchanged name never counts as a move.
    const QHostAddress now = UdpEndpoint::preferredAddress(info.addresses());
    if (!now.isNull() && !now.isEqual(current, QHostAddress::TolerantConversion))
        Q_EMIT moved(current, now);
}
