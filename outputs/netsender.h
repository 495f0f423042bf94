#pragma once

#include "lednet/artnetpackets.h"
#include "lednet/ddppackets.h"
#include "lednet/e131packets.h"
#include "lednet/netsettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <QUuid>

#include <chrono>
#include <variant>

class QHostInfo;
class QThread;

// A network panel's packets on their way: the host looked up (and while it is not found, again
// every 10 s), at most fps frames a second, each frame's packets back to back, the newest frame
// waiting for its turn when one comes too soon and never a queue; at the stop, E1.31's end of
// stream.
class NetSender : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kLookupInterval{10};

    enum class State { Closed, LookingUp, Unresolved, Open };
    struct Counts
    {
        // Times the destination was known and the socket made ready for it.
        qint64 opens = 0;
        qint64 framesSent = 0;
        qint64 bytesSent = 0;
        // Frames a newer one replaced while they waited for their turn.
        qint64 framesReplaced = 0;
        // Frames given while the host was not known yet.
        qint64 framesUnresolved = 0;
        qint64 sendErrors = 0;
    };

    explicit NetSender(const NetSettings &settings, const QUuid &cid, QObject *parent = nullptr);
    // Waits for a lookup still running.
    ~NetSender() override;

    // The one component id of this program's E1.31 sources, for as long as it runs.
    static QUuid programCid();

    // Looks the host up, unless it is an address or the multicast groups.
    void start();
    // One frame's LED bytes, R G B in wiring order.
    void send(QByteArrayView leds);
    // The frame that waits goes out at once, then E1.31's three packets that end the stream.
    void stop();
    // A new lookup of a host not found; run by a timer, and by tests directly.
    void lookUp();

    State state() const { return current; }
    Counts counts() const { return tally; }
    // Where the packets go: the address and port, or the universe's multicast group.
    QString destination() const;
    // Frames a second at most.
    int fps() const { return given.fps; }
    // How long the frame that waits for its turn has still to wait; 0 when none waits.
    double waitingMs() const;

Q_SIGNALS:
    void logged(QtMsgType type, const QString &text);

private:
    void handleLookup(const QHostInfo &info);
    void open();
    void sendPending();
    void transmit(QByteArrayView leds);
    void put(const QList<NetPacket> &packets);
    QHostAddress addressOf(int universe);

    NetSettings given;
    std::variant<DdpPackets, ArtNetPackets, E131Packets> packets;
    QUdpSocket socket;
    State current = State::Closed;
    QHostAddress address;
    // The multicast groups, worked out once per universe.
    QHash<int, QHostAddress> groups;
    // The lookup under way, if any; its answer is ignored once stopped.
    QThread *worker = nullptr;
    bool lookupFailed = false;
    QTimer lookupTimer;
    // The pace: the last frame's turn (in ns of the clock, -1 before the first), and the newest
    // frame that came before the next turn.
    qint64 interval = 0;
    QElapsedTimer clock;
    qint64 turn = -1;
    QTimer paceTimer;
    QByteArray pending;
    bool hasPending = false;
    // Runs of packets in one call each, until the system refuses that once.
    bool bursts = true;
    bool sendFailing = false;
    QElapsedTimer sinceFailure;
    Counts tally;
};
