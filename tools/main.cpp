#include "system/commandline.h"
#include "system/logtext.h"
#include "system/stopsignals.h"
#include "system/systemtext.h"
#include "tools/streamserver.h"
#include "tools/testpicture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// A refused command line or an address that cannot be had; 1 is left for failures of the
// program itself.
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

// The server's options, as --help lists them.
struct Options
{
    QCommandLineOption listen{QStringLiteral("listen"),
        QStringLiteral("Address and UDP port to listen on (port 0: any free port)."),
        QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.2:23231")};
    QCommandLineOption fps{QStringLiteral("fps"),
        QStringLiteral("Frames a second to each subscriber, 1 to 1000."), QStringLiteral("N"),
        QStringLiteral("25")};
    QCommandLineOption size{QStringLiteral("size"),
        QStringLiteral("Frame width and height in pixels; one frame must fit a datagram."),
        QStringLiteral("WxH"), QStringLiteral("48x24")};
    QCommandLineOption maxval{QStringLiteral("maxval"),
        QStringLiteral("Largest pixel intensity, 1 to 255."), QStringLiteral("N"),
        QStringLiteral("255")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
        QStringLiteral("Milliseconds without a heartbeat after which a subscriber is dropped."),
        QStringLiteral("MS"), QStringLiteral("30000")};
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QStringLiteral(
        "A small MCUF stream server for trying Vexilo. A heartbeat datagram (42 42 42 42, 4 "
        "bytes or more) subscribes its sender, which then gets an animated test picture; a "
        "goodbye datagram (42 42 42 43) or a silence longer than the timeout ends the "
        "subscription. At most 32 subscribers. %1 stops the server.")
                                         .arg(SystemText::stopRequests()));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.listen, options.fps, options.size, options.maxval, options.timeout});
}

// What the command line asks for.
struct Request
{
    QHostAddress address;
    quint16 port = 0;
    QString listen;
    StreamServerOptions server;
};

// Each reader below says why the command line is refused, or nothing when it takes its part.

