#include "movie/movierecorder.h"
#include "outputs/networkoutput.h"
#include "outputs/outputoptions.h"
#include "outputs/serialoutput.h"
#include "relay/statusoption.h"
#include "relay/streamrelay.h"
#include "system/commandline.h"
#include "system/fileaccess.h"
#include "system/journalstream.h"
#include "system/logtext.h"
#include "system/servicenotifier.h"
#include "system/settingslines.h"
#include "system/standarderrorlog.h"
#include "system/stopsignals.h"
#include "system/systemtext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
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
constexpr int kServerLine = SettingsLines::lineNumber(SettingsLines::Line::Server);
constexpr int kPortLine = SettingsLines::lineNumber(SettingsLines::Line::Port);
constexpr int kSerialLine = SettingsLines::lineNumber(SettingsLines::Line::SerialPort);
constexpr int kSpeedLine = SettingsLines::lineNumber(SettingsLines::Line::Speed);

// A value, and where it came from for a message: the option, or the line of the settings file;
// shown is the value quoted for a message, from the file's own bytes where it came from there.
struct Given
{
    QString text;
    QString origin;
    QString shown;

    bool isSet() const { return !origin.isEmpty(); }
};

// Where the values come from: the options given, then the window's settings file.
struct Sources
{
    const QCommandLineParser &parser;
    QStringList lines;
    QByteArrayList bytes;
    QString file;

    // The option's value when it is given, else the file's line when it holds one.
    Given pick(const QCommandLineOption *option, int line) const
    {
        if (option && parser.isSet(*option))
            return {parser.value(*option), u"--" + option->names().constFirst(),
                LogText::quoted(parser.value(*option))};
        if (line <= lines.size() && !lines[line - 1].isEmpty())
            return {lines[line - 1],
                QStringLiteral("line %1 of %2").arg(line).arg(LogText::quoted(file)),
                LogText::quoted(QByteArrayView(bytes[line - 1]))};
        return {};
    }
};

int refuse(const QString &reason)
{
    // A refused configuration stops the service: a failure, for the journal too.
    std::fprintf(stderr, "%svexilo-relay: %s (see --help)\n",
        JournalStream::linePrefix(QtWarningMsg).constData(), qPrintable(reason));
    return kUsageStatus;
}

// --latch on|off.
std::optional<bool> parseLatch(const QString &text)
{
    if (text == u"on")
        return true;
    if (text == u"off")
        return false;
    return std::nullopt;
}

// The service manager hears when the relay is ready, what it is doing, and that it stops.
void reportTo(ServiceNotifier &notifier, StreamRelay &relay)
{
    QObject::connect(&relay, &StreamRelay::ready, &notifier,
        [&notifier, &relay] { notifier.notifyReady(relay.status()); });
    if (notifier.isActive())
        QObject::connect(
            &relay, &StreamRelay::statusChanged, &notifier, &ServiceNotifier::setStatus);
    QObject::connect(&relay, &StreamRelay::stopped, &notifier, &ServiceNotifier::notifyStopping);
}

