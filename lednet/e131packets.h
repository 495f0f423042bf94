#pragma once

#include "lednet/netpacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

// Who sends an E1.31 stream: the component id receivers tell sources apart by, the name they
// show, and the priority by which they pick one source of a universe among several.
struct E131Source
{
    QUuid cid;
    QString name = QStringLiteral("Vexilo relay");
    int priority = 100;
};

// A frame's LED bytes as E1.31 data packets, one per universe from the first one on, each
// universe counting its own sequence; at a stop, the packets that end the stream.
class E131Packets
{
public:
    static constexpr quint16 kDefaultPort = 5568;
    static constexpr int kFirstUniverse = 1;
    static constexpr int kLastUniverse = 63999;
    static constexpr int kHighestPriority = 200;
    static constexpr qsizetype kHeaderSize = 126;
    // The name field holds 64 bytes and ends in a zero.
    static constexpr qsizetype kNameSize = 64;
    // Receivers are told three times, in case one is lost.
    static constexpr int kTerminationRounds = 3;

    E131Packets(const E131Source &source, int firstUniverse, int channelsPerUniverse);

    QList<NetPacket> frame(QByteArrayView leds);
    // The last frame's universes again, three rounds of them, marked as the stream's end.
    QList<NetPacket> termination();

private:
    QList<NetPacket> packets(QByteArrayView leds, quint8 options);
    QByteArray packet(QByteArrayView channels, int universe, quint8 options);

    QByteArray cid;
    QByteArray name;
    quint8 priority;
    int firstUniverse;
    int channelsPerUniverse;
    QHash<int, quint8> sequences;
    QByteArray lastFrame;
};
