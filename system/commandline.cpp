#include "system/commandline.h"

#include "system/logtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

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

std::optional<qint32> portNumber(QStringView text, qint32 highest)
{
    const bool device = text.startsWith(u"\\\\.\\");
    if (device)
        text = text.mid(4);
    const bool named = text.startsWith(u"com", Qt::CaseInsensitive);
    if (named)
        text = text.mid(3);
    if (device && !named)
        return std::nullopt;
    return wholeNumber(text, 1, highest);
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

QString parseRefusal(const QCommandLineParser &parser)
{
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("unknown option %1")
            .arg(LogText::quoted(parser.unknownOptionNames().constFirst()));
    QString text = parser.errorText();
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

bool answerHelpOrVersion(const QCommandLineParser &parser)
{
    QString text;
    // --help-all too: Qt keeps the text of its own options to itself.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        text = parser.helpText();
    else if (parser.isSet(QStringLiteral("version")))
        text = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion()
            + u'\n';
    else
        return false;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return true;
}

} // namespace CommandLine