// What each output does, as --help lists it; inside an --output by the same names.
struct OutputOptionSet
{
    QCommandLineOption format{QStringLiteral("format"),
        QStringLiteral("raw (default): each datagram as it came. adalight, tpm2, glediator: the "
                       "region's pixels as 8-bit RGB in that LED controller's framing."),
        QStringLiteral("FORMAT")};
    QCommandLineOption order{QStringLiteral("order"),
        QStringLiteral("The order of each LED's three bytes: rgb (default), rbg, grb, gbr, brg, "
                       "bgr."),
        QStringLiteral("ORDER")};
    QCommandLineOption region{QStringLiteral("region"),
        QStringLiteral("The part of the frame the panel shows (default: the whole frame); W·H is "
                       "its number of LEDs, and pixels outside the frame are black."),
        QStringLiteral("X,Y,W,H")};
    QCommandLineOption rotate{QStringLiteral("rotate"),
        QStringLiteral("Turn the region clockwise by so many degrees (default 0)."),
        QStringLiteral("0|90|180|270")};
    QCommandLineOption flip{QStringLiteral("flip"),
        QStringLiteral("Then mirror it left to right (x) or top to bottom (y); LEDs run row by row "
                       "from the top-left of the result."),
        QStringLiteral("none|x|y")};
    QCommandLineOption serpentine{QStringLiteral("serpentine"),
        QStringLiteral("Every second LED row (the second, fourth, ...) runs right to left.")};
    QCommandLineOption brightness{QStringLiteral("brightness"),
        QStringLiteral("Every LED byte scaled to P percent, 1 to 100 (default 100)."),
        QStringLiteral("P")};
    QCommandLineOption idle{QStringLiteral("idle"),
        QStringLiteral("When the stream stops: hold the last picture (default), write one black "
                       "frame (blank), or fade to black over one second (fade); blank and fade "
                       "also leave the panel black on a stop."),
        QStringLiteral("hold|blank|fade")};
    QCommandLineOption idleAfter{QStringLiteral("idle-after"),
        QStringLiteral("Seconds without a frame that count as stopped, 0.1 to 3600 (default 5)."),
        QStringLiteral("SECONDS")};
    QCommandLineOption repeat{QStringLiteral("repeat"),
        QStringLiteral("Write the last frame (or black) again when the line has been idle so "
                       "long, for boards that go dark on a silent line (default 0: never)."),
        QStringLiteral("SECONDS")};
    QCommandLineOption openDelay{QStringLiteral("open-delay"),
        QStringLiteral("Wait so long after the line opens before the first write, for boards that "
                       "reset when the port opens, 0 to 10000 (default 0)."),
        QStringLiteral("MS")};
    QCommandLineOption dtr{QStringLiteral("dtr"),
        QStringLiteral("Raise or lower DTR after opening (default: as the driver leaves it)."),
        QStringLiteral("on|off")};
    QCommandLineOption rts{QStringLiteral("rts"),
        QStringLiteral("Raise or lower RTS after opening (default: as the driver leaves it)."),
        QStringLiteral("on|off")};
    QCommandLineOption output{QStringLiteral("output"),
        QStringLiteral("One output, instead of --serial; repeat it for several panels. Names: "
                       "speed, framing, format, order, region, rotate, flip, serpentine, "
                       "brightness, idle, idle-after, repeat, open-delay, dtr, rts; the options "
                       "given outside any --output are the defaults of every one. Example: "
                       "--output /dev/ttyUSB1,region=48,0,48,24,order=grb. A network panel "
                       "instead of DEVICE: ddp://HOST[:PORT] (port 4048), "
                       "artnet://HOST[:PORT][/UNIVERSE] (6454, universe 0), "
                       "e131://HOST[:PORT][/UNIVERSE] (5568, universe 1) or "
                       "e131://multicast/UNIVERSE; it takes order, region, rotate, flip, "
                       "serpentine, brightness, idle, idle-after and repeat, and fps (1 to 1000, "
                       "default 60), channels (per universe, default 510: no LED split; 512 packs "
                       "them), source (E1.31's name, default \"Vexilo relay\") and priority (0 to "
                       "200, default 100)."),
        QStringLiteral("DEVICE|URL[,name=value...]")};

    QList<QCommandLineOption> all() const
    {
        return {format, order, region, rotate, flip, serpentine, brightness, idle, idleAfter,
            repeat, openDelay, dtr, rts, output};
    }
};

// The relay's options, as --help lists them.
struct Options
{
    QCommandLineOption server{QStringLiteral("server"),
        QStringLiteral("Stream server and UDP port (default port 23231), also the local port."),
        QStringLiteral("HOST[:PORT]")};
    QCommandLineOption serial{QStringLiteral("serial"),
        QStringLiteral("Serial device: a path, or a port number n (5, COM5, com5 or \\\\.\\COM5) "
                       "as the window of this copy takes it (comN in its settings folder: beside "
                       "the executable, or %1; otherwise %2).")
            .arg(SystemText::settingsHome(), SystemText::builtInPortName()),
        QStringLiteral("DEVICE")};
    QCommandLineOption speed{QStringLiteral("speed"),
        QStringLiteral("Line speed in baud, 50 to 4000000 (default 57600)."), QStringLiteral("N")};
    QCommandLineOption framing{QStringLiteral("framing"),
        QStringLiteral("Data bits (7, 8), parity (n, e, o, m, s), stop bits (1, 2)."),
        QStringLiteral("8n1"), QStringLiteral("8n1")};
    QCommandLineOption config{QStringLiteral("config"),
        QStringLiteral("The window's settings.ini: server (line 1), port (line 2), serial port "
                       "number (line 8) and speed (line 9). Options given beside it win."),
        QStringLiteral("FILE")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
        QStringLiteral("Also log every heartbeat and every datagram dropped at the line.")};
    QCommandLineOption latch{QStringLiteral("latch"),
        QStringLiteral("on (default): the server's first frame from its port at another address "
                       "makes that address the server's too; off: only the address given."),
        QStringLiteral("on|off"), QStringLiteral("on")};
    QCommandLineOption bind{QStringLiteral("bind"),
        QStringLiteral("Bind the local port on this address only (default: every address), so "
                       "a stream server on this machine can bind the same port elsewhere."),
        QStringLiteral("ADDRESS")};
    QCommandLineOption record{QStringLiteral("record"),
        QStringLiteral("Also record every frame taken into an XML movie (.bml), written as it "
                       "goes; a frame of another size continues in FILE-2.bml. --serial is then "
                       "optional."),
        QStringLiteral("FILE")};
    OutputOptionSet outputs;
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QStringLiteral(
        "Subscribes to an MCUF stream server over UDP and writes every datagram from it whole "
        "to a serial line, without a display. The first heartbeat goes out at once, then one "
        "a second; the line is reopened every second while it is missing. %1 sends the "
        "goodbye and stops. --format writes the frames as an LED controller takes them instead, "
        "and --output drives several panels from one stream.")
                                         .arg(SystemText::stopRequests()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.server, options.serial, options.speed, options.framing,
        options.config, options.verbose, options.latch, options.bind, options.record});
    parser.addOptions(options.outputs.all());
}

