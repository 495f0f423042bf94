#pragma once

#include "protocol/frameheader.h"
#include "status/relaysnapshot.h"

// A relay a few minutes into a stream: a 2 × 3 grey frame taken 1.5 s before `now`, one serial
// line with traffic on it. Figures differ from each other so a figure in the wrong place shows.
inline RelaySnapshot snapshotFixture(RelaySnapshot::Clock::time_point now)
{
    RelaySnapshot snapshot;
    snapshot.version = QStringLiteral("1.2.0");
    snapshot.server = QStringLiteral("127.0.0.2:23231");
    snapshot.latched = QStringLiteral("127.0.0.3");
    snapshot.subscribedSince = QDateTime(QDate(2027, 1, 2), QTime(20, 30, 5), Qt::UTC);
    snapshot.framesReceived = 1234;
    snapshot.framesPerSecond = 25;
    RelaySnapshot::Frame frame;
    frame.width = 2;
    frame.height = 3;
    frame.channels = 1;
    frame.maxval = 255;
    frame.datagram = FrameDatagram(2, 3, 1, 255, QByteArray::fromHex("000102030405"));
    frame.at = now - std::chrono::milliseconds(1500);
    snapshot.lastFrame = frame;
    snapshot.ignored = {7, 8, 9, 10};
    RelaySnapshot::Output line;
    line.name = QStringLiteral("/dev/ttyUSB0");
    line.kind = QStringLiteral("serial");
    line.up = true;
    line.state = QStringLiteral("ON");
    line.speed = 115200;
    line.framing = QStringLiteral("8n1");
    line.format = QStringLiteral("raw");
    line.framesWritten = 1200;
    line.bytesWritten = 21600;
    line.droppedNewer = 30;
    line.droppedAway = 4;
    line.droppedSkipped = 5;
    line.lineAgeSeconds = 0.25;
    snapshot.outputs.append(line);
    return snapshot;
}