// HOST:PORT or [IPv6]:PORT, the host an address or a name (its first IPv4 address); port 0 takes
// any free port. The refusal names the part that is wrong.
QString readListen(const QCommandLineParser &parser, const Options &options, Request &request)
{
    request.listen = parser.value(options.listen);
    const QString &text = request.listen;
    const std::optional<CommandLine::HostPort> given = CommandLine::hostPort(text, 0);
    const qsizetype colon = text.lastIndexOf(u':');
    if (!given && colon > 0 && CommandLine::hostPort(text.left(colon)))
        return QStringLiteral("bad port %1 in --listen: want 0 to 65535")
            .arg(LogText::quoted(text.mid(colon + 1)));
    if (!given || !given->port)
        return QStringLiteral("bad --listen %1: want HOST:PORT, like 127.0.0.2:23231")
            .arg(LogText::quoted(text));
    request.port = *given->port;
    if (request.address.setAddress(given->host))
        return {};
    const QList<QHostAddress> found = QHostInfo::fromName(given->host).addresses();
    const auto ipv4 = std::find_if(found.begin(), found.end(),
        [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
    if (ipv4 == found.end())
        return QStringLiteral("bad host %1 in --listen: no IPv4 address found for it")
            .arg(LogText::quoted(given->host));
    request.address = *ipv4;
    return {};
}

QString readSize(const QCommandLineParser &parser, const Options &options, Request &request)
{
    const QString text = parser.value(options.size);
    const QStringList size = text.split(QLatin1Char('x'));
    std::optional<qint32> width;
    std::optional<qint32> height;
    if (size.size() == 2) {
        width = CommandLine::wholeNumber(size[0], 1, 32767);
        height = CommandLine::wholeNumber(size[1], 1, 32767);
    }
    if (!width || !height || qint64(*width) * *height > TestPicture::kMaxPixels)
        return QStringLiteral("bad --size %1: want WIDTHxHEIGHT, at most %2 pixels in all")
            .arg(LogText::quoted(text))
            .arg(TestPicture::kMaxPixels);
    request.server.width = *width;
    request.server.height = *height;
    return {};
}

QString readFps(const QCommandLineParser &parser, const Options &options, Request &request)
{
    const std::optional<qint32> fps = CommandLine::wholeNumber(parser.value(options.fps), 1, 1000);
    if (!fps)
        return QStringLiteral("bad --fps %1: want a whole number from 1 to 1000")
            .arg(LogText::quoted(parser.value(options.fps)));
    request.server.fps = *fps;
    return {};
}

QString readMaxval(const QCommandLineParser &parser, const Options &options, Request &request)
{
    const std::optional<qint32> maxval
        = CommandLine::wholeNumber(parser.value(options.maxval), 1, 255);
    if (!maxval)
        return QStringLiteral("bad --maxval %1: want a whole number from 1 to 255")
            .arg(LogText::quoted(parser.value(options.maxval)));
    request.server.maxval = *maxval;
    return {};
}

QString readTimeout(const QCommandLineParser &parser, const Options &options, Request &request)
{
    const std::optional<qint32> timeout
        = CommandLine::wholeNumber(parser.value(options.timeout), 1, 86400000);
    if (!timeout)
        return QStringLiteral("bad --timeout %1: want milliseconds from 1 to 86400000")
            .arg(LogText::quoted(parser.value(options.timeout)));
    request.server.timeout = std::chrono::milliseconds(*timeout);
    return {};
}

// The arguments parsed, --help and --version answered (answered is set then), each option read
// in turn; why the command line is refused, or nothing.
QString readCommandLine(
    QCommandLineParser &parser, const Options &options, Request &request, bool *answered)
{
    if (!parser.parse(QCoreApplication::arguments()))
        return CommandLine::parseRefusal(parser);
    *answered = CommandLine::answerHelpOrVersion(parser);
    if (*answered)
        return {};
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument %1")
            .arg(LogText::quoted(parser.positionalArguments().constFirst()));
    for (const auto read : {readListen, readSize, readFps, readMaxval, readTimeout}) {
        if (const QString refusal = read(parser, options, request); !refusal.isEmpty())
            return refusal;
    }
    return {};
}

// One line on standard error with the program's name, as the relay says it; a refused command
// line points to --help.
int say(const QString &reason, int status, bool refused = false)
{
    std::fprintf(
        stderr, "vexilo-demo-server: %s%s\n", qPrintable(reason), refused ? " (see --help)" : "");
    return status;
}

// Serves until a stop request.
int serve(const Request &request)
{
    StopSignals stopSignals;
    if (!stopSignals.isActive())
        return say(QStringLiteral("cannot set up the stop signal"), kFailureStatus);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(),
        &QCoreApplication::quit);

    QTextStream out(stdout);
    StreamServer server(request.server);
    QObject::connect(&server, &StreamServer::logged, QCoreApplication::instance(),
        [&out](const QString &line) { out << line << Qt::endl; });
    QString error;
    if (!server.listen(request.address, request.port, &error))
        return say(
            QStringLiteral("cannot listen on %1: %2").arg(LogText::quoted(request.listen), error),
            kUsageStatus);
    out << "listening on " << server.address().toString() << ':' << server.port() << ", "
        << request.server.width << 'x' << request.server.height << " at " << request.server.fps
        << " fps, maxval " << request.server.maxval << Qt::endl;

    const int status = QCoreApplication::exec();
    out << "stopped" << Qt::endl;
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexilo-demo-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXILO_VERSION));

    QCommandLineParser parser;
    const Options options;
    describe(parser, options);
    Request request;
    bool answered = false;
    if (const QString refusal = readCommandLine(parser, options, request, &answered);
        !refusal.isEmpty())
        return say(refusal, kUsageStatus, true);
    if (answered)
        return 0;
    return serve(request);
}
