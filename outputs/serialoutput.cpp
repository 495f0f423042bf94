/*
 * Drives one serial line from a stream of datagrams: opens it, encodes and writes frames, and
 * keeps retrying while the device is gone. A frame goes through showFrame(), the encoder and
 * write(), while the idle keeper sends its own bytes through the same write(). Pass-through output
 * has a shortcut, showFrameDirect(), which may run on another thread and shares only atomics with
 * the rest. State changes go through setState(), which keeps that shortcut's flag in step. start()
 * opens the line, tick() reopens it when needed, and stop() ends the timers before closing.
 */
#include "outputs/serialoutput.h"

#include "outputs/outputoptions.h"
#include "protocol/frameheader.h"
#include "system/commandline.h"
#include "system/logtext.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

SerialOutput::SerialOutput(const OutputSettings &settings, QObject *parent)
    : Output(parent)
    , given(settings)
    , encoder(settings.leds)
    , idle(given, encoder,
          {[this](QByteArrayView bytes) { write(bytes); },
              [this] { return int(lineFramesPerSecond()); },
              [this] { return state == State::Open; }})
{
    // A raw datagram is copied only where it may be needed again: dimmed, repeated, or written
    // after the open delay.
    encoder.setKeepLast(
        settings.idle == IdleMode::Fade || settings.repeatSeconds > 0 || settings.openDelayMs > 0);
    // Pass-through needs all four conditions: dimming, repeating or a delayed first write would
    // each need a kept copy, which this path never makes.
    passThrough = settings.leds.format == LedFormat::Raw && settings.idle == IdleMode::Hold
        && settings.repeatSeconds <= 0 && settings.openDelayMs <= 0;
    // A slash marks a device path; anything else is read as a port number, with 0 when it is none.
    if (given.device.contains(u'/'))
        serial.setDevicePath(given.device);
    else
        serial.setCommPort(qint16(CommandLine::portNumber(given.device, 255).value_or(0)));
    // The device takes speed and framing as one text: 57600 and 8n1 become "57600,n,8,1".
    serial.setSettings(
        given.speed + u',' + OutputOptions::lineFraming(given.framing).value_or(QString()));
    // The idle and repeat times are the user's, so they are kept to the millisecond.
    openDelay.setTimerType(Qt::PreciseTimer);
    openDelay.setSingleShot(true);
    openDelay.setInterval(given.openDelayMs);
    connect(&openDelay, &QTimer::timeout, this, &SerialOutput::endOpenDelay);
    connect(&serial, &SerialDevice::lineLost, this, &SerialOutput::handleLineLost);
}

bool SerialOutput::setLine(const QString &path, qint16 number, const QString &lineSettings)
{
    // With a number, the port is changed first and put back if the settings are refused, so a
    // false return leaves both as they were. The path is cleared last, once nothing can fail any
    // more.
    if (path.isEmpty()) {
        const qint16 before = serial.CommPort();
        if (!serial.setCommPort(number))
            return false;
        if (!serial.setSettings(lineSettings)) {
            serial.setCommPort(before);
            return false;
        }
        serial.setDevicePath(QString());
        return true;
    }
    // The settings can be refused, so they go before the path; a refusal then leaves the old path
    // in place.
    if (!serial.setSettings(lineSettings))
        return false;
    serial.setDevicePath(path);
    return true;
}

QString SerialOutput::lineName() const
{
    return serial.devicePath(serial.CommPort());
}

void SerialOutput::start()
{
    openLine();
}

void SerialOutput::tick()
{
    if (!serial.PortOpen())
        openLine();
    // Frames written from another thread count for the stream's rate too.
    if (directFrames.load(std::memory_order_relaxed) > 0)
        countFrames(0);
}

void SerialOutput::openLine()
{
    if (serial.setPortOpen(true)) {
        Q_EMIT logged(QtInfoMsg,
            QStringLiteral("serial line %1: %2 %3")
                .arg(state == State::Closed ? QStringLiteral("opened") : QStringLiteral("back"),
                    LogText::quoted(lineName()), serial.Settings()));
        ++opens;
        if (given.dtr)
            serial.setControlLine(SerialTransport::ControlLine::Dtr, *given.dtr);
        if (given.rts)
            serial.setControlLine(SerialTransport::ControlLine::Rts, *given.rts);
        // While Opening, frames are encoded but not written; endOpenDelay() sends the latest
        // picture when the wait is over.
        if (given.openDelayMs > 0) {
            setState(State::Opening);
            openDelay.start();
        } else {
            setState(State::Open);
        }
        return;
    }
    // Logged once; the tick tries again every second until the device is there.
    if (state != State::Away)
        Q_EMIT logged(QtWarningMsg,
            QStringLiteral("serial line %1 cannot be opened: %2; trying again every second")
                .arg(LogText::quoted(lineName()), serial.errorString()));
    setState(State::Away);
}

