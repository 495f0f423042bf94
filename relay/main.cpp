#include "platform/stopsignals.h"
#include "relay/streamrelay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

namespace {

constexpr qint32 kDefaultPort = 23231;
// A refused command line; 1 is left for failures of the program itself.
constexpr int kUsageStatus = 2;

struct Server
{
    QString host;
    qint32 port = kDefaultPort;
};

std::optional<qint32> wholeNumber(const QString &text, qint32 lowest, qint32 highest)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < lowest || value > highest)
        return std::nullopt;
    return qint32(value);
}

// HOST, HOST:PORT, or [IPv6]:PORT.
std::optional<Server> parseServer(const QString &text)
{
    Server server;
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        server.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return std::nullopt;
        portText = rest.mid(1);
        if (!rest.isEmpty() && portText.isEmpty())
            return std::nullopt;
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        server.host = text.left(colon);
        portText = text.mid(colon + 1);
        if (portText.isEmpty())
            return std::nullopt;
    } else {
        // No colon, or a bare IPv6 address.
        server.host = text;
    }
    if (server.host.isEmpty())
        return std::nullopt;
    if (!portText.isEmpty()) {
        const std::optional<qint32> port = wholeNumber(portText, 1, 65535);
        if (!port)
            return std::nullopt;
        server.port = *port;
    }
    return server;
}

// "8n1" in the usual order (data bits, parity, stop bits) to the device's "n,8,1".
std::optional<QString> parseFraming(const QString &text)
{
    static const QRegularExpression framing(
        QStringLiteral("^([0-9])([a-z])([0-9])$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = framing.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(2).toLower() + u',' + match.captured(1) + u',' + match.captured(3);
}

int refuse(const QString &reason)
{
    std::fprintf(stderr, "vexilo-relay: %s (see --help)\n", qPrintable(reason));
    return kUsageStatus;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexilo-relay"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXILO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Subscribes to an MCUF stream server over UDP and writes every datagram from it whole to a "
        "serial line, without a display. The first heartbeat goes out at once, then one a "
        "second; the line is reopened every second while it is missing. SIGINT, SIGTERM or "
        "SIGHUP sends the goodbye and stops."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption serverOption(QStringLiteral("server"),
        QStringLiteral("Stream server and UDP port (default port 23231), also the local port."),
        QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption serialOption(QStringLiteral("serial"),
        QStringLiteral("Serial device: a path, or a port number n as the window takes it (comN "
                       "beside the executable, otherwise /dev/ttyS<n-1>)."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption speedOption(QStringLiteral("speed"),
        QStringLiteral("Line speed in baud, 50 to 4000000."), QStringLiteral("N"),
        QStringLiteral("57600"));
    const QCommandLineOption framingOption(QStringLiteral("framing"),
        QStringLiteral("Data bits (7, 8), parity (n, e, o, m, s), stop bits (1, 2)."),
        QStringLiteral("8n1"), QStringLiteral("8n1"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
        QStringLiteral("Also log every heartbeat and every datagram dropped at the line."));
    parser.addOptions({serverOption, serialOption, speedOption, framingOption, verboseOption});

    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument '%1'")
                          .arg(parser.positionalArguments().constFirst()));
    if (!parser.isSet(serverOption))
        return refuse(QStringLiteral("--server HOST[:PORT] is required"));
    if (!parser.isSet(serialOption))
        return refuse(QStringLiteral("--serial DEVICE is required"));

    const std::optional<Server> server = parseServer(parser.value(serverOption));
    if (!server)
        return refuse(QStringLiteral("bad --server '%1': want HOST or HOST:PORT, port 1 to 65535")
                          .arg(parser.value(serverOption)));
    const std::optional<QString> framing = parseFraming(parser.value(framingOption));
    if (!framing)
        return refuse(QStringLiteral("bad --framing '%1': want data bits, parity, stop bits, "
                                     "as in 8n1")
                          .arg(parser.value(framingOption)));
    const QString settings = parser.value(speedOption) + u',' + *framing;

    StreamRelay relay;
    relay.setServer(server->host, server->port);
    const QString serial = parser.value(serialOption);
    const bool isPath = serial.contains(u'/');
    const std::optional<qint32> number = isPath ? std::nullopt : wholeNumber(serial, 1, 255);
    if (!isPath && !number)
        return refuse(
            QStringLiteral("bad --serial '%1': want a device path or a port number 1 to 255")
                .arg(serial));
    if (!relay.setLine(isPath ? serial : QString(), qint16(number.value_or(0)), settings))
        return refuse(QStringLiteral("bad --speed '%1' or --framing '%2': speed 50 to 4000000, "
                                     "data bits 7 or 8, parity n e o m s, stop bits 1 or 2")
                          .arg(parser.value(speedOption), parser.value(framingOption)));

    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("vexilo.relay.debug=true"));

    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &relay, &StreamRelay::stop);
    QObject::connect(&relay, &StreamRelay::stopped, &app, [] { QCoreApplication::exit(0); });
    relay.start();
    return app.exec();
}
