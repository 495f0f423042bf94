/*
 * Answers HTTP requests from the latest published snapshot. handleRequest() refuses methods other
 * than GET and HEAD, takes the snapshot from the board and lets answer() pick a renderer by path;
 * the resulting Reply is then written out in one place, so GET and HEAD get the same headers.
 * listenOn() has to succeed before a request can arrive.
 */
#include "status/statusserver.h"

#include "status/framepng.h"
#include "status/guardedtcpserver.h"
#include "status/snapshotboard.h"
#include "status/statusjson.h"
#include "status/statusmetrics.h"
#include "status/statuspage.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

using Status = QHttpServerResponder::StatusCode;

struct Reply
{
    Status status = Status::Ok;
    QByteArray type;
    QByteArray body;
};

Reply plain(Status status, const char *text)
{
    return {status, "text/plain; charset=utf-8", QByteArray(text) + '\n'};
}

// ?scale=N, 1 when absent; 0 when it is not a whole number in range.
int scaleAsked(const QUrlQuery &query)
{
    if (!query.hasQueryItem(QStringLiteral("scale")))
        return 1;
    bool ok = false;
    // "scale=" with nothing after it is present but no number, so it ends as 0, not as the default
    // 1.
    const int scale = query.queryItemValue(QStringLiteral("scale")).toInt(&ok);
    return ok && scale >= 1 && scale <= FramePng::kMaxScale ? scale : 0;
}

Reply framePicture(const RelaySnapshot &snapshot, const QUrlQuery &query)
{
    const int scale = scaleAsked(query);
    // Checked before the frame, so a bad scale gets 400 even without a picture. The 32 in the text
    // must follow FramePng::kMaxScale by hand.
    if (scale == 0)
        return plain(Status::BadRequest, "scale: want a whole number 1 to 32");
    if (!snapshot.lastFrame)
        return {Status::NoContent, {}, {}};
    // The scale may be lowered here: 1000 × 1000 pixels asked at 4 come out at 2, as 3 would make
    // 9,000,000 pixels, over the 4,194,304 allowed.
    QByteArray png = FramePng::encode(*snapshot.lastFrame, scale);
    if (png.isEmpty())
        return {Status::NoContent, {}, {}};
    return {Status::Ok, "image/png", std::move(png)};
}

Reply answer(const RelaySnapshot &snapshot, const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const auto now = RelaySnapshot::Clock::now();
    if (path == u"/")
        return {Status::Ok, "text/html; charset=utf-8", StatusPage::render(snapshot, now)};
    if (path == u"/status.json")
        return {Status::Ok, "application/json", StatusJson::render(snapshot, now)};
    if (path == u"/metrics")
        return {Status::Ok, "text/plain; version=0.0.4; charset=utf-8",
            StatusMetrics::render(snapshot, now)};
    if (path == u"/frame.png")
        return framePicture(snapshot, QUrlQuery(request.url()));
    return plain(Status::NotFound, "not found");
}

} // namespace

// The board holds a mutex and can't be copied, so it is kept by reference and must outlive this
// server.
StatusServer::StatusServer(const SnapshotBoard &snapshots, QObject *parent)
    : QAbstractHttpServer(parent)
    , board(snapshots)
    , tcpServer(new GuardedTcpServer(this))
{ }

// Returns the real port, since port 0 lets the system choose one; 0 means failure, explained by
// errorString().
quint16 StatusServer::listenOn(const QHostAddress &address, quint16 port)
{
    if (!tcpServer->listen(address, port))
        return 0;
    bind(tcpServer);
    return tcpServer->serverPort();
}

QString StatusServer::errorString() const
{
    return tcpServer->errorString();
}

bool StatusServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    Reply reply;
    if (!head && request.method() != QHttpServerRequest::Method::Get) {
        reply = plain(Status::MethodNotAllowed, "method not allowed: GET or HEAD only");
    } else {
        // The shared pointer keeps this snapshot alive while it is rendered, even if a newer one
        // is published; before the first publish an empty one stands in.
        const std::shared_ptr<const RelaySnapshot> snapshot = board.latest();
        reply = answer(snapshot ? *snapshot : RelaySnapshot{}, request);
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(reply.status);
    if (reply.status == Status::MethodNotAllowed)
        responder.writeHeader("Allow", "GET, HEAD");
    if (reply.status != Status::NoContent) {
        responder.writeHeader("Content-Type", reply.type);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    }
    // The figures change with every frame.
    responder.writeHeader("Cache-Control", "no-store");
    // HEAD: the headers GET would give, without the body.
    responder.writeBody(head ? QByteArray() : reply.body);
    // True for 404 and 405 too: the reply is already written, so the base class must not send
    // another.
    return true;
}

void StatusServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(Status::NotFound);
}
