#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class LedEncoder;
struct OutputSettings;

// What an output shows while the stream is silent: after the idle time, one black frame (blank)
// or the last frame dimmed to black over a second (fade); and, after the repeat time without a
// write, the picture again, for controllers that go dark on a silent line. The output says how
// it writes, how many frames it carries a second and whether it can be written now.
class IdleKeeper : public QObject
{
    Q_OBJECT

public:
    // A fade's steps at most, however many frames the output carries in its second.
    static constexpr int kMostFadeSteps = 25;
    static constexpr std::chrono::milliseconds kFadeTime{1000};

    struct Output
    {
        std::function<void(QByteArrayView bytes)> write;
        std::function<int()> framesPerSecond;
        std::function<bool()> writable;
    };

    IdleKeeper(const OutputSettings &settings, LedEncoder &encoder, Output output,
        QObject *parent = nullptr);

    // A frame of the stream came: the silence is counted anew and a fade stops.
    void frameCame();
    // Bytes went out: the repeat waits anew.
    void wrote();
    void stop();
    bool blanked() const { return isBlank; }
    // What the panel should show now: the last frame, or black once blanked.
    QByteArrayView current() const;

private:
    void goIdle();
    void fadeStep();
    void repeatLast();

    const OutputSettings &given;
    LedEncoder &encoder;
    Output output;
    QTimer idleTimer;
    QTimer fadeTimer;
    QTimer repeatTimer;
    int fadeSteps = 1;
    int fadeLevel = 0;
    bool isBlank = false;
};
