#include "outputs/datagramburst.h"

qsizetype DatagramBurst::runEnd(const QList<NetPacket> &packets, qsizetype from)
{
    const qsizetype size = packets[from].bytes.size();
    qsizetype bytes = size;
    qsizetype end = from + 1;
    while (end < packets.size() && end - from < kMostPackets) {
        const qsizetype next = packets[end].bytes.size();
        if (next > size || bytes + next > kMostBytes)
            break;
        bytes += next;
        ++end;
        // A shorter packet can only be the last of a run.
        if (next < size)
            break;
    }
    return end;
}
