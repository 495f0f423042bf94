#pragma once

#include "lednet/netsettings.h"
#include "leds/ledoptions.h"

#include <QString>

#include <optional>

// What the line does when the stream stops: hold the last picture, or go dark at once or fading.
enum class IdleMode { Hold, Blank, Fade };

// One output as the command line gives it: its device and line, its format and mapping, and what
// it does while the stream is silent.
struct OutputSettings
{
    // A device path, or a port number as the window takes it.
    QString device;
    QString speed = QStringLiteral("57600");
    // Data bits, parity, stop bits, as in 8n1.
    QString framing = QStringLiteral("8n1");
    LedOptions leds;
    IdleMode idle = IdleMode::Hold;
    double idleAfterSeconds = 5;
    // 0: never written again on a silent line.
    double repeatSeconds = 0;
    int openDelayMs = 0;
    // Empty: as the driver leaves them.
    std::optional<bool> dtr;
    std::optional<bool> rts;
    // A network panel's, when the device is a ddp://, artnet:// or e131:// URL.
    NetSettings net;

    bool isNetwork() const { return NetTarget::isUrl(device); }
};
