#include "relay/relayfigures.h"

#include "status/framesample.h"

void RelayFigures::take(const QByteArray &datagram)
{
    auto taken = FrameSample::take(datagram, RelaySnapshot::Clock::now());
    if (auto *frame = std::get_if<RelaySnapshot::Frame>(&taken)) {
        ++framesReceived;
        lastFrame = std::move(*frame);
        return;
    }
    switch (std::get<FrameSample::Refusal>(taken)) {
    case FrameSample::Refusal::NotMcuf:
        ++ignored.notMcuf;
        break;
    case FrameSample::Refusal::ShortHeader:
        ++ignored.shortHeader;
        break;
    case FrameSample::Refusal::Channels:
        ++ignored.channels;
        break;
    }
}

void RelayFigures::tick()
{
    framesPerSecond = double(framesReceived - framesAtTick);
    framesAtTick = framesReceived;
}

void RelayFigures::fill(RelaySnapshot &snapshot) const
{
    snapshot.framesReceived = framesReceived;
    snapshot.framesPerSecond = framesPerSecond;
    snapshot.lastFrame = lastFrame;
    const qint64 strangers = snapshot.ignored.strangers;
    snapshot.ignored = ignored;
    snapshot.ignored.strangers = strangers;
}
