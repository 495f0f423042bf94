#pragma once

#include "leds/ledencoder.h"
#include "line/serialdevice.h"
#include "outputs/idlekeeper.h"
#include "outputs/output.h"
#include "outputs/outputsettings.h"
#include "outputs/skippedframes.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>

// A panel (or any device) behind a serial line: the line's own writer (newest first, whole frames),
// the output's format, what it writes when the stream goes silent, the wait after opening for
// boards that reset, and a warning when the line cannot carry the stream.
class SerialOutput : public Output
{
    Q_OBJECT

public:
    // The stream's rate is measured over this long.
    static constexpr std::chrono::milliseconds kRateWindow{1000};

    explicit SerialOutput(const OutputSettings &settings, QObject *parent = nullptr);

    // The line by its path, or by the window's port number when the path is empty, and its
    // settings in the device's form ("57600,n,8,1"); false (nothing changed) when refused.
    bool setLine(const QString &path, qint16 number, const QString &lineSettings);
    QString lineName() const;
    const OutputSettings &settings() const { return given; }

    void start() override;
    void showFrame(QByteArrayView datagram) override;
    void tick() override;
    void stop() override;
    Figures figures() const override;
    bool backlogged() const override;
    bool showFrameDirect(QByteArrayView datagram) override;
    bool readyForDirect() const override;

private:
    void setState(State next);
    // The frames counted for the stream's rate, those written from another thread among them.
    void countFrames(qint64 frames);
    void openLine();
    void handleLineLost();
    void endOpenDelay();
    void write(QByteArrayView bytes);
    void noteSkipped(LedEncoder::Outcome outcome, QByteArrayView datagram);
    void noteRate(qint64 frameBytes);
    void checkCapacity();
    // Frames a second the line carries of the frames it is given now.
    double lineFramesPerSecond() const;

    OutputSettings given;
    SerialDevice serial;
    LedEncoder encoder;
    State state = State::Closed;
    qint64 opens = 0;
    QTimer openDelay;
    IdleKeeper idle;
    bool passThrough = false;
    qint64 whileAway = 0;
    SkippedFrames skippedFrames;
    // The stream's rate over the last window, and the frame size it was last judged for.
    QElapsedTimer rateWindow;
    qint64 framesInWindow = 0;
    qint64 streamRate = -1;
    qint64 frameBytes = 0;
    qint64 judgedBytes = -1;
    // For showFrameDirect(): open and passing datagrams through unchanged, and the size of the
    // datagrams last seen here (another size is judged here first); the frames it wrote.
    std::atomic<bool> directOpen{false};
    std::atomic<qint64> directBytes{-1};
    std::atomic<qint64> directFrames{0};
};
