#pragma once

#include "line/lineclock.h"
#include "line/linesettings.h"
#include "line/linewriter.h"
#include "line/serialtransport.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <memory>

// The program's serial port: a port number, a settings text "speed,parity,data bits,stop bits",
// an open state and a write-only output of whole datagrams, which a line writer paces.
// Port n is the entry "comN" in the folder of this copy's settings when it exists (a link to
// /dev/ttyUSB0, say), otherwise /dev/ttyS<n-1> (COMn on Windows).
class SerialDevice : public QObject
{
    Q_OBJECT

public:
    explicit SerialDevice(QObject *parent = nullptr);
    ~SerialDevice() override;

    qint16 CommPort() const;
    // Refused (false, the old number stays) outside 1..255.
    bool setCommPort(qint16 port);

    QString Settings() const;
    // Refused (false, the old settings stay) unless "speed,parity,data,stop" with speed a whole
    // number 50..4000000, parity n/e/o/m/s, data bits 7 or 8, stop bits 1 or 2.
    bool setSettings(const QString &settings);

    bool PortOpen() const;
    // Opening fails (false, stays closed, errorString() says why) when the port is missing,
    // busy, not allowed or no serial device. Closing finishes the datagram being written.
    bool setPortOpen(bool open);
    // Why the port last failed to open or went away, in words for a user; empty while it is open
    // or was never tried.
    QString errorString() const;

    // Closes the port with these bytes as the last thing on the line, after the datagram being
    // written; what waits is dropped.
    void closeWith(QByteArrayView last);
    // Raises or lowers DTR or RTS of the open port; false where the device has no such line.
    bool setControlLine(SerialTransport::ControlLine line, bool on);

    // Takes the bytes for the line whole; false when the port is closed. They go out whole and in
    // order unless newer ones arrive before they started, which the line writer then drops.
    bool setOutput(QByteArrayView bytes);
    // setOutput() from another thread, when the line writer can take the bytes at once (see
    // LineWriter::writeIfReady); false, nothing taken, otherwise.
    bool setOutputIfReady(QByteArrayView bytes) { return writer.writeIfReady(bytes); }
    bool isOutputReady() const { return writer.isReady(); }

    qint64 droppedDatagrams() const;
    // Datagrams and bytes the device was given whole.
    qint64 writtenDatagrams() const;
    qint64 writtenBytes() const;
    // Bytes taken by setOutput() that the device has not been given yet.
    qint64 backlogBytes() const;
    // Bytes given to the device that have not left on the line yet, by its count or its pace.
    qint64 aheadBytes() const;
    // Bytes a second the line carries at its settings (start, data, parity and stop bits).
    qint64 lineBytesPerSecond() const;

    // Where port n is looked for; the folder is this copy's settings folder unless a test sets
    // another.
    QString devicePath(qint16 port) const;
    void setApplicationFolder(const QString &folder);
    // A device named by its path (/dev/ttyUSB0, a /dev/serial/by-id link) stands for every port
    // number; an empty path goes back to numbers.
    void setDevicePath(const QString &path);

Q_SIGNALS:
    // The device went away while open (adapter unplugged); the port has been closed.
    void lineLost();

private:
    void loseLine();

    std::unique_ptr<SerialTransport> transport;
    SteadyLineClock clock;
    LineWriter writer;
    QString applicationFolder;
    QString namedDevice;
    qint16 portNumber = 1;
    LineSettings line;
    QString lastError;
};
