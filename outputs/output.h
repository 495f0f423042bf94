#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

// One place the stream goes: a panel behind a serial line, or (beside it) one on the network. The
// relay hands every datagram to each output; an output paces, converts and drops on its own, so a
// slow one never holds back a fast one.
class Output : public QObject
{
    Q_OBJECT

public:
    enum class State {
        // Not started, or stopped.
        Closed,
        // Open, waiting out the open delay before the first write.
        Opening,
        Open,
        // The device is missing or went away; retried every tick.
        Away,
    };

    // What an output can say of itself, for the log and the status endpoint.
    struct Figures
    {
        // The device path, or the address, as the user named it.
        QString device;
        State state = State::Closed;
        // Times the device has been opened since start.
        qint64 opens = 0;
        // Why it is Away, in words for a user; empty otherwise.
        QString reason;
        // Bits per second of the line (0 for a network output) and its framing ("8n1").
        qint64 speed = 0;
        QString framing;
        QString format;
        // Frames handed to the device whole, and their bytes (framing included).
        qint64 framesWritten = 0;
        qint64 bytesWritten = 0;
        // Frames taken that never reached the device whole: older ones that a newer one replaced.
        qint64 framesDropped = 0;
        // Datagrams that arrived while the device was away or not yet writable.
        qint64 framesWhileAway = 0;
        // Frames skipped as unfit for the format (not RGB, too many LEDs).
        qint64 framesSkipped = 0;
        // How long the newest frame given will take until its last byte is out at the far end:
        // what waits in the program and the driver, at the line's pace.
        double ageMs = 0;
    };

    using QObject::QObject;

    // Opens the device; a device that is missing is retried by tick().
    virtual void start() = 0;
    // One datagram of the stream, as it came.
    virtual void showFrame(QByteArrayView datagram) = 0;
    // Once a second: reopens a device that is away.
    virtual void tick() = 0;
    // The last thing on the line (black, for a blank or fade output), then closed, within the
    // time the frame on its way needs.
    virtual void stop() = 0;
    virtual Figures figures() const = 0;
    // Frames wait for the line already; such an output is served after those that write at once.
    // One that sends each frame as it comes never is.
    virtual bool backlogged() const { return false; }
    // showFrame() on another thread, for an output that can write this datagram there at once,
    // with nothing of its own to do first; false, nothing done, otherwise (the default), and the
    // datagram then comes through showFrame().
    virtual bool showFrameDirect(QByteArrayView) { return false; }
    // On the output's thread: whether showFrameDirect() would take a datagram of the last size
    // now.
    virtual bool readyForDirect() const { return false; }

Q_SIGNALS:
    // A line for the relay's log: a state change, a capacity warning, skipped frames.
    void logged(QtMsgType type, const QString &text);
    // The device went away while open.
    void lost();
};
