#include "platform/commandline.h"
#include "platform/settingslines.h"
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

// The window's settings file: the lines of the values the relay shares with it.
constexpr int kServerLine = 1;
constexpr int kPortLine = 2;
constexpr int kSerialLine = 8;
constexpr int kSpeedLine = 9;

// A value, and where it came from for a message: the option, or the line of the settings file.
struct Given
{
    QString text;
    QString origin;

    bool isSet() const { return !origin.isEmpty(); }
};

// The option's value when it is given, else the file's line when it holds one.
Given pick(const QCommandLineParser &parser, const QCommandLineOption *option,
    const QStringList &lines, int line, const QString &file)
{
    if (option && parser.isSet(*option))
        return {parser.value(*option), u"--" + option->names().constFirst()};
    if (line <= lines.size() && !lines[line - 1].isEmpty())
        return {lines[line - 1], QStringLiteral("line %1 of %2").arg(line).arg(file)};
    return {};
}

int refuse(const QString &reason)
{
    std::fprintf(stderr, "vexilo-relay: %s (see --help)\n", qPrintable(reason));
    return kUsageStatus;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own poll loop hands a readable socket to its handler in fewer steps than the GLib
    // loop, which keeps the way from a datagram's arrival to its write() short; nothing here
    // needs GLib.
    qputenv("QT_NO_GLIB", "1");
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
        QStringLiteral("Serial device: a path, or a port number n as the window of this copy "
                       "takes it (comN in its settings folder: beside the executable, or "
                       "$XDG_CONFIG_HOME/vexilo for an installed copy; otherwise /dev/ttyS<n-1>)."),
        QStringLiteral("DEVICE"));
    const QCommandLineOption speedOption(QStringLiteral("speed"),
        QStringLiteral("Line speed in baud, 50 to 4000000 (default 57600)."), QStringLiteral("N"));
    const QCommandLineOption framingOption(QStringLiteral("framing"),
        QStringLiteral("Data bits (7, 8), parity (n, e, o, m, s), stop bits (1, 2)."),
        QStringLiteral("8n1"), QStringLiteral("8n1"));
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("The window's settings.ini: server (line 1), port (line 2), serial port "
                       "number (line 8) and speed (line 9). Options given beside it win."),
        QStringLiteral("FILE"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
        QStringLiteral("Also log every heartbeat and every datagram dropped at the line."));
    parser.addOptions(
        {serverOption, serialOption, speedOption, framingOption, configOption, verboseOption});

    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument '%1'")
                          .arg(parser.positionalArguments().constFirst()));

    QStringList lines;
    const QString config = parser.value(configOption);
    if (parser.isSet(configOption)) {
        const std::optional<QStringList> read = SettingsLines::read(config);
        if (!read)
            return refuse(QStringLiteral("cannot read --config '%1': want a readable regular file")
                              .arg(config));
        lines = *read;
    }

    const Given serverText = pick(parser, &serverOption, lines, kServerLine, config);
    if (!serverText.isSet())
        return refuse(config.isEmpty()
                ? QStringLiteral("--server HOST[:PORT] is required")
                : QStringLiteral("--server HOST[:PORT] or line 1 of %1 is required").arg(config));
    std::optional<CommandLine::HostPort> server = CommandLine::hostPort(serverText.text);
    if (!server)
        return refuse(QStringLiteral("bad server '%1' (%2): want HOST or HOST:PORT, port 1 to "
                                     "65535")
                          .arg(serverText.text, serverText.origin));
    // The file's port serves a server given without one.
    const Given portText = pick(parser, nullptr, lines, kPortLine, config);
    if (!server->port && portText.isSet()) {
        const std::optional<qint32> port = CommandLine::wholeNumber(portText.text, 1, 65535);
        if (!port)
            return refuse(QStringLiteral("bad port '%1' (%2): want 1 to 65535")
                              .arg(portText.text, portText.origin));
        server->port = quint16(*port);
    }

    const std::optional<QString> framing = parseFraming(parser.value(framingOption));
    if (!framing)
        return refuse(QStringLiteral("bad --framing '%1': want data bits, parity, stop bits, "
                                     "as in 8n1")
                          .arg(parser.value(framingOption)));
    Given speed = pick(parser, &speedOption, lines, kSpeedLine, config);
    if (!speed.isSet())
        speed.text = QStringLiteral("57600");
    const QString settings = speed.text + u',' + *framing;

    StreamRelay relay;
    relay.setServer(server->host, server->port.value_or(kDefaultPort));
    const Given serial = pick(parser, &serialOption, lines, kSerialLine, config);
    if (!serial.isSet())
        return refuse(config.isEmpty()
                ? QStringLiteral("--serial DEVICE is required")
                : QStringLiteral("--serial DEVICE or line 8 of %1 is required").arg(config));
    const bool isPath = serial.text.contains(u'/');
    const std::optional<qint32> number
        = isPath ? std::nullopt : CommandLine::wholeNumber(serial.text, 1, 255);
    if (!isPath && !number)
        return refuse(QStringLiteral("bad serial '%1' (%2): want a device path or a port number "
                                     "1 to 255")
                          .arg(serial.text, serial.origin));
    if (!relay.setLine(isPath ? serial.text : QString(), qint16(number.value_or(0)), settings))
        return refuse(QStringLiteral("bad speed '%1' (%2) or --framing '%3': speed 50 to "
                                     "4000000, data bits 7 or 8, parity n e o m s, stop bits 1 "
                                     "or 2")
                          .arg(speed.text, speed.isSet() ? speed.origin : QStringLiteral("default"),
                              parser.value(framingOption)));

    if (parser.isSet(verboseOption))
        QLoggingCategory::setFilterRules(QStringLiteral("vexilo.relay.debug=true"));

    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &relay, &StreamRelay::stop);
    QObject::connect(&relay, &StreamRelay::stopped, &app, [] { QCoreApplication::exit(0); });
    relay.start();
    return app.exec();
}
