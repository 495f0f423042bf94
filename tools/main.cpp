/*
 * Turns the command line into a Request, then either checks movie files or serves UDP subscribers
 * until told to stop. main has describe register the options, and readCommandLine runs one reader
 * per part, each filling its share of the Request or returning a refusal text. serve then loads
 * the movies, prepares the stop signal, hands the playlist to the StreamServer, listens and runs
 * the event loop. An empty refusal string means success, and the functions that end the program
 * return its exit status: 0, 1 for a failure, 2 for a refused command line or address.
 */
#include "movie/moviefile.h"
#include "system/commandline.h"
#include "system/logtext.h"
#include "system/stopsignals.h"
#include "system/systemtext.h"
#include "tools/moviecheck.h"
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

// Movies instead of the test picture, and the check of movie files.
struct MovieOptions
{
    QCommandLineOption movie{QStringLiteral("movie"),
        QStringLiteral("Play movie files (XML .bml or text .blm, told by content) instead of the "
                       "test picture: FILE and the files after it, in order, one playback shared "
                       "by every subscriber, started by the first. Without --loop the server "
                       "exits after playing them once."),
        QStringLiteral("FILE")};
    QCommandLineOption loop{
        QStringLiteral("loop"), QStringLiteral("Play the movies again and again.")};
    // The default is parsed like a typed value, yet isSet() stays false for it, which lets
    // readMovies tell a given --speed from none.
    QCommandLineOption speed{QStringLiteral("speed"),
        QStringLiteral("Play the movies F times as fast, 0.1 to 10."), QStringLiteral("F"),
        QStringLiteral("1")};
    QCommandLineOption check{QStringLiteral("check"),
        QStringLiteral("Read FILE and the files after it, print one line for each (format, size, "
                       "bits, channels, frames, length, frames skipped and why), send nothing; "
                       "status 1 when a file is refused."),
        QStringLiteral("FILE")};

    QList<QCommandLineOption> all() const { return {movie, loop, speed, check}; }
};

// A refused file does not stop the check: of three files with the second refused, three lines are
// printed and the status is 1.
int checkMovies(const QStringList &files, QTextStream &out)
{
    int status = 0;
    for (const QString &path : files) {
        const MovieReading reading = MovieFile::read(path);
        out << MovieCheck::line(path, reading) << Qt::endl;
        if (!reading.movie)
            status = 1;
    }
    return status;
}

// Every file that reads, its skipped frames said; a refused one said and left out.
QList<Movie> loadMovies(const QStringList &files, QTextStream &err)
{
    QList<Movie> movies;
    for (const QString &path : files) {
        const MovieReading reading = MovieFile::read(path);
        for (const QString &warning : reading.warnings)
            err << warning << Qt::endl;
        // Only movies that were read join the list, so a position in it can differ from the
        // position on the command line; serve handles an empty result.
        if (reading.movie)
            movies.append(*reading.movie);
        else
            err << reading.refusal << Qt::endl;
    }
    return movies;
}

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
    MovieOptions movies;
};

// Has to run before readCommandLine, since parse() refuses any option it was not told of.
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
    parser.addOptions(options.movies.all());
    // This only adds to the help text; stray files are refused by readMovies.
    parser.addPositionalArgument(
        QStringLiteral("FILE..."), QStringLiteral("More files for --movie or --check."));
}

// What the command line asks for.
struct Request
{
    QHostAddress address;
    quint16 port = 0;
    // The text as typed, kept for the message when the address cannot be bound, because address
    // may hold a looked-up number by then.
    QString listen;
    StreamServerOptions server;
    // The movies to play (none: the test picture), or the files to check instead of serving.
    QStringList movieFiles;
    QStringList checkFiles;
    bool loop = false;
    double speed = 1;
};

// Each reader below says why the command line is refused, or nothing when it takes its part.

