#include "line/lineclock.h"

#include <QTimer>

SteadyLineClock::SteadyLineClock(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
{
    // A coarse timer may fire 5 % late, which on a slow line is tens of milliseconds of silence.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] { ring(); });
}

LineClock::TimePoint SteadyLineClock::now() const
{
    return std::chrono::steady_clock::now();
}

void SteadyLineClock::wakeAt(TimePoint when)
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now());
    timer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void SteadyLineClock::cancelWake()
{
    timer->stop();
}