// What the command line asks the relay to do.
struct Request
{
    CommandLine::HostPort server;
    bool latch = true;
    QHostAddress bind;
    // The device's path, or else its port number.
    QString linePath;
    qint16 portNumber = 0;
    Given speed;
    // The framing as given, and the line's settings in the device's form.
    QString framing;
    QString settings;
    bool verbose = false;
    // Empty when nothing is recorded; then the line is required.
    QString recordPath;
    bool withoutLine = false;
    // Every output; without --output the one of --serial and the options beside it.
    QList<OutputSettings> outputs;
    bool outputsGiven = false;
};

// Each reader below says why the command line is refused, or nothing when it takes its part.

QString readServer(const Sources &sources, const Options &options, Request &request)
{
    const Given serverText = sources.pick(&options.server, kServerLine);
    if (!serverText.isSet())
        return sources.file.isEmpty()
            ? QStringLiteral("--server HOST[:PORT] is required")
            : QStringLiteral("--server HOST[:PORT] or line 1 of %1 is required")
                  .arg(LogText::quoted(sources.file));
    std::optional<CommandLine::HostPort> server = CommandLine::hostPort(serverText.text);
    if (!server)
        return QStringLiteral("bad server %1 (%2): want HOST or HOST:PORT, port 1 to 65535")
            .arg(serverText.shown, serverText.origin);
    // The file's port serves a server given without one.
    const Given portText = sources.pick(nullptr, kPortLine);
    if (!server->port && portText.isSet()) {
        const std::optional<qint32> port = CommandLine::wholeNumber(portText.text, 1, 65535);
        if (!port)
            return QStringLiteral("bad port %1 (%2): want 1 to 65535")
                .arg(portText.shown, portText.origin);
        server->port = quint16(*port);
    }
    request.server = *server;
    return {};
}

QString readLineSettings(const Sources &sources, const Options &options, Request &request)
{
    request.framing = sources.parser.value(options.framing);
    const std::optional<QString> framing = parseFraming(request.framing);
    if (!framing)
        return QStringLiteral("bad --framing %1: want data bits, parity, stop bits, as in 8n1")
            .arg(LogText::quoted(request.framing));
    request.speed = sources.pick(&options.speed, kSpeedLine);
    if (!request.speed.isSet())
        request.speed.text = QStringLiteral("57600");
    request.settings = request.speed.text + u',' + *framing;
    return {};
}

QString readEndpoint(const Sources &sources, const Options &options, Request &request)
{
    const std::optional<bool> latch = parseLatch(sources.parser.value(options.latch));
    if (!latch)
        return QStringLiteral("bad --latch %1: want on or off")
            .arg(LogText::quoted(sources.parser.value(options.latch)));
    request.latch = *latch;
    // Empty means every address, so a unit can pass an unset variable.
    const QString bind = sources.parser.value(options.bind);
    request.bind = QHostAddress(bind);
    if (!bind.isEmpty() && request.bind.isNull())
        return QStringLiteral("bad --bind %1: want an IPv4 or IPv6 address of this machine")
            .arg(LogText::quoted(bind));
    return {};
}

