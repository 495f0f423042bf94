#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into one signal of the event loop, so that a program stops
// through its normal shut-down path instead of dying where the signal found it. Only the first
// signal is passed on: a second Ctrl+C while the program is stopping does not start it again.
// One instance per process; it restores the default handlers when destroyed.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the handlers could not be set up (no pipe); the program then stops as before.
    bool isActive() const;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void handleNotifier();

    QSocketNotifier *notifier = nullptr;
    bool passedOn = false;
};
