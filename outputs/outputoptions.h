#pragma once

#include "outputs/outputsettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The per-output options, read from the command line's own options or from an --output
// (DEVICE[,name=value...]). Each reader gives why it refuses, in one line that names the option
// and what it takes, or nothing.
class OutputOptions
{
public:
    // The names an output takes, as options (--name) and inside an --output (name=value).
    static const QStringList &names();
    // The names a network panel's --output takes: the mapping and idle ones, and its own.
    static const QStringList &networkNames();
    // Options that take no value on the command line.
    static bool isSwitch(const QString &name);

    // Sets one option; where names it for a message: "--brightness", or "brightness in --output
    // '...'" (the name, a blank, where it was found).
    static QString set(
        OutputSettings &settings, const QString &name, const QString &value, const QString &where);
    // An output from its --output, starting from the defaults; a ddp://, artnet:// or e131://
    // device is a network panel.
    static QString parseOutput(const QString &described, OutputSettings &settings);
    // What cannot be known one option at a time: options raw has no use for, a region of more
    // LEDs than the format carries.
    static QString check(const OutputSettings &settings, const QString &where);
    // Two outputs may not share one device.
    static QString checkDevices(const QList<OutputSettings> &outputs);
    // "8n1" in the device's "n,8,1"; empty when it is no framing.
    static std::optional<QString> lineFraming(const QString &framing);
};
