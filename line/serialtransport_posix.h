#pragma once

#include "line/serialtransport.h"

class QSerialPort;
class QSocketNotifier;

// A serial device as a file descriptor: a tty, a USB adapter, a pseudo-terminal.
class PosixSerialTransport : public SerialTransport
{
    Q_OBJECT

public:
    explicit PosixSerialTransport(QObject *parent = nullptr);
    ~PosixSerialTransport() override;

    bool open(const QString &path, const LineSettings &settings, QString *reason) override;
    void close() override;
    bool isOpen() const override;
    WriteResult write(QByteArrayView bytes) override;
    qint64 queuedBytes() const override;
    bool waitForRoom(QDeadlineTimer deadline) override;
    bool waitUntilSent(QDeadlineTimer deadline) override;
    void setRoomWanted(bool wanted) override;
    bool setControlLine(ControlLine line, bool on) override;

private:
    // Why the port did not open the device at path: what the device itself says, else the port's
    // own error.
    QString whyPortNotOpen(const QString &path) const;
    void handleHangupWatch();

    // Opens and sets up the line and restores it on close; the bytes bypass its buffer.
    QSerialPort *port;
    QSocketNotifier *hangupWatch;
    QSocketNotifier *lineRoom;
};
