#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Where a network panel's packets go, from ddp://HOST[:PORT], artnet://HOST[:PORT][/UNIVERSE],
// e131://HOST[:PORT][/UNIVERSE] or e131://multicast/UNIVERSE.
struct NetTarget
{
    enum class Protocol { Ddp, ArtNet, E131 };

    // As given, to name the output in messages.
    QString url;
    Protocol protocol = Protocol::Ddp;
    // Empty when the packets go to each universe's multicast group.
    QString host;
    quint16 port = 0;
    // The first universe a frame fills; 0 for DDP, which has none.
    int universe = 0;

    bool isMulticast() const { return host.isEmpty(); }

    // Whether an output names a network panel rather than a serial device.
    static bool isUrl(QStringView text);
    // Empty, with the reason in refusal, for an unknown scheme, a universe out of range, port 0
    // or anything else that is not one of the forms above.
    static std::optional<NetTarget> parse(QStringView text, QString *refusal);
    // The group an E1.31 universe is sent to: 239.255.(U >> 8).(U & 255).
    static QString multicastGroup(int universe);
};
