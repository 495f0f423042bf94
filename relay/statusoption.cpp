/*
 * Turns the text of the status option into a listening endpoint in two steps. read() checks the
 * value and keeps the address and port; start() then listens there and gives the relay the board
 * that the service reads. Both return an empty string for success and for an option left out,
 * otherwise the reason. start() has to run before the relay's own start(), which looks at whether
 * a board is set.
 */
#include "relay/statusoption.h"

#include "relay/streamrelay.h"
#include "status/statusservice.h"
#include "system/commandline.h"

#include <QCommandLineParser>

StatusOption::StatusOption()
    : statusOption(QStringLiteral("status"),
        QStringLiteral("Serve a read-only status page, JSON, metrics and the picture over HTTP on "
                       "this address and port (no login: 127.0.0.1 keeps it on this machine); "
                       "port 0 picks a free one, which the log names."),
        QStringLiteral("ADDRESS:PORT"))
{ }

StatusOption::~StatusOption() = default;

QString StatusOption::read(const QCommandLineParser &parser)
{
    const QString text = parser.value(statusOption);
    if (text.isEmpty())
        return {};
    const std::optional<CommandLine::HostPort> given = CommandLine::hostPort(text, 0);
    // An address, not a name: which interface a name would bind is anybody's guess.
    const QHostAddress parsed = given ? QHostAddress(given->host) : QHostAddress();
    // A name such as localhost gives a null address here and is refused with the rest.
    if (!given || !given->port || parsed.isNull())
        return QStringLiteral("bad --status '%1': want ADDRESS:PORT, such as 127.0.0.1:8080, port "
                              "0 to 65535")
            .arg(text);
    // Set once the whole value has passed, so start() does nothing after a refused one.
    on = true;
    address = parsed;
    port = *given->port;
    return {};
}

QString StatusOption::start(StreamRelay &relay)
{
    if (!on)
        return {};
    service = std::make_unique<StatusService>(board);
    const quint16 bound = service->start(address, port);
    if (bound == 0)
        return QStringLiteral("status endpoint cannot listen on %1 port %2: %3")
            .arg(address.toString())
            .arg(port)
            .arg(service->errorString());
    // Done after listening succeeded, so a failed endpoint leaves the relay without a board.
    relay.setStatusBoard(&board);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']'
        : address.toString();
    // Names the bound port, since the port asked for may be 0.
    qCInfo(relayLog).noquote()
        << QStringLiteral("status page at http://%1:%2/").arg(host).arg(bound);
    return {};
}