QString readSerial(const Sources &sources, const Options &options, Request &request)
{
    const Given serial = sources.pick(&options.serial, kSerialLine);
    request.recordPath = sources.parser.value(options.record);
    if (sources.parser.isSet(options.record) && request.recordPath.isEmpty())
        return QStringLiteral("--record needs a file name");
    if (sources.parser.isSet(options.outputs.output)) {
        // An empty --serial is the unit's variable left empty for its outputs.
        if (sources.parser.isSet(options.serial) && !sources.parser.value(options.serial).isEmpty())
            return QStringLiteral("--serial and --output: want --output for each line, or "
                                  "--serial for the one");
        return {};
    }
    // Recording alone needs no line.
    request.withoutLine = !serial.isSet() && !request.recordPath.isEmpty();
    if (request.withoutLine)
        return {};
    if (!serial.isSet())
        return sources.file.isEmpty()
            ? QStringLiteral("--serial DEVICE is required")
            : QStringLiteral("--serial DEVICE or line 8 of %1 is required")
                  .arg(LogText::quoted(sources.file));
    if (serial.text.contains(u'/')) {
        request.linePath = serial.text;
        return {};
    }
    // COM5 or com5 is port 5 everywhere, so a settings file or a command line from Windows works.
    const std::optional<qint32> number = CommandLine::portNumber(serial.text, 255);
    if (!number)
        return QStringLiteral("bad serial %1 (%2): want a device path or a port number 1 to 255 "
                              "(5, COM5)")
            .arg(serial.shown, serial.origin);
    request.portNumber = qint16(*number);
    return {};
}

// The options outside any --output: the defaults of every output.
QString readOutputDefaults(const Sources &sources, const Options &options, OutputSettings &base)
{
    for (const QCommandLineOption &option : options.outputs.all()) {
        const QString name = option.names().constFirst();
        if (name == u"output" || !sources.parser.isSet(option))
            continue;
        const QString value
            = OutputOptions::isSwitch(name) ? QString() : sources.parser.value(option);
        if (const QString refusal = OutputOptions::set(base, name, value, u"--" + name);
            !refusal.isEmpty())
            return refusal;
    }
    return {};
}

QString readOutputs(const Sources &sources, const Options &options, Request &request)
{
    OutputSettings base;
    base.speed = request.speed.text;
    base.framing = request.framing;
    if (const QString refusal = readOutputDefaults(sources, options, base); !refusal.isEmpty())
        return refusal;
    request.outputsGiven = sources.parser.isSet(options.outputs.output);
    // Recording alone: no line, so nothing to check for one.
    if (request.withoutLine)
        return {};
    if (!request.outputsGiven) {
        request.outputs = {base};
        return OutputOptions::check(
            base, QStringLiteral("--format %1").arg(LedOptions::formatName(base.leds.format)));
    }
    // A speed that each --output may change is judged as every output's.
    if (const QString refusal
        = OutputOptions::set(base, QStringLiteral("speed"), base.speed, QStringLiteral("--speed"));
        !refusal.isEmpty())
        return refusal;
    for (const QString &described : sources.parser.values(options.outputs.output)) {
        OutputSettings output = base;
        if (const QString refusal = OutputOptions::parseOutput(described, output);
            !refusal.isEmpty())
            return refusal;
        if (const QString refusal
            = OutputOptions::check(output, QStringLiteral("--output '%1'").arg(described));
            !refusal.isEmpty())
            return refusal;
        request.outputs.append(output);
    }
    return OutputOptions::checkDevices(request.outputs);
}

// Parses the arguments and answers --help and --version (which end the program); why they are
// refused, or nothing.
QString parseArguments(QCommandLineParser &parser)
{
    if (!parser.parse(QCoreApplication::arguments()))
        return CommandLine::parseRefusal(parser);
    if (CommandLine::answerHelpOrVersion(parser))
        std::exit(0);
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument %1")
            .arg(LogText::quoted(parser.positionalArguments().constFirst()));
    return {};
}

// The options read with the settings file they name, in the order their messages are given.
QString readCommandLine(QCommandLineParser &parser, const Options &options, Request &request)
{
    if (const QString refusal = parseArguments(parser); !refusal.isEmpty())
        return refusal;
    Sources sources{parser, {}, {}, parser.value(options.config)};
    if (parser.isSet(options.config)) {
        const std::optional<QByteArrayList> read = SettingsLines::readBytes(sources.file);
        if (!read)
            return QStringLiteral("cannot read --config %1: want a readable regular file")
                .arg(LogText::quoted(sources.file));
        sources.bytes = *read;
        sources.lines = SettingsLines::decode(*read);
    }
    request.verbose = parser.isSet(options.verbose);
    for (const auto read : {readServer, readLineSettings, readEndpoint, readSerial, readOutputs}) {
        if (const QString refusal = read(sources, options, request); !refusal.isEmpty())
            return refusal;
    }
    return {};
}

