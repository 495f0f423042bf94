#pragma once

#include "lednet/netpacket.h"

#include <QByteArrayView>
#include <QList>

// A frame's LED bytes as DDP packets: a 10-byte header, then at most 1,440 bytes (480 LEDs), the
// last packet pushing the frame out; one sequence number for the whole frame.
class DdpPackets
{
public:
    static constexpr qsizetype kHeaderSize = 10;
    static constexpr qsizetype kMostData = 1440;
    static constexpr quint16 kDefaultPort = 4048;

    QList<NetPacket> frame(QByteArrayView leds);

private:
    // 1 to 15; 0 would tell the receiver to ignore sequence numbers.
    quint8 sequence = 0;
};