void SerialOutput::handleLineLost()
{
    // The state changes before the signals go out, so their receivers see Away, and the failed
    // retries that follow log nothing more.
    setState(State::Away);
    openDelay.stop();
    Q_EMIT logged(QtWarningMsg,
        QStringLiteral("serial line %1 lost: %2; trying again every second")
            .arg(LogText::quoted(lineName()), serial.errorString()));
    Q_EMIT lost();
}

void SerialOutput::endOpenDelay()
{
    if (state != State::Opening)
        return;
    setState(State::Open);
    // The picture the board missed while it started.
    const QByteArrayView last = idle.current();
    if (!last.isEmpty())
        write(last);
}

void SerialOutput::showFrame(QByteArrayView datagram)
{
    // Without a line the frame is only counted, not encoded, so it neither feeds the rate nor
    // becomes the last picture.
    if (state == State::Away || state == State::Closed) {
        ++whileAway;
        return;
    }
    // Raw that is never dimmed, blanked or kept goes to the line as it came, untouched.
    const LedEncoder::Encoded encoded = passThrough
        ? LedEncoder::Encoded{LedEncoder::Outcome::Encoded, datagram}
        : encoder.encode(datagram);
    // A refused frame returns before noteRate() and idle.frameCame(), so a stream of nothing but
    // unusable frames counts as silent.
    if (encoded.outcome != LedEncoder::Outcome::Encoded) {
        noteSkipped(encoded.outcome, datagram);
        return;
    }
    skippedFrames.endRun();
    noteRate(encoded.bytes.size());
    idle.frameCame();
    // The encoder has already kept this frame for endOpenDelay(), although it is counted among
    // those missed.
    if (state == State::Opening) {
        ++whileAway;
        return;
    }
    write(encoded.bytes);
}

void SerialOutput::write(QByteArrayView bytes)
{
    // The device only keeps a running total, so the difference around the call tells how many
    // datagrams this write pushed out.
    const qint64 droppedBefore = serial.droppedDatagrams();
    serial.setOutput(bytes);
    if (serial.droppedDatagrams() != droppedBefore)
        Q_EMIT logged(QtDebugMsg,
            QStringLiteral("%1 older datagrams dropped at the line for a newer one")
                .arg(serial.droppedDatagrams() - droppedBefore));
    idle.wrote();
}

void SerialOutput::noteSkipped(LedEncoder::Outcome outcome, QByteArrayView datagram)
{
    // Data that is no frame is neither counted nor logged, and it does not end a run of skipped
    // frames.
    if (outcome == LedEncoder::Outcome::NotAFrame)
        return;
    // Three unusable frames in a row add 3 to the count but log one line; the next usable frame
    // lets a later run log again.
    if (!skippedFrames.note())
        return;
    if (outcome == LedEncoder::Outcome::NotRgb) {
        const std::optional<FrameHeader> header = ReadFrameHeader(datagram);
        Q_EMIT logged(QtWarningMsg,
            QStringLiteral("serial line %1: frames of %2 channels skipped: LEDs take 1 (grey) or "
                           "3 (RGB)")
                .arg(LogText::quoted(lineName()))
                .arg(header && header->channels ? *header->channels : 0));
    } else {
        Q_EMIT logged(QtWarningMsg,
            QStringLiteral("serial line %1: frames of %2 LEDs skipped: %3 carries at most %4")
                .arg(LogText::quoted(lineName()))
                .arg(encoder.ledCount())
                .arg(LedOptions::formatName(given.leds.format))
                .arg(LedOptions::maxLeds(given.leds.format)));
    }
}

void SerialOutput::noteRate(qint64 bytes)
{
    frameBytes = bytes;
    // A size of -1 matches no datagram, so the direct path stays shut unless frames pass through
    // unchanged.
    directBytes.store(passThrough ? bytes : -1, std::memory_order_relaxed);
    countFrames(1);
}

