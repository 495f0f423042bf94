#include "connection/streamconnection.h"

#include "controls/numerictext.h"
#include "controls/textbox.h"
#include "display/framerenderer.h"
#include "net/udpendpoint.h"
#include "serial/serialrelay.h"

#include <QByteArray>
#include <QThread>

#include <limits>
#include <utility>

namespace {

// A text whose number lies beyond 32 bits gives port 0, which the endpoint refuses with a clear
// report instead of the program failing.
qint32 portOf(const TextBox &box)
{
    return NumericText::toInt32(NumericText::val(box.text())).value_or(0);
}

QString senderText(const ServerSenders::Sender &sender)
{
    const QString address = sender.address.toString();
    return sender.address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]:%2").arg(address).arg(sender.port)
        : QStringLiteral("%1:%2").arg(address).arg(sender.port);
}

} // namespace

StreamConnection::StreamConnection(UdpEndpoint &endpoint, FrameRenderer &renderer,
    SerialRelay &relay, const TextBox &txtServer, const TextBox &txtPort, Label &lblStatus,
    Label &lblFPS, QObject *parent)
    : QObject(parent)
    , endpoint(endpoint)
    , subscription(endpoint)
    , renderer(renderer)
    , relay(relay)
    , txtServer(txtServer)
    , txtPort(txtPort)
    , lblStatus(lblStatus)
    , lblFPS(lblFPS)
{
    // A coarse timer may drift by 5 %, so a steady stream would read one frame short on some ticks.
    Timer2.setTimerType(Qt::PreciseTimer);
    Timer2.setInterval(kTickInterval);
    connect(&Timer2, &QTimer::timeout, this, &StreamConnection::tick);
    toDraw.reserve(UdpEndpoint::kBatchSize);
    connect(&subscription, &StreamSubscription::datagramArrived, this,
        &StreamConnection::handleDatagram);
    connect(&subscription, &StreamSubscription::batchEnded, this, &StreamConnection::drawWaiting);
    connect(&endpoint, &UdpEndpoint::Error, this, &StreamConnection::handleError);
}

void StreamConnection::switchOn()
{
    toDraw.clear();
    renderer.ClearOutput();
    lblStatus.setCaption(QString());
    silentTicks = 0;
    framesSinceOn = false;
    showHint(QString());
    Timer2.start();
    subscription.open(txtServer.text(), portOf(txtPort));
}

void StreamConnection::switchOff()
{
    Timer2.stop();
    toDraw.clear();
    lblStatus.setCaption(subscription.close() ? QStringLiteral("Disconnected") : QString());
    showHint(QString());
    renderer.ClearOutput();
}

void StreamConnection::tick()
{
    if (subscription.heartbeat()) {
        lblStatus.setCaption(QStringLiteral("Connected"));
        if (silentTicks < std::numeric_limits<int>::max())
            ++silentTicks;
        showHint(hintAfterTick());
    } else {
        lblStatus.setCaption(QString());
        showHint(QString());
        renderer.ClearOutput();
    }
    lblFPS.setCaption(NumericText::numberText(renderer.frameCount.take()));
    relay.RefreshPortLabel();
}

void StreamConnection::setErrorPresenter(ErrorPresenter presenter)
{
    presentError = std::move(presenter);
}

void StreamConnection::handleDatagram(const QByteArray &datagram)
{
    relay.RelayDatagram(datagram);
    toDraw.push_back(datagram);
    Q_EMIT datagramTaken(datagram);
}

void StreamConnection::drawWaiting()
{
    if (toDraw.empty())
        return;
    // The kernel hands the relayed bytes to the far end of the line in threads of its own; letting
    // them run now keeps the line's latency free of the drawing that follows.
    QThread::yieldCurrentThread();
    const qint32 framesBefore = renderer.frameCount.counted();
    for (const QByteArray &datagram : toDraw)
        renderer.RenderFrame(datagram);
    toDraw.clear();
    if (renderer.frameCount.counted() != framesBefore) {
        silentTicks = 0;
        framesSinceOn = true;
        showHint(QString());
    }
}

// A stranger's frames explain the silence better than the silence itself, until the server's
// first frame shows that the stream does come from the server.
QString StreamConnection::hintAfterTick() const
{
    const ServerSenders::Sender stranger = subscription.firstStranger();
    if (!framesSinceOn && !stranger.address.isNull())
        return QStringLiteral("frames from %1 are not from the server").arg(senderText(stranger));
    // The first tick after a frame may come at once, so a tick counts a whole second only from
    // the second one on: the seconds told are never more than have passed.
    if (silentTicks - 1 >= kSilentSeconds)
        return QStringLiteral("no frames for %1 s").arg(silentTicks - 1);
    return QString();
}

void StreamConnection::showHint(const QString &text)
{
    if (text == hint)
        return;
    hint = text;
    lblStatus.setDescription(hint);
}

void StreamConnection::handleError(UdpEndpoint::ErrorCode, const QString &description)
{
    if (presentError)
        presentError(QStringLiteral("Winsock Error: ") + description);
    toDraw.clear();
    endpoint.Close();
    renderer.ClearOutput();
}
