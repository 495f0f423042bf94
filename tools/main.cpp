#include "system/commandline.h"
#include "system/stopsignals.h"
#include "tools/streamserver.h"
#include "tools/testpicture.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QTextStream>

#include <algorithm>
#include <optional>

namespace {

struct Listen
{
    QHostAddress address;
    quint16 port = 0;
};

// HOST:PORT or [IPv6]:PORT, the host an address or a name (its first IPv4 address); port 0 takes
// any free port.
std::optional<Listen> parseListen(const QString &text)
{
    const std::optional<CommandLine::HostPort> given = CommandLine::hostPort(text, 0);
    if (!given || !given->port)
        return std::nullopt;
    Listen listen;
    listen.port = *given->port;
    if (!listen.address.setAddress(given->host)) {
        const QList<QHostAddress> found = QHostInfo::fromName(given->host).addresses();
        const auto ipv4 = std::find_if(found.begin(), found.end(),
            [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
        if (ipv4 == found.end())
            return std::nullopt;
        listen.address = *ipv4;
    }
    return listen;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vexilo-demo-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEXILO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A small MCUF stream server for trying Vexilo. A heartbeat datagram (42 42 42 42, 4 bytes "
        "or more) subscribes its sender, which then gets an animated test picture; a goodbye "
        "datagram (42 42 42 43) or a silence longer than the timeout ends the subscription. "
        "At most 32 subscribers. Ctrl+C stops the server."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
        QStringLiteral("Address and UDP port to listen on (port 0: any free port)."),
        QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.2:23231"));
    const QCommandLineOption fpsOption(QStringLiteral("fps"),
        QStringLiteral("Frames a second to each subscriber, 1 to 1000."), QStringLiteral("N"),
        QStringLiteral("25"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
        QStringLiteral("Frame width and height in pixels; one frame must fit a datagram."),
        QStringLiteral("WxH"), QStringLiteral("48x24"));
    const QCommandLineOption maxvalOption(QStringLiteral("maxval"),
        QStringLiteral("Largest pixel intensity, 1 to 255."), QStringLiteral("N"),
        QStringLiteral("255"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        QStringLiteral("Milliseconds without a heartbeat after which a subscriber is dropped."),
        QStringLiteral("MS"), QStringLiteral("30000"));
    parser.addOptions({listenOption, fpsOption, sizeOption, maxvalOption, timeoutOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    const auto refuse = [&](const QString &message) {
        err << message << Qt::endl;
        return 2;
    };

    const std::optional<Listen> listen = parseListen(parser.value(listenOption));
    if (!listen)
        return refuse(QStringLiteral("--listen needs an address and a port, like 127.0.0.2:23231"));

    StreamServerOptions options;
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    std::optional<qint32> width;
    std::optional<qint32> height;
    if (size.size() == 2) {
        width = CommandLine::wholeNumber(size[0], 1, 32767);
        height = CommandLine::wholeNumber(size[1], 1, 32767);
    }
    if (!width || !height || qint64(*width) * *height > TestPicture::kMaxPixels)
        return refuse(QStringLiteral("--size needs WIDTHxHEIGHT, at most %1 pixels in all")
                          .arg(TestPicture::kMaxPixels));
    options.width = *width;
    options.height = *height;

    const std::optional<int> fps = CommandLine::wholeNumber(parser.value(fpsOption), 1, 1000);
    if (!fps)
        return refuse(QStringLiteral("--fps needs a whole number from 1 to 1000"));
    options.fps = *fps;

    const std::optional<int> maxval = CommandLine::wholeNumber(parser.value(maxvalOption), 1, 255);
    if (!maxval)
        return refuse(QStringLiteral("--maxval needs a whole number from 1 to 255"));
    options.maxval = *maxval;

    const std::optional<int> timeout
        = CommandLine::wholeNumber(parser.value(timeoutOption), 1, 86400000);
    if (!timeout)
        return refuse(QStringLiteral("--timeout needs a number of milliseconds from 1 up"));
    options.timeout = std::chrono::milliseconds(*timeout);

    StopSignals stopSignals;
    if (!stopSignals.isActive())
        return refuse(QStringLiteral("cannot set up the stop signal"));
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, &QCoreApplication::quit);

    StreamServer server(options);
    QObject::connect(&server, &StreamServer::logged, &app,
        [&out](const QString &line) { out << line << Qt::endl; });
    QString error;
    if (!server.listen(listen->address, listen->port, &error))
        return refuse(QStringLiteral("cannot listen on ") + parser.value(listenOption)
            + QStringLiteral(": ") + error);
    out << "listening on " << server.address().toString() << ':' << server.port() << ", "
        << options.width << 'x' << options.height << " at " << options.fps << " fps, maxval "
        << options.maxval << Qt::endl;

    const int status = app.exec();
    out << "stopped" << Qt::endl;
    return status;
}
