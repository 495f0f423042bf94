#pragma once

#include <QByteArray>

// One datagram of a frame, with the universe it carries (0 where the protocol has none), which
// picks the multicast group an E1.31 universe goes to.
struct NetPacket
{
    int universe = 0;
    QByteArray bytes;
};
