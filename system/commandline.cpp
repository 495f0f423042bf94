#include "system/commandline.h"

namespace CommandLine {

std::optional<qint32> wholeNumber(QStringView text, qint32 lowest, qint32 highest)
{
    // Ten digits hold every 32-bit value; more cannot be in range.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < lowest || value > highest)
        return std::nullopt;
    return qint32(value);
}

std::optional<HostPort> hostPort(QStringView text, quint16 lowestPort)
{
    HostPort result;
    QStringView portText;
    bool portGiven = false;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        result.host = text.mid(1, close - 1).toString();
        const QStringView rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return std::nullopt;
        portGiven = !rest.isEmpty();
        portText = rest.mid(portGiven ? 1 : 0);
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        result.host = text.left(colon).toString();
        portText = text.mid(colon + 1);
        portGiven = true;
    } else {
        result.host = text.toString();
    }
    if (result.host.isEmpty())
        return std::nullopt;
    if (portGiven) {
        const std::optional<qint32> port = wholeNumber(portText, lowestPort, 65535);
        if (!port)
            return std::nullopt;
        result.port = quint16(*port);
    }
    return result;
}

} // namespace CommandLine
