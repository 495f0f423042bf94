/*
 * Timers decide what is written during silence. frameCame() starts the idle timer, whose timeout
 * writes black or starts the fade timer, and the fade ends in black. wrote() starts the repeat
 * timer, whose timeout writes current() again. Both are single-shot and nothing here calls
 * wrote(), so repeats go on only while the owner calls it after each write.
 */
#include "outputs/idlekeeper.h"

#include "leds/ledencoder.h"
#include "outputs/outputsettings.h"

#include <algorithm>
#include <cmath>

namespace {

std::chrono::milliseconds milliseconds(double seconds)
{
    // Rounded, not cut: 0.1006 s becomes 101 ms.
    return std::chrono::milliseconds(qint64(std::llround(seconds * 1000)));
}

} // namespace

IdleKeeper::IdleKeeper(
    const OutputSettings &settings, LedEncoder &ledEncoder, Output writer, QObject *parent)
    : QObject(parent)
    , given(settings)
    , encoder(ledEncoder)
    , output(std::move(writer))
{
    // The idle and repeat times are the user's, so they are kept to the millisecond.
    for (QTimer *timer : {&idleTimer, &fadeTimer, &repeatTimer})
        timer->setTimerType(Qt::PreciseTimer);
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(milliseconds(given.idleAfterSeconds));
    repeatTimer.setSingleShot(true);
    repeatTimer.setInterval(milliseconds(given.repeatSeconds));
    connect(&idleTimer, &QTimer::timeout, this, &IdleKeeper::goIdle);
    connect(&fadeTimer, &QTimer::timeout, this, &IdleKeeper::fadeStep);
    connect(&repeatTimer, &QTimer::timeout, this, &IdleKeeper::repeatLast);
}

void IdleKeeper::frameCame()
{
    // With hold the idle timer is never started, so isBlank stays false and repeats show the last
    // frame.
    if (given.idle == IdleMode::Hold)
        return;
    idleTimer.start();
    fadeTimer.stop();
    isBlank = false;
}

void IdleKeeper::wrote()
{
    if (given.repeatSeconds > 0)
        repeatTimer.start();
}

void IdleKeeper::stop()
{
    idleTimer.stop();
    fadeTimer.stop();
    repeatTimer.stop();
}

QByteArrayView IdleKeeper::current() const
{
    return isBlank ? encoder.blank() : encoder.last();
}

void IdleKeeper::goIdle()
{
    // The idle timer is not started again here: an output that cannot be written now gets no black
    // or fade until another frame has come and gone silent.
    if (!output.writable() || !encoder.hasFrame())
        return;
    if (given.idle == IdleMode::Blank) {
        isBlank = true;
        output.write(encoder.blank());
        return;
    }
    // As many steps as the output carries in the fade's second, so each one reaches the panel.
    fadeSteps = std::clamp(output.framesPerSecond(), 1, kMostFadeSteps);
    fadeLevel = fadeSteps;
    // At 25 steps a tick comes every 40 ms: the first writes level 24 of 25, the last black.
    fadeTimer.start(kFadeTime / fadeSteps);
}

void IdleKeeper::fadeStep()
{
    --fadeLevel;
    if (fadeLevel <= 0) {
        fadeTimer.stop();
        isBlank = true;
        output.write(encoder.blank());
        return;
    }
    output.write(encoder.dimmed(fadeLevel, fadeSteps));
}

void IdleKeeper::repeatLast()
{
    if (!output.writable() || !encoder.hasFrame())
        return;
    output.write(current());
}