void SerialOutput::countFrames(qint64 frames)
{
    if (!rateWindow.isValid())
        rateWindow.start();
    // The exchange takes the other thread's count and zeroes it in one step, so a frame written
    // meanwhile is neither lost nor counted twice.
    framesInWindow += frames + directFrames.exchange(0, std::memory_order_relaxed);
    const qint64 elapsed = rateWindow.elapsed();
    if (elapsed < kRateWindow.count())
        return;
    // The real elapsed time is used, as a window can run over: 60 frames in 1500 ms give 40 a
    // second.
    streamRate = std::llround(double(framesInWindow) * 1000.0 / double(elapsed));
    framesInWindow = 0;
    rateWindow.start();
    checkCapacity();
}

double SerialOutput::lineFramesPerSecond() const
{
    // Zero until a first frame has given a size; then 5760 bytes a second with frames of 576 bytes
    // give 10.
    return frameBytes > 0 ? double(serial.lineBytesPerSecond()) / double(frameBytes) : 0;
}

// Judged once per frame size, when a whole window has shown the stream's rate.
void SerialOutput::checkCapacity()
{
    if (frameBytes == judgedBytes || streamRate < 0)
        return;
    // Marked as judged before the comparison, so a size the line can carry is not examined again
    // either.
    judgedBytes = frameBytes;
    const double carried = lineFramesPerSecond();
    if (carried >= double(streamRate))
        return;
    const QLocale english(QLocale::English);
    Q_EMIT logged(QtWarningMsg,
        QStringLiteral("serial line %1: at %2 baud %3 this output carries %4 frames/s of %5 bytes; "
                       "the stream sends %6/s")
            .arg(LogText::quoted(lineName()), given.speed, given.framing.toLower())
            .arg(carried, 0, 'f', 1)
            .arg(english.toString(frameBytes))
            .arg(streamRate));
}

void SerialOutput::stop()
{
    // Both timers' owners are stopped first, so that nothing of theirs is written after the
    // closing picture.
    openDelay.stop();
    idle.stop();
    if (serial.PortOpen()) {
        // Dark as the last thing on the line, unless the board is still starting.
        const bool darken
            = given.idle != IdleMode::Hold && encoder.hasFrame() && state == State::Open;
        // With Hold, or before any frame has come, the view is empty and no dark picture is added.
        serial.closeWith(darken ? encoder.blank() : QByteArrayView());
    }
    setState(State::Closed);
}

bool SerialOutput::backlogged() const
{
    return serial.backlogBytes() > 0;
}

Output::Figures SerialOutput::figures() const
{
    Figures figures;
    figures.device = lineName();
    figures.state = state;
    figures.opens = opens;
    figures.reason = state == State::Away ? serial.errorString() : QString();
    figures.speed = given.speed.toLongLong();
    figures.framing = given.framing.toLower();
    figures.format = LedOptions::formatName(given.leds.format);
    figures.framesWritten = serial.writtenDatagrams();
    figures.bytesWritten = serial.writtenBytes();
    figures.framesDropped = serial.droppedDatagrams();
    figures.framesWhileAway = whileAway;
    figures.framesSkipped = skippedFrames.count();
    // At least 1, so that the division below holds for a rate of zero. With 576 bytes waiting at
    // 5760 a second the age is 100 ms.
    const qint64 perSecond = std::max<qint64>(1, serial.lineBytesPerSecond());
    figures.ageMs
        = double(serial.backlogBytes() + serial.aheadBytes()) * 1000.0 / double(perSecond);
    return figures;
}

void SerialOutput::setState(State next)
{
    state = next;
    // The release pairs with the acquire in showFrameDirect() and readyForDirect(), so a thread
    // that sees the flag set also sees what was written before it.
    directOpen.store(state == State::Open && passThrough, std::memory_order_release);
}

bool SerialOutput::showFrameDirect(QByteArrayView datagram)
{
    // The write comes last, tried only when the flag and size agree. The encoder and idle keeper
    // are not told, which is sound because the flag implies Hold, no repeat and no open delay. A
    // new size is refused until showFrame() has recorded it.
    if (!directOpen.load(std::memory_order_acquire)
        || datagram.size() != directBytes.load(std::memory_order_relaxed)
        || !serial.setOutputIfReady(datagram))
        return false;
    directFrames.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool SerialOutput::readyForDirect() const
{
    // The size is not known here, so showFrameDirect() may still refuse after a true answer.
    return directOpen.load(std::memory_order_acquire) && serial.isOutputReady();
}
