#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QTimer;

// The time the line writer paces by, and its one alarm. Tests drive a clock of their own.
class LineClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~LineClock() = default;
    virtual TimePoint now() const = 0;
    // The handler runs once, from the event loop, at or after the time; a later call replaces the
    // alarm set before.
    virtual void wakeAt(TimePoint when) = 0;
    virtual void cancelWake() = 0;

    void setWakeHandler(std::function<void()> handler) { wake = std::move(handler); }

protected:
    void ring()
    {
        if (wake)
            wake();
    }

private:
    std::function<void()> wake;
};

// The steady clock and a precise single-shot timer.
class SteadyLineClock : public QObject, public LineClock
{
    Q_OBJECT

public:
    explicit SteadyLineClock(QObject *parent = nullptr);

    TimePoint now() const override;
    void wakeAt(TimePoint when) override;
    void cancelWake() override;

private:
    QTimer *timer;
};
