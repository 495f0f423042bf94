#include "platform/serialdevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr qint16 kFirstPort = 1;
constexpr qint16 kLastPort = 255;
constexpr qint32 kSlowestSpeed = 50;
constexpr qint32 kFastestSpeed = 4'000'000;

struct LineSettings
{
    qint32 speed = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QString text;

    // Start bit, data bits, parity bit, stop bits.
    qint64 bytesPerSecond() const
    {
        const int bits = 1 + (dataBits == QSerialPort::Data7 ? 7 : 8)
            + (parity == QSerialPort::NoParity ? 0 : 1)
            + (stopBits == QSerialPort::TwoStop ? 2 : 1);
        return std::max<qint64>(1, speed / bits);
    }
};

std::optional<LineSettings> parseSettings(const QString &settings)
{
    const QStringList items = settings.split(u',');
    if (items.size() != 4)
        return std::nullopt;

    LineSettings line;
    const QString &speed = items[0];
    if (speed.isEmpty() || speed.size() > 7
        || !std::all_of(speed.begin(), speed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    line.speed = speed.toInt();
    if (line.speed < kSlowestSpeed || line.speed > kFastestSpeed)
        return std::nullopt;

    const QString parity = items[1].toLower();
    if (parity == u"n")
        line.parity = QSerialPort::NoParity;
    else if (parity == u"e")
        line.parity = QSerialPort::EvenParity;
    else if (parity == u"o")
        line.parity = QSerialPort::OddParity;
    else if (parity == u"m")
        line.parity = QSerialPort::MarkParity;
    else if (parity == u"s")
        line.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    if (items[2] == u"7")
        line.dataBits = QSerialPort::Data7;
    else if (items[2] == u"8")
        line.dataBits = QSerialPort::Data8;
    else
        return std::nullopt;

    if (items[3] == u"1")
        line.stopBits = QSerialPort::OneStop;
    else if (items[3] == u"2")
        line.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;

    line.text = QString::number(line.speed) + u',' + parity + u',' + items[2] + u',' + items[3];
    return line;
}

} // namespace

SerialDevice::SerialDevice(QObject *parent)
    : QObject(parent)
    , port(new QSerialPort(this))
{ }

// Defined here because the unique_ptr needs the complete SerialTransport type, which the header
// only declares.
SerialDevice::~SerialDevice() = default;

qint16 SerialDevice::CommPort() const
{
    return portNumber;
}

bool SerialDevice::setCommPort(qint16 number)
{
    if (number < kFirstPort || number > kLastPort)
        return false;
    portNumber = number;
    return true;
}

QString SerialDevice::Settings() const
{
    return lineSettings;
}

bool SerialDevice::setSettings(const QString &settings)
{
    const auto line = parseSettings(settings);
    if (!line)
        return false;
    lineSettings = line->text;
    bytesPerSecond = line->bytesPerSecond();
    return true;
}

bool SerialDevice::PortOpen() const
{
    return port->isOpen();
}

bool SerialDevice::setPortOpen(bool open)
{
    if (!open) {
        if (hangupWatch)
            hangupWatch->setEnabled(false);
        dropBacklog();
        if (port->isOpen())
            port->close();
        return true;
    }
    if (port->isOpen())
        return true;

    const LineSettings line = parseSettings(lineSettings).value_or(LineSettings{});
    port->setPortName(devicePath(portNumber));
    port->setBaudRate(line.speed);
    port->setDataBits(line.dataBits);
    port->setParity(line.parity);
    port->setStopBits(line.stopBits);
    port->setFlowControl(QSerialPort::NoFlowControl);
    // Write-only: nothing on the line is ever read. The port only opens, sets up and closes the
    // line; the bytes go out through the backlog below, which never cuts a datagram.
#ifdef Q_OS_WIN
    // Windows (and Wine) refuse the settings query on a port opened for writing alone.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite;
#else
    const QIODevice::OpenMode mode = QIODevice::WriteOnly;
#endif
    if (!port->open(mode))
        return false;
    largestDatagram = 0;

#ifdef Q_OS_UNIX
    // A write-only port hears nothing of an unplugged adapter until the next write; a hangup
    // shows as readable, so watch for that (and throw away whatever the line sends).
    if (!hangupWatch) {
        hangupWatch = new QSocketNotifier(QSocketNotifier::Read, this);
        connect(hangupWatch, &QSocketNotifier::activated, this, &SerialDevice::handleHangupWatch);
    }
    hangupWatch->setSocket(port->handle());
    hangupWatch->setEnabled(true);
    if (!retry) {
        retry = new QTimer(this);
        retry->setSingleShot(true);
        retry->setInterval(kRetryMillis);
        connect(retry, &QTimer::timeout, this, &SerialDevice::handleLineRoom);
    }
    // On only while datagrams wait for room on the line.
    if (!lineRoom) {
        lineRoom = new QSocketNotifier(QSocketNotifier::Write, this);
        connect(lineRoom, &QSocketNotifier::activated, this, &SerialDevice::handleLineRoom);
    }
    lineRoom->setSocket(port->handle());
#endif
    return true;
}

bool SerialDevice::setOutput(QByteArrayView bytes)
{
    if (!port->isOpen())
        return false;
    if (bytes.isEmpty())
        return true;
#ifdef Q_OS_UNIX
    // Whatever room the line has made since the last write is used before the backlog is judged
    // full: its notification may still be waiting behind this datagram in the event loop.
    if (!backlog.empty() && !retry->isActive()) {
        handleLineRoom();
        if (!port->isOpen())
            return false;
    }
#endif
    if (waitingBytes + bytes.size() > backlogCap(bytes.size())) {
        ++dropped;
        return false;
    }
    largestDatagram = std::max<qint64>(largestDatagram, bytes.size());

#ifdef Q_OS_UNIX
    if (backlog.empty()) {
        // Nothing waits: written straight from the caller's bytes, with no copy on the way to the
        // line; only what the line does not take now is kept.
        qsizetype written = 0;
        const WriteResult result = writeOut(bytes, &written);
        if (result == WriteResult::Done)
            return true;
        if (result == WriteResult::Lost) {
            loseLine();
            return false;
        }
        backlog.emplace_back(bytes.data(), bytes.size());
        headWritten = written;
        waitingBytes += bytes.size() - written;
        waitFor(result);
        return true;
    }
    // The line was just found full, or a failed write waits for its retry: these bytes follow
    // when it has room.
    backlog.emplace_back(bytes.data(), bytes.size());
    waitingBytes += bytes.size();
    return true;
#else
    port->write(bytes.data(), bytes.size());
    return true;
#endif
}

qint64 SerialDevice::droppedDatagrams() const
{
    return dropped;
}

qint64 SerialDevice::backlogBytes() const
{
#ifdef Q_OS_UNIX
    return waitingBytes;
#else
    return port->isOpen() ? port->bytesToWrite() : 0;
#endif
}

qint64 SerialDevice::backlogCap(qint64 datagramSize) const
{
    const qint64 lineTime = bytesPerSecond * kBacklogMillis / 1000;
    const qint64 largest = std::max(largestDatagram, datagramSize);
    return std::min(kBacklogLimit, std::max(lineTime, kBacklogDatagrams * largest));
}

qint64 SerialDevice::lineBytesPerSecond() const
{
    return bytesPerSecond;
}

QString SerialDevice::devicePath(qint16 number) const
{
    if (!namedDevice.isEmpty())
        return namedDevice;
    const QString folder
        = applicationFolder.isEmpty() ? QCoreApplication::applicationDirPath() : applicationFolder;
    const QString entry = QDir(folder).filePath(u"com" + QString::number(number));
    // A dangling link still names the user's device (an adapter that is unplugged); falling back
    // to a built-in port would open some other line.
    const QFileInfo info(entry);
    if (info.exists() || info.isSymLink())
        return entry;
#ifdef Q_OS_WIN
    return u"COM" + QString::number(number);
#else
    return u"/dev/ttyS" + QString::number(number - 1);
#endif
}

void SerialDevice::setApplicationFolder(const QString &folder)
{
    applicationFolder = folder;
}

void SerialDevice::setDevicePath(const QString &path)
{
    namedDevice = path;
}

void SerialDevice::handleHangupWatch()
{
#ifdef Q_OS_UNIX
    if (!port->isOpen())
        return;
    pollfd line{port->handle(), POLLIN, 0};
    if (::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        loseLine();
        return;
    }
    ::tcflush(port->handle(), TCIFLUSH);
#endif
}

void SerialDevice::handleLineRoom()
{
#ifdef Q_OS_UNIX
    const WriteResult result = writeBacklog();
    if (result == WriteResult::Lost)
        loseLine();
    else
        waitFor(result);
#endif
}

void SerialDevice::waitFor(WriteResult result)
{
    // A full line says when it has room. A failed write is tried again a little later rather
    // than in a loop against a line that keeps failing, and not only when the next datagram
    // comes.
    lineRoom->setEnabled(result == WriteResult::Full);
    if (result == WriteResult::Failed)
        retry->start();
}

// Writes what waits until the line is full. A full line (EAGAIN) is no failure: the rest of the
// datagram goes out when the line has room again, so the far end never sees part of one.
SerialDevice::WriteResult SerialDevice::writeBacklog()
{
    while (!backlog.empty()) {
        const qsizetype before = headWritten;
        const WriteResult result = writeOut(backlog.front(), &headWritten);
        waitingBytes -= headWritten - before;
        if (result != WriteResult::Done)
            return result;
        backlog.pop_front();
        headWritten = 0;
    }
    return WriteResult::Done;
}

// Writes the bytes from the written-th on until all are out or the line stops taking them.
SerialDevice::WriteResult SerialDevice::writeOut(QByteArrayView bytes, qsizetype *written)
{
#ifdef Q_OS_UNIX
    while (*written < bytes.size()) {
        const ssize_t n
            = ::write(port->handle(), bytes.data() + *written, size_t(bytes.size() - *written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return WriteResult::Full;
            // A line that went away answers EIO (or ENXIO/ENODEV).
            if (errno == EIO || errno == ENXIO || errno == ENODEV)
                return WriteResult::Lost;
            return WriteResult::Failed;
        }
        if (n == 0)
            return WriteResult::Full;
        *written += n;
    }
#else
    Q_UNUSED(bytes);
    Q_UNUSED(written);
#endif
    return WriteResult::Done;
}

void SerialDevice::dropBacklog()
{
    backlog.clear();
    headWritten = 0;
    waitingBytes = 0;
    if (lineRoom)
        lineRoom->setEnabled(false);
    if (retry)
        retry->stop();
}

void SerialDevice::loseLine()
{
    if (!port->isOpen())
        return;
    if (hangupWatch)
        hangupWatch->setEnabled(false);
    dropBacklog();
    port->close();
    Q_EMIT lineLost();
}
