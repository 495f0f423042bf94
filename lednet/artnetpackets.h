#pragma once

#include "lednet/netpacket.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>

// A frame's LED bytes as ArtDmx packets, one per universe from the first one on, each universe
// counting its own sequence.
class ArtNetPackets
{
public:
    static constexpr quint16 kDefaultPort = 6454;
    // The 15-bit port address: Net, SubNet and Universe.
    static constexpr int kLastUniverse = 0x7fff;
    static constexpr qsizetype kHeaderSize = 18;

    ArtNetPackets(int firstUniverse, int channelsPerUniverse);

    QList<NetPacket> frame(QByteArrayView leds);

private:
    int firstUniverse;
    int channelsPerUniverse;
    QHash<int, quint8> sequences;
};
