#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into one signal of the event loop, so that a program stops
// through its normal shut-down path instead of dying where the signal found it. Only the first
// signal is passed on: a second Ctrl+C while the program is stopping does not start it again.
// Once caught, the signals stay caught until the process ends, so a burst of them can never end
// it half way through its shut-down.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    // Catches the signals from now on, before there is an event loop: one that arrives early
    // waits for the first instance. False when that could not be set up (no socket pair).
    static bool catchSignals();

    // Catches the signals if that was not done yet, and passes on a stop that is waiting.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the handlers could not be set up; the program then stops as before.
    bool isActive() const;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void handleNotifier();

    QSocketNotifier *notifier = nullptr;
    bool passedOn = false;
};
