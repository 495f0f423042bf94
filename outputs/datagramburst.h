#pragma once

#include "lednet/netpacket.h"

#include <QList>
#include <QString>

// A frame's packets to a connected UDP socket in one system call each run of them, where the
// system cuts one buffer into datagrams itself (Linux's UDP segmentation): packets of one size,
// the last maybe shorter, 64 at most and 65,000 bytes in all. Elsewhere, or when the system
// refuses, the caller sends them one by one.
class DatagramBurst
{
public:
    static constexpr qsizetype kMostPackets = 64;
    static constexpr qsizetype kMostBytes = 65000;

    enum class Outcome { Sent, Unsupported, Failed };
    struct Result
    {
        Outcome outcome = Outcome::Unsupported;
        qint64 bytes = 0;
        QString error;
    };

    // Where the run from packet from ends (one past its last), at least one packet on.
    static qsizetype runEnd(const QList<NetPacket> &packets, qsizetype from);
    // Packets from..to as one burst on the descriptor.
    static Result send(
        qintptr descriptor, const QList<NetPacket> &packets, qsizetype from, qsizetype to);
};