// A network panel for a URL, else a panel on a serial line.
std::unique_ptr<Output> makeOutput(const OutputSettings &settings)
{
    if (settings.isNetwork())
        return std::make_unique<NetworkOutput>(settings);
    return std::make_unique<SerialOutput>(settings);
}

// Hands the request to the relay; the relay itself judges the line's speed and framing.
QString setUp(StreamRelay &relay, const Request &request)
{
    if (request.withoutLine) {
        relay.setServer(request.server.host, request.server.port.value_or(kDefaultPort));
        relay.setLatching(request.latch);
        relay.setBindAddress(request.bind);
        relay.setWithoutLine();
        return {};
    }
    relay.setServer(request.server.host, request.server.port.value_or(kDefaultPort));
    relay.setLatching(request.latch);
    relay.setBindAddress(request.bind);
    if (request.outputsGiven) {
        for (const OutputSettings &settings : request.outputs)
            relay.addOutput(makeOutput(settings));
        return {};
    }
    auto output = std::make_unique<SerialOutput>(request.outputs.constFirst());
    // The speed alone first, with a framing every line takes, so the message blames the right one.
    if (!output->setLine(request.linePath, request.portNumber, request.speed.text + u",n,8,1"))
        return QStringLiteral("bad speed %1 (%2): want 50 to 4000000")
            .arg(request.speed.isSet() ? request.speed.shown : LogText::quoted(request.speed.text),
                request.speed.isSet() ? request.speed.origin : QStringLiteral("default"));
    if (!output->setLine(request.linePath, request.portNumber, request.settings))
        return QStringLiteral(
            "bad --framing %1: want data bits 7 or 8, parity n e o m s, stop bits 1 or 2")
            .arg(LogText::quoted(request.framing));
    relay.addOutput(std::move(output));
    return {};
}

// The recording beside the line: started before the stream, stopped with the relay. A write that
// fails stops it with one warning, and the relay goes on.
QString startRecording(StreamRelay &relay, MovieRecorder &recorder, const QString &path)
{
    FileAccess::failOversizedWrites();
    QString error;
    if (!recorder.start(path, &error))
        return QStringLiteral("cannot record to %1").arg(error);
    qCInfo(relayLog).noquote() << "recording to" << LogText::quoted(path);
    QObject::connect(&relay, &StreamRelay::datagramTaken, &recorder,
        [&recorder](const QByteArray &datagram) { recorder.record(datagram); });
    QObject::connect(&recorder, &MovieRecorder::logged, &relay,
        [](const QString &line) { qCInfo(relayLog).noquote() << line; });
    QObject::connect(&recorder, &MovieRecorder::failed, &relay,
        [](const QString &line) { qCWarning(relayLog).noquote() << line; });
    QObject::connect(&relay, &StreamRelay::stopped, &recorder, [&recorder] { recorder.stop(); });
    return {};
}

// Relays until a stop signal has sent the goodbye.
int run(StreamRelay &relay, bool verbose, StatusOption &status)
{
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("vexilo.relay.debug=true"));
    // An endpoint asked for and not there is a failure of its own, not a refused command line.
    if (const QString failure = status.start(relay); !failure.isEmpty()) {
        qCCritical(relayLog).noquote() << failure;
        return 1;
    }
    ServiceNotifier notifier;
    reportTo(notifier, relay);
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &relay, &StreamRelay::stop);
    QObject::connect(&relay, &StreamRelay::stopped, QCoreApplication::instance(),
        [] { QCoreApplication::exit(0); });
    relay.start();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own poll loop hands a readable socket to its handler in fewer steps than the GLib
    // loop, which keeps the way from a datagram's arrival to its write() short; nothing here
    // needs GLib.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (!JournalStream::install())
        StandardErrorLog::install();
    QCoreApplication::setApplicationName(QStringLiteral("vexilo-relay"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXILO_VERSION));

    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    StatusOption status;
    parser.addOption(status.option());
    Request request;
    if (const QString refusal = readCommandLine(parser, options, request); !refusal.isEmpty())
        return refuse(refusal);
    if (const QString refusal = status.read(parser); !refusal.isEmpty())
        return refuse(refusal);
    StreamRelay relay;
    if (const QString refusal = setUp(relay, request); !refusal.isEmpty())
        return refuse(refusal);
    MovieRecorder recorder;
    if (!request.recordPath.isEmpty()) {
        if (const QString refusal = startRecording(relay, recorder, request.recordPath);
            !refusal.isEmpty())
            return refuse(refusal);
    }
    return run(relay, request.verbose, status);
}
