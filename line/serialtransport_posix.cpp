#include "line/serialtransport_posix.h"

#include "line/linesettings.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

bool isMemberOf(gid_t group)
{
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(std::size_t(count), 0);
    const int got = ::getgroups(count, groups.data());
    for (int k = 0; k < got; ++k) {
        if (groups[std::size_t(k)] == group)
            return true;
    }
    return false;
}

QString groupName(gid_t group)
{
    struct group entry = {};
    struct group *found = nullptr;
    char buffer[1024];
    if (::getgrgid_r(group, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(group);
}

// Why the device, which exists and belongs to group, does not open for writing.
QString describeOpenError(int error, gid_t group)
{
    if (error == EACCES || error == EPERM) {
        if (!isMemberOf(group))
            return QStringLiteral("permission denied: not a member of the group %1 that may use it")
                .arg(groupName(group));
        return QStringLiteral("permission denied");
    }
    if (error == EBUSY)
        return QStringLiteral("busy: another program holds it");
    if (error == ENOENT || error == ENXIO || error == ENODEV)
        return QStringLiteral("no such device");
    return QString::fromLocal8Bit(std::strerror(error));
}

// In words for a user, why the device at path does not open for writing; empty when it does.
QString whyNotOpen(const QString &path)
{
    const QByteArray name = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0)
        return QStringLiteral("no such device");
    const int fd = ::open(name.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return describeOpenError(errno, info.st_gid);
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    if (!terminal)
        return QStringLiteral("not a serial device");
    return QString();
}

// What a write that failed with error says of the device.
SerialTransport::WriteStatus writeFailure(int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK)
        return SerialTransport::WriteStatus::Full;
    // A line that went away answers EIO (or ENXIO/ENODEV).
    if (error == EIO || error == ENXIO || error == ENODEV)
        return SerialTransport::WriteStatus::Lost;
    return SerialTransport::WriteStatus::Failed;
}

} // namespace

std::unique_ptr<SerialTransport> SerialTransport::create()
{
    return std::make_unique<PosixSerialTransport>();
}

QString SerialTransport::builtInPath(qint16 number)
{
    return u"/dev/ttyS" + QString::number(number - 1);
}

PosixSerialTransport::PosixSerialTransport(QObject *parent)
    : SerialTransport(parent)
    , port(new QSerialPort(this))
    , hangupWatch(new QSocketNotifier(QSocketNotifier::Read, this))
    , lineRoom(new QSocketNotifier(QSocketNotifier::Write, this))
{
    hangupWatch->setEnabled(false);
    lineRoom->setEnabled(false);
    connect(
        hangupWatch, &QSocketNotifier::activated, this, &PosixSerialTransport::handleHangupWatch);
    connect(lineRoom, &QSocketNotifier::activated, this, &SerialTransport::roomAvailable);
}

PosixSerialTransport::~PosixSerialTransport() = default;

bool PosixSerialTransport::open(const QString &path, const LineSettings &settings, QString *reason)
{
    close();
    port->setPortName(path);
    port->setBaudRate(settings.speed);
    port->setDataBits(settings.dataBits);
    port->setParity(settings.parity);
    port->setStopBits(settings.stopBits);
    port->setFlowControl(QSerialPort::NoFlowControl);
    // Write-only: nothing on the line is ever read.
    if (!port->open(QIODevice::WriteOnly)) {
        if (reason)
            *reason = whyPortNotOpen(path);
        return false;
    }
    // A write-only port hears nothing of an unplugged adapter until the next write; a hang-up
    // shows as readable, so that is watched (and whatever the line sends is thrown away).
    hangupWatch->setSocket(port->handle());
    hangupWatch->setEnabled(true);
    // Setting the socket leaves it disabled until the writer wants room.
    lineRoom->setSocket(port->handle());
    return true;
}

bool PosixSerialTransport::setControlLine(ControlLine line, bool on)
{
    return line == ControlLine::Dtr ? port->setDataTerminalReady(on) : port->setRequestToSend(on);
}

void PosixSerialTransport::close()
{
    hangupWatch->setEnabled(false);
    lineRoom->setEnabled(false);
    if (port->isOpen())
        port->close();
}

bool PosixSerialTransport::isOpen() const
{
    return port->isOpen();
}

SerialTransport::WriteResult PosixSerialTransport::write(QByteArrayView bytes)
{
    WriteResult result;
    while (result.written < bytes.size()) {
        const ssize_t n = ::write(
            port->handle(), bytes.data() + result.written, size_t(bytes.size() - result.written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.status = writeFailure(errno);
            return result;
        }
        if (n == 0) {
            result.status = WriteStatus::Full;
            return result;
        }
        result.written += n;
    }
    return result;
}

qint64 PosixSerialTransport::queuedBytes() const
{
    int queued = 0;
    if (!port->isOpen() || ::ioctl(port->handle(), TIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

bool PosixSerialTransport::waitForRoom(QDeadlineTimer deadline)
{
    while (port->isOpen()) {
        pollfd line{port->handle(), POLLOUT, 0};
        const qint64 remaining = deadline.remainingTime();
        const int ready
            = ::poll(&line, 1, remaining < 0 ? -1 : int(std::min<qint64>(remaining, 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    }
    return false;
}

bool PosixSerialTransport::waitUntilSent(QDeadlineTimer deadline)
{
    // tcdrain() has no time limit; the queue count is asked every millisecond instead.
    while (queuedBytes() > 0) {
        if (deadline.hasExpired())
            return false;
        ::usleep(1000);
    }
    return true;
}

void PosixSerialTransport::setRoomWanted(bool wanted)
{
    lineRoom->setEnabled(wanted && port->isOpen());
}

QString PosixSerialTransport::whyPortNotOpen(const QString &path) const
{
    const QString reason = whyNotOpen(path);
    if (!reason.isEmpty())
        return reason;
    // A device that opens on its own but not here is held by another program: the port keeps it
    // exclusive and locked while open.
    return port->error() == QSerialPort::PermissionError
        ? QStringLiteral("busy: another program holds it")
        : port->errorString();
}

void PosixSerialTransport::handleHangupWatch()
{
    if (!port->isOpen())
        return;
    pollfd line{port->handle(), POLLIN, 0};
    if (::poll(&line, 1, 0) == 1 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        hangupWatch->setEnabled(false);
        lineRoom->setEnabled(false);
        Q_EMIT lost();
        return;
    }
    ::tcflush(port->handle(), TCIFLUSH);
}
