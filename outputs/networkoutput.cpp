/*
 * Each datagram is encoded as for a serial panel, stripped to its LED bytes and handed to the
 * sender, which paces and packs it. Frames of the stream and the idle keeper's own writes share
 * send(), so either kind restarts the repeat time. The sender's state and counts are translated
 * into the figures common to all outputs.
 */
#include "outputs/networkoutput.h"

#include <algorithm>
#include <cmath>

namespace {

// The mapping of every panel, in a framing whose LED bytes the packets then carry; a serial
// format given to every output means nothing here.
LedOptions mappingOf(const OutputSettings &settings)
{
    LedOptions leds = settings.leds;
    leds.format = LedFormat::Adalight;
    return leds;
}

QString protocolName(NetTarget::Protocol protocol)
{
    switch (protocol) {
    case NetTarget::Protocol::ArtNet:
        return QStringLiteral("artnet");
    case NetTarget::Protocol::E131:
        return QStringLiteral("e131");
    case NetTarget::Protocol::Ddp:
        break;
    }
    return QStringLiteral("ddp");
}

} // namespace

// The idle keeper holds references to the settings and the encoder, so it gets the member given,
// not the argument, and both members must be declared before it. It may write at any time, because
// the sender itself counts and drops frames while the host is unknown.
NetworkOutput::NetworkOutput(const OutputSettings &settings, QObject *parent)
    : Output(parent)
    , given(settings)
    , encoder(mappingOf(settings))
    , sender(settings.net, NetSender::programCid())
    , idle(given, encoder,
          {[this](QByteArrayView bytes) { send(bytes); }, [this] { return sender.fps(); },
              [] { return true; }})
{
    connect(&sender, &NetSender::logged, this, &Output::logged);
}

void NetworkOutput::start()
{
    started = true;
    sender.start();
}

// The sender looks its host up again on its own timer.
void NetworkOutput::tick() { }

void NetworkOutput::showFrame(QByteArrayView datagram)
{
    if (!started)
        return;
    const LedEncoder::Encoded encoded = encoder.encode(datagram);
    // A refused frame does not reach frameCame(), so a stream of nothing but unfit frames counts
    // as silence.
    if (encoded.outcome != LedEncoder::Outcome::Encoded) {
        noteSkipped(encoded.outcome);
        return;
    }
    skippedFrames.endRun();
    idle.frameCame();
    send(encoded.bytes);
}

void NetworkOutput::send(QByteArrayView encoded)
{
    sender.send(encoder.ledBytes(encoded));
    // The repeat time runs from handing the frame over, even if the sender still holds it back for
    // its turn.
    idle.wrote();
}

void NetworkOutput::noteSkipped(LedEncoder::Outcome outcome)
{
    if (outcome == LedEncoder::Outcome::NotAFrame)
        return;
    if (!skippedFrames.note())
        return;
    Q_EMIT logged(QtWarningMsg,
        outcome == LedEncoder::Outcome::NotRgb
            ? QStringLiteral("output %1: frames skipped: LEDs take 1 (grey) or 3 (RGB) channels")
                  .arg(given.device)
            : QStringLiteral("output %1: frames of %2 LEDs skipped: at most %3")
                  .arg(given.device)
                  .arg(encoder.ledCount())
                  .arg(LedOptions::maxLeds(LedFormat::Adalight)));
}

void NetworkOutput::stop()
{
    // Stopped first, so that no timer writes after the end. The black below goes straight to the
    // sender, as send() would start the repeat timer again.
    idle.stop();
    // Black goes before the stream's end, which the sender adds for E1.31.
    if (started && given.idle != IdleMode::Hold && encoder.hasFrame())
        sender.send(encoder.ledBytes(encoder.blank()));
    // This sends a waiting frame at once, so the black goes out even when it came before its turn.
    sender.stop();
    started = false;
}

Output::Figures NetworkOutput::figures() const
{
    Figures figures;
    figures.device = given.device;
    switch (sender.state()) {
    case NetSender::State::Closed:
        figures.state = State::Closed;
        break;
    case NetSender::State::LookingUp:
        figures.state = State::Opening;
        break;
    case NetSender::State::Unresolved:
        figures.state = State::Away;
        figures.reason = QStringLiteral("cannot find %1").arg(given.net.target.host);
        break;
    case NetSender::State::Open:
        figures.state = State::Open;
        break;
    }
    // Speed and framing keep their defaults, as there is no line.
    figures.format = protocolName(given.net.target.protocol);
    const NetSender::Counts counts = sender.counts();
    figures.opens = counts.opens;
    figures.framesWritten = counts.framesSent;
    figures.bytesWritten = counts.bytesSent;
    figures.framesDropped = counts.framesReplaced;
    figures.framesWhileAway = counts.framesUnresolved;
    figures.framesSkipped = skippedFrames.count();
    figures.ageMs = sender.waitingMs();
    return figures;
}
