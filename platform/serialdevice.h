#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <deque>

class QSerialPort;
class QSocketNotifier;
class QTimer;

// The program's serial port: a port number, a settings text "speed,parity,data bits,stop bits",
// an open state and a write-only output.
// Port n is the entry "comN" beside the executable when it exists (a link to /dev/ttyUSB0, say),
// otherwise /dev/ttyS<n-1> (COMn on Windows).
class SerialDevice : public QObject
{
    Q_OBJECT

public:
    // Bytes that may wait for the line: what it carries in kBacklogMillis at its set speed, but
    // at least kBacklogDatagrams of the largest datagram since the port opened, so that a line
    // that keeps up on average rides out a momentary lag. Never more than kBacklogLimit: eight
    // of the largest UDP datagrams (64 KiB each).
    static constexpr qint64 kBacklogMillis = 100;
    static constexpr qint64 kBacklogDatagrams = 8;
    static constexpr qint64 kBacklogLimit = 8 * 64 * 1024;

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
    // Opening fails (false, stays closed) when the port is missing, busy or no serial device.
    bool setPortOpen(bool open);

    // Hands the bytes to the line whole, or drops them whole when the backlog is full; returns
    // whether they were taken. Taken bytes go out whole and in order, over as many writes as the
    // line needs, unless the port is closed first.
    bool setOutput(QByteArrayView bytes);

    qint64 droppedDatagrams() const;
    // Bytes taken by setOutput() that the line has not accepted yet.
    qint64 backlogBytes() const;
    // How many bytes may wait for the line when a datagram of this size arrives.
    qint64 backlogCap(qint64 datagramSize) const;
    // Bytes a second the line carries at its settings (start, data, parity and stop bits).
    qint64 lineBytesPerSecond() const;

    // Where port n is looked for; the folder is the executable's unless a test sets another.
    QString devicePath(qint16 port) const;
    void setApplicationFolder(const QString &folder);
    // A device named by its path (/dev/ttyUSB0, a /dev/serial/by-id link) stands for every port
    // number; an empty path goes back to numbers.
    void setDevicePath(const QString &path);

Q_SIGNALS:
    // The device went away while open (adapter unplugged); the port has been closed.
    void lineLost();

private:
    enum class WriteResult { Done, Full, Failed, Lost };
    static constexpr int kRetryMillis = 10;

    void handleHangupWatch();
    void handleLineRoom();
    void waitFor(WriteResult result);
    WriteResult writeBacklog();
    WriteResult writeOut(QByteArrayView bytes, qsizetype *written);
    void dropBacklog();
    void loseLine();

    QSerialPort *port;
    QSocketNotifier *hangupWatch = nullptr;
    QSocketNotifier *lineRoom = nullptr;
    QTimer *retry = nullptr;
    // Whole datagrams waiting for the line; the first may be partly written already.
    std::deque<QByteArray> backlog;
    qsizetype headWritten = 0;
    qint64 waitingBytes = 0;
    // The largest datagram handed over since the port opened, and the line's speed then.
    qint64 largestDatagram = 0;
    qint64 bytesPerSecond = 960;
    QString applicationFolder;
    QString namedDevice;
    qint16 portNumber = 1;
    QString lineSettings = QStringLiteral("9600,n,8,1");
    qint64 dropped = 0;
};
