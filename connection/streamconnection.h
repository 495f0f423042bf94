#pragma once

#include "net/udpendpoint.h"
#include "subscription/streamsubscription.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

class FrameRenderer;
class Label;
class SerialRelay;
class TextBox;

// The stream connection: "ON" subscribes to the stream server, a tick every second sends the
// heartbeat and shows status and frames per second, every datagram from the server is relayed
// to the serial line and then drawn, "OFF" says goodbye. The line never waits for drawing: the
// datagrams that arrived together are all relayed first, then drawn one by one in order. The
// endpoint's state and whether the tick runs are the whole connection state.
//
// The status label's description (its tooltip, and what a screen reader tells beside it) says why
// nothing new shows while it reads "Connected": frames that came only from a sender that is not
// the server, or seconds without a frame. A frame from the server and "OFF" clear it.
class StreamConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickInterval{1000};
    // Seconds without a frame before the description says so: one dropped second is no silence.
    static constexpr int kSilentSeconds = 5;

    // Shows the socket error report and returns once the user has dismissed it. It gets the
    // whole text, "Winsock Error: " and the description.
    using ErrorPresenter = std::function<void(const QString &text)>;

    StreamConnection(UdpEndpoint &endpoint, FrameRenderer &renderer, SerialRelay &relay,
        const TextBox &txtServer, const TextBox &txtPort, Label &lblStatus, Label &lblFPS,
        QObject *parent = nullptr);

    // The "ON" button (cmdConnect).
    void switchOn();
    // The "OFF" button (cmdDisconnect); also run when the window closes.
    void switchOff();
    // The tick of Timer2; tests call it directly instead of waiting.
    void tick();

    // The window supplies the message box; without one the report shows nothing and still closes
    // the endpoint and clears the output.
    void setErrorPresenter(ErrorPresenter presenter);

    // The once-a-second tick; only switchOn starts it and only switchOff stops it.
    QTimer Timer2;

    // The subscription the connection keeps, for tests.
    const StreamSubscription &streamSubscription() const { return subscription; }

Q_SIGNALS:
    // Every datagram taken from the server, as it goes to the line.
    void datagramTaken(const QByteArray &datagram);

private:
    void handleDatagram(const QByteArray &datagram);
    void drawWaiting();
    void handleError(UdpEndpoint::ErrorCode number, const QString &description);
    void showHint(const QString &hint);
    QString hintAfterTick() const;

    UdpEndpoint &endpoint;
    StreamSubscription subscription;
    FrameRenderer &renderer;
    SerialRelay &relay;
    const TextBox &txtServer;
    const TextBox &txtPort;
    Label &lblStatus;
    Label &lblFPS;
    ErrorPresenter presentError;
    // Relayed, not yet drawn; at most one batch of the endpoint's.
    std::vector<QByteArray> toDraw;
    // Ticks since the last frame drawn, or since "ON"; whether one was drawn since "ON".
    int silentTicks = 0;
    bool framesSinceOn = false;
    QString hint;
};
