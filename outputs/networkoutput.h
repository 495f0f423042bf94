#pragma once

#include "leds/ledencoder.h"
#include "outputs/idlekeeper.h"
#include "outputs/netsender.h"
#include "outputs/output.h"
#include "outputs/outputsettings.h"
#include "outputs/skippedframes.h"

// A panel behind a network controller: each frame mapped as a serial panel's would be, then sent
// as DDP, Art-Net or E1.31 at the output's own pace; dark or fading when the stream stops, the
// last picture again for controllers that go dark, and black before E1.31's end at a stop.
class NetworkOutput : public Output
{
    Q_OBJECT

public:
    explicit NetworkOutput(const OutputSettings &settings, QObject *parent = nullptr);

    const OutputSettings &settings() const { return given; }

    void start() override;
    void showFrame(QByteArrayView datagram) override;
    void tick() override;
    void stop() override;
    Figures figures() const override;

private:
    void send(QByteArrayView encoded);
    void noteSkipped(LedEncoder::Outcome outcome);

    OutputSettings given;
    LedEncoder encoder;
    NetSender sender;
    IdleKeeper idle;
    bool started = false;
    SkippedFrames skippedFrames;
};
