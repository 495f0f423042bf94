#include "outputs/datagramburst.h"

// Windows has a segmentation offload of its own (UDP_SEND_MSG_SIZE) only on recent versions;
// one datagram at a time everywhere is simpler and enough for a panel.
DatagramBurst::Result DatagramBurst::send(qintptr, const QList<NetPacket> &, qsizetype, qsizetype)
{
    return {};
}
