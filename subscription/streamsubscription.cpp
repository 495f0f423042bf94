#include "subscription/streamsubscription.h"

#include "net/udpendpoint.h"
#include "protocol/frameheader.h"

StreamSubscription::StreamSubscription(UdpEndpoint &endpoint, QObject *parent)
    : QObject(parent)
    , endpoint(endpoint)
{
    connect(&endpoint, &UdpEndpoint::DataArrival, this,
        [this] { Q_EMIT datagramArrived(this->endpoint.GetData()); });
    connect(&endpoint, &UdpEndpoint::batchEnded, this, &StreamSubscription::batchEnded);
    endpoint.setSenderFilter(&senders);
}

StreamSubscription::~StreamSubscription()
{
    endpoint.setSenderFilter(nullptr);
}

void StreamSubscription::open(const QString &host, qint32 port)
{
    endpoint.Close();
    endpoint.setRemoteHost(host);
    endpoint.setRemotePort(port);
    endpoint.setLocalPort(port);
    endpoint.Connect();
}

bool StreamSubscription::heartbeat()
{
    if (!isOpen())
        return false;
    endpoint.SendData(bytesOf(kHeartbeatDatagram));
    return true;
}

bool StreamSubscription::close()
{
    // Read before Close() changes the state, because both the goodbye and the result depend on how
    // things stood on entry.
    const bool wasOpen = isOpen();
    if (wasOpen)
        endpoint.SendData(bytesOf(kGoodbyeDatagram));
    endpoint.Close();
    return wasOpen;
}

bool StreamSubscription::isOpen() const
{
    return endpoint.State() == UdpEndpoint::StateCode::Open;
}

void StreamSubscription::setLatching(bool on)
{
    senders.setLatching(on);
}

qint64 StreamSubscription::foreignDatagrams() const
{
    return senders.foreignDatagrams();
}

ServerSenders::Sender StreamSubscription::firstStranger() const
{
    return senders.firstStranger();
}
