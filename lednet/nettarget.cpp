/*
 * Turns an output URL into protocol, host, port and first universe. parse() finds the scheme in a
 * table that also holds its default port and universe range, checks the URL's shape against it,
 * and then has readUniverse() interpret the path. The first check that fails decides the message,
 * which parse() wraps with the text as given.
 */
#include "lednet/nettarget.h"

#include "lednet/artnetpackets.h"
#include "lednet/ddppackets.h"
#include "lednet/e131packets.h"

#include <QUrl>

#include <algorithm>

namespace {

struct Scheme
{
    QStringView name;
    NetTarget::Protocol protocol;
    quint16 port;
    // The universe when none is given, and the range one may be given in; none for DDP.
    int defaultUniverse;
    int firstUniverse;
    int lastUniverse;
};

// The range 0 to -1 of ddp is empty on purpose: last below first is how readUniverse() knows that
// the scheme takes no universe, and the negative last drops "[/UNIVERSE]" from the usage message.
constexpr Scheme kSchemes[] = {
    {u"ddp", NetTarget::Protocol::Ddp, DdpPackets::kDefaultPort, 0, 0, -1},
    {u"artnet", NetTarget::Protocol::ArtNet, ArtNetPackets::kDefaultPort, 0, 0,
        ArtNetPackets::kLastUniverse},
    {u"e131", NetTarget::Protocol::E131, E131Packets::kDefaultPort, E131Packets::kFirstUniverse,
        E131Packets::kFirstUniverse, E131Packets::kLastUniverse},
};

const Scheme *findScheme(const QString &name)
{
    for (const Scheme &scheme : kSchemes) {
        if (scheme.name == name)
            return &scheme;
    }
    return nullptr;
}

bool isDigits(QStringView text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The universe after the slash, or why it is refused.
std::optional<int> readUniverse(const Scheme &scheme, QStringView path, QString *refusal)
{
    // A lone slash counts as no universe, so it is accepted for ddp too.
    if (path.isEmpty() || path == u"/")
        return scheme.defaultUniverse;
    if (scheme.lastUniverse < scheme.firstUniverse) {
        *refusal = QStringLiteral("%1 takes no universe").arg(scheme.name);
        return std::nullopt;
    }
    // Drops the leading slash. Another one stays in the text and fails the digit test: "/1/2"
    // leaves "1/2", which becomes -1 and lies below each scheme's range.
    const QStringView digits = path.sliced(1);
    // Six digits at most, so that a long number is refused rather than wrapped.
    const int universe = isDigits(digits) && digits.size() <= 6 ? digits.toInt() : -1;
    if (universe < scheme.firstUniverse || universe > scheme.lastUniverse) {
        *refusal = QStringLiteral("universe '%1' out of range: want %2 to %3")
                       .arg(digits)
                       .arg(scheme.firstUniverse)
                       .arg(scheme.lastUniverse);
        return std::nullopt;
    }
    return universe;
}

} // namespace

bool NetTarget::isUrl(QStringView text)
{
    return text.contains(u"://");
}

std::optional<NetTarget> NetTarget::parse(QStringView text, QString *refusal)
{
    // Both texts are placed in one pass, so percent escapes in the URL are not mistaken for places
    // to fill.
    const auto refuse = [&](const QString &why) {
        *refusal = QStringLiteral("bad output '%1': %2").arg(text, why);
        return std::nullopt;
    };
    const QUrl url(text.toString(), QUrl::StrictMode);
    const Scheme *scheme = findScheme(url.scheme());
    if (!scheme)
        return refuse(QStringLiteral("unknown scheme '%1', want ddp, artnet or e131")
                          .arg(text.left(text.indexOf(u"://"))));
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return refuse(
            QStringLiteral("want %1://HOST[:PORT]%2")
                .arg(scheme->name,
                    scheme->lastUniverse < 0 ? QString() : QStringLiteral("[/UNIVERSE]")));
    // port() is -1 when the URL names none, so this catches a written 0 alone; a missing port gets
    // the scheme's default below.
    if (url.port() == 0)
        return refuse(QStringLiteral("port 0: want 1 to 65535"));
    QString why;
    const std::optional<int> universe = readUniverse(*scheme, url.path(), &why);
    if (!universe)
        return refuse(why);
    NetTarget target;
    target.url = text.toString();
    target.protocol = scheme->protocol;
    // Leaving host empty is what isMulticast() tests. Under the other schemes "multicast" is an
    // ordinary host name.
    if (!(scheme->protocol == Protocol::E131 && url.host() == u"multicast"))
        target.host = url.host();
    target.port = quint16(url.port(scheme->port));
    target.universe = *universe;
    return target;
}

QString NetTarget::multicastGroup(int universe)
{
    return QStringLiteral("239.255.%1.%2").arg(universe >> 8).arg(universe & 255);
}
