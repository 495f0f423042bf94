#pragma once

#include "line/serialtransport.h"

#include <QByteArray>

#include <windows.h>

class QWinEventNotifier;

// A serial device as a Windows communications handle (COMn): opened read-write, since the
// driver (and Wine) refuse the settings query on a handle opened for writing alone, and written
// with overlapped writes, so the event loop never waits for the line. One write is in flight at a
// time; while it is, the device takes nothing more.
class WindowsSerialTransport : public SerialTransport
{
    Q_OBJECT

public:
    explicit WindowsSerialTransport(QObject *parent = nullptr);
    ~WindowsSerialTransport() override;

    bool open(const QString &path, const LineSettings &settings, QString *reason) override;
    void close() override;
    bool isOpen() const override;
    WriteResult write(QByteArrayView bytes) override;
    qint64 queuedBytes() const override;
    bool waitForRoom(QDeadlineTimer deadline) override;
    bool waitUntilSent(QDeadlineTimer deadline) override;
    void setRoomWanted(bool wanted) override;
    bool setControlLine(ControlLine line, bool on) override;

    // The name CreateFile takes for a port: \\.\COMn for COMn (the only form from COM10 on),
    // any other path as it is.
    static QString deviceName(const QString &path);

private:
    enum class Flight { None, Pending, Failed, Lost };
    // Whether the write in flight has finished; waits up to millis for it.
    Flight settle(DWORD millis);
    void handleWriteDone();

    HANDLE device = INVALID_HANDLE_VALUE;
    OVERLAPPED flight = {};
    // The bytes of the write in flight, which must outlive the call that started it.
    QByteArray inFlight;
    bool pending = false;
    bool roomWanted = false;
    QWinEventNotifier *writeDone;
};
