#pragma once

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

struct LineSettings;

// The way bytes reach one serial device on this platform: it opens and sets up the line, writes
// without ever blocking the event loop, says how much the driver still holds, and tells when the
// device can take more or has gone away. It keeps no bytes of its own; what waits for the line
// is the line writer's.
class SerialTransport : public QObject
{
    Q_OBJECT

public:
    enum class WriteStatus {
        // Every byte given was taken.
        Done,
        // The device took what it could (maybe nothing) and has no room for more now.
        Full,
        // The write failed for a reason that may pass; worth trying again later.
        Failed,
        // The device went away (unplugged, hung up).
        Lost,
    };
    struct WriteResult
    {
        qsizetype written = 0;
        WriteStatus status = WriteStatus::Done;
    };

    using QObject::QObject;

    // The transport of the platform this program was built for.
    static std::unique_ptr<SerialTransport> create();
    // The system's own name for serial port n (1 for the first), where no link names another.
    static QString builtInPath(qint16 number);

    // Opens the device at path with the settings, for writing (read-write where the system will
    // not set up a port opened for writing alone; nothing is read). On failure it stays closed and
    // reason says why, in words for a user: no such device, permission denied (and why), busy.
    virtual bool open(const QString &path, const LineSettings &settings, QString *reason) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Hands over as much of the bytes as the device takes now.
    virtual WriteResult write(QByteArrayView bytes) = 0;
    // Bytes the driver holds that have not left on the line; 0 where it cannot tell (a
    // pseudo-terminal always says 0).
    virtual qint64 queuedBytes() const = 0;
    // Waits, blocking, until the device can take more; false when the deadline passes first or
    // the device is gone.
    virtual bool waitForRoom(QDeadlineTimer deadline) = 0;
    // Waits, blocking, until what the driver holds has left on the line, where the driver can
    // tell; false when the deadline passes first.
    virtual bool waitUntilSent(QDeadlineTimer deadline) = 0;
    // Raises (on) or lowers a modem control line of the open device; false where the device has
    // none (a pseudo-terminal).
    enum class ControlLine { Dtr, Rts };
    virtual bool setControlLine(ControlLine line, bool on) = 0;
    // While wanted, roomAvailable() is raised from the event loop whenever the device can take
    // more.
    virtual void setRoomWanted(bool wanted) = 0;

Q_SIGNALS:
    void roomAvailable();
    // Raised once from the event loop when an open device goes away; it is left open for the
    // owner to close.
    void lost();
};