// The files after the options go with --movie or --check; --loop and --speed with --movie.
QString readMovies(const QCommandLineParser &parser, const Options &options, Request &request)
{
    const MovieOptions &movies = options.movies;
    const bool playing = parser.isSet(movies.movie);
    if (!playing && !parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument %1: files go with --movie or --check")
            .arg(LogText::quoted(parser.positionalArguments().constFirst()));
    if (!playing && (parser.isSet(movies.loop) || parser.isSet(movies.speed)))
        return QStringLiteral("--loop and --speed go with --movie");
    bool speedRead = false;
    const double speed = parser.value(movies.speed).toDouble(&speedRead);
    // The range test is negated as a whole, so NaN, which fails both comparisons, is refused too.
    if (!speedRead || !(speed >= 0.1 && speed <= 10))
        return QStringLiteral("bad --speed %1: want a number from 0.1 to 10")
            .arg(LogText::quoted(parser.value(movies.speed)));
    request.speed = speed;
    request.loop = parser.isSet(movies.loop);
    if (playing)
        request.movieFiles = parser.values(movies.movie) + parser.positionalArguments();
    return {};
}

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
    // A literal address, IPv4 or IPv6, is taken as it is; only a name goes on to the lookup, which
    // blocks until it is answered or fails.
    if (request.address.setAddress(given->host))
        return {};
    const QList<QHostAddress> found = QHostInfo::fromName(given->host).addresses();
    const auto ipv4 = std::find_if(found.begin(), found.end(),
        [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
    // A failed lookup gives an empty list, so it ends here too, as does a name with IPv6 addresses
    // only.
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
    // The emptiness tests must come first, as the product reads both values. Each side may be
    // within range and the frame still too big: 256x256 is 65536 pixels, over the limit of 65495,
    // while 255x256 is 65280 and passes.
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
    // TestPicture writes each intensity as one byte, hence the upper limit.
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
    // The upper limit is 24 hours, 24 × 60 × 60 × 1000 ms, which still fits the qint32 that
    // wholeNumber gives.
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
    // parse() is used rather than process(), which would print its own error and exit, so that the
    // refusal and the status stay with main. On a refusal here answered is left untouched.
    if (!parser.parse(QCoreApplication::arguments()))
        return CommandLine::parseRefusal(parser);
    *answered = CommandLine::answerHelpOrVersion(parser);
    if (*answered)
        return {};
    // A check reads the files and serves nothing, so the other options do not matter.
    if (parser.isSet(options.movies.check)) {
        request.checkFiles = parser.values(options.movies.check) + parser.positionalArguments();
        return {};
    }
    // The readers share one signature, so they can be run from a list. The first refusal ends the
    // loop and leaves the Request partly filled; main does not use it then.
    for (const auto read : {readMovies, readListen, readSize, readFps, readMaxval, readTimeout}) {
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
    // Handed back so that a caller can report and leave in one statement.
    return status;
}

// Serves until a stop request, or until the movies have played once.
int serve(const Request &request)
{
    // Declared before the server, so the stream its lambdas write to outlives it.
    QTextStream out(stdout);
    QTextStream err(stderr);
    QList<Movie> movies;
    if (!request.movieFiles.isEmpty()) {
        // One bad file does not stop the server: with two files and one refused, the other is
        // played. Qt::endl flushes each message, so they come out ahead of the line that say
        // writes through stdio.
        movies = loadMovies(request.movieFiles, err);
        if (movies.isEmpty())
            return say(QStringLiteral("no movie to play"), kFailureStatus);
    }

    // Set up before the socket is bound, so a stop request is already caught when the server
    // starts to answer.
    StopSignals stopSignals;
    if (!stopSignals.isActive())
        return say(QStringLiteral("cannot set up the stop signal"), kFailureStatus);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(),
        &QCoreApplication::quit);

    StreamServer server(request.server);
    QObject::connect(&server, &StreamServer::logged, QCoreApplication::instance(),
        [&out](const QString &line) { out << line << Qt::endl; });
    if (!movies.isEmpty()) {
        // Must come before listen(), which starts the test picture's timer when there is no
        // playlist.
        server.playMovies(movies, request.loop, request.speed);
        // Only a playback without --loop finishes; quit() then makes exec() return 0, so a full
        // playback ends with status 0.
        QObject::connect(
            &server, &StreamServer::playbackFinished, QCoreApplication::instance(), [&out] {
                out << "played to the end" << Qt::endl;
                QCoreApplication::quit();
            });
    }
    QString error;
    // A failed bind is put down to the --listen value, hence the usage status, though without the
    // --help hint.
    if (!server.listen(request.address, request.port, &error))
        return say(
            QStringLiteral("cannot listen on %1: %2").arg(LogText::quoted(request.listen), error),
            kUsageStatus);
    // The port is asked of the server, since with port 0 the request does not hold the one that
    // was chosen.
    out << "listening on " << server.address().toString() << ':' << server.port() << ", ";
    if (!movies.isEmpty())
        out << movies.size() << " movies" << (request.loop ? ", looped" : "") << " at speed "
            << request.speed << Qt::endl;
    else
        out << request.server.width << 'x' << request.server.height << " at " << request.server.fps
            << " fps, maxval " << request.server.maxval << Qt::endl;

    const int status = QCoreApplication::exec();
    out << "stopped" << Qt::endl;
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before arguments() is read, and before the server's timers
    // and socket, which need its event loop.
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
    if (!request.checkFiles.isEmpty()) {
        QTextStream out(stdout);
        return checkMovies(request.checkFiles, out);
    }
    return serve(request);
}
