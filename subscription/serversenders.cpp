#include "subscription/serversenders.h"

#include "protocol/frameheader.h"

#include <utility>

ServerSenders::ServerSenders(Latched latched)
    : notifyLatched(std::move(latched))
{ }

void ServerSenders::setLatching(bool on)
{
    latching = on;
}

void ServerSenders::restart()
{
    server.clear();
    serverPort = 0;
    latched.clear();
    anyDelivered = false;
    latchingNow = latching;
    stranger = {};
}

void ServerSenders::serverOpened(const QHostAddress &address, quint16 port)
{
    server = address;
    serverPort = port;
}

bool ServerSenders::accepts(const QHostAddress &sender, quint16 senderPort, QByteArrayView datagram)
{
    if (sender.isEqual(server, QHostAddress::TolerantConversion)
        || (!latched.isNull() && sender.isEqual(latched, QHostAddress::TolerantConversion))) {
        anyDelivered = true;
        return true;
    }
    // A server host with several addresses answers from the one its routing picks. Its first
    // frame from the server's port number makes that address the server's too; a stranger would
    // have to guess the port and beat the server's first frame, and once the stream flows nobody
    // else is let in.
    if (latchingNow && !anyDelivered && senderPort == serverPort && ReadFrameHeader(datagram)) {
        latched = sender;
        anyDelivered = true;
        if (notifyLatched)
            notifyLatched(sender);
        return true;
    }
    // Kept for a hint: frames that come only from elsewhere often mean a server that answers
    // from an address or port other than the one it was asked at.
    if (stranger.address.isNull() && ReadFrameHeader(datagram))
        stranger = {sender, senderPort};
    ++foreign;
    return false;
}
