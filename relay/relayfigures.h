#pragma once

#include "status/relaysnapshot.h"

#include <QByteArray>

// What the relay counts for its status endpoint beside what the line counts itself: frames taken
// from the server, the last one, the datagrams no frame came from, and the frames of the last
// second.
class RelayFigures
{
public:
    void take(const QByteArray &datagram);
    // Once a second: the frames since the last tick become the rate.
    void tick();

    // The figures into a snapshot; strangers and outputs are the caller's.
    void fill(RelaySnapshot &snapshot) const;

private:
    qint64 framesReceived = 0;
    qint64 framesAtTick = 0;
    double framesPerSecond = 0;
    std::optional<RelaySnapshot::Frame> lastFrame;
    RelaySnapshot::Ignored ignored;
};
