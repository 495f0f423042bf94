/*
 * Runs one numbered serial port: finds its device path, opens the transport with the stored line
 * settings and hands output to the writer, which paces it. Setting the number, the settings or a
 * path only stores them; the line takes them up at the next open. The writer starts after the
 * transport has opened and finishes before it closes, because finishing still writes to it.
 */
#include "line/serialdevice.h"

#include "line/serialtransport.h"
#include "system/programhome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

constexpr qint16 kFirstPort = 1;
constexpr qint16 kLastPort = 255;

} // namespace

SerialDevice::SerialDevice(QObject *parent)
    : QObject(parent)
    , transport(SerialTransport::create())
    , writer(*transport, clock)
{
    // The transport or the writer may notice a loss first, so both lead to the same handler.
    connect(transport.get(), &SerialTransport::lost, this, &SerialDevice::loseLine);
    connect(&writer, &LineWriter::lost, this, &SerialDevice::loseLine);
}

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
    return line.text;
}

bool SerialDevice::setSettings(const QString &settings)
{
    const std::optional<LineSettings> parsed = LineSettings::parse(settings);
    if (!parsed)
        return false;
    line = *parsed;
    return true;
}

bool SerialDevice::PortOpen() const
{
    return transport->isOpen();
}

// Opening a port that is already open succeeds without reopening it, so a new number or new
// settings need a close first. Closing blocks while the writer finishes the datagram in progress.
bool SerialDevice::setPortOpen(bool open)
{
    if (!open) {
        writer.finish();
        transport->close();
        lastError.clear();
        return true;
    }
    if (transport->isOpen())
        return true;

    if (!transport->open(devicePath(portNumber), line, &lastError))
        return false;
    lastError.clear();
    writer.start(line.bytesPerSecond());
    return true;
}

void SerialDevice::closeWith(QByteArrayView last)
{
    writer.finish(last);
    transport->close();
    lastError.clear();
}

bool SerialDevice::setControlLine(SerialTransport::ControlLine which, bool on)
{
    return transport->isOpen() && transport->setControlLine(which, on);
}

QString SerialDevice::errorString() const
{
    return lastError;
}

// True means that the writer took the bytes, not that they were sent: they may wait, and may still
// be dropped for newer ones.
bool SerialDevice::setOutput(QByteArrayView bytes)
{
    if (!transport->isOpen())
        return false;
    return writer.write(bytes);
}

qint64 SerialDevice::droppedDatagrams() const
{
    return writer.droppedDatagrams();
}

qint64 SerialDevice::writtenDatagrams() const
{
    return writer.writtenDatagrams();
}

qint64 SerialDevice::writtenBytes() const
{
    return writer.writtenBytes();
}

qint64 SerialDevice::backlogBytes() const
{
    return writer.waitingBytes();
}

qint64 SerialDevice::aheadBytes() const
{
    return writer.bytesAhead();
}

qint64 SerialDevice::lineBytesPerSecond() const
{
    return line.bytesPerSecond();
}

// A path set by name wins over the number. Otherwise number 3 looks for "com3" in the application
// folder before the built-in path is used.
QString SerialDevice::devicePath(qint16 number) const
{
    if (!namedDevice.isEmpty())
        return namedDevice;
    const QString folder = applicationFolder.isEmpty()
        ? ProgramHome::folderFor(QCoreApplication::applicationDirPath())
        : applicationFolder;
    const QString entry = QDir(folder).filePath(u"com" + QString::number(number));
    // A dangling link still names the user's device (an adapter that is unplugged); falling back
    // to a built-in port would open some other line.
    const QFileInfo info(entry);
    if (info.exists() || info.isSymLink())
        return entry;
    return SerialTransport::builtInPath(number);
}

void SerialDevice::setApplicationFolder(const QString &folder)
{
    applicationFolder = folder;
}

void SerialDevice::setDevicePath(const QString &path)
{
    namedDevice = path;
}

// A second report of the same loss finds the transport closed and does nothing, so lineLost() is
// emitted once. The writer is abandoned, not finished, since finishing would wait on a device that
// is gone.
void SerialDevice::loseLine()
{
    if (!transport->isOpen())
        return;
    writer.abandon();
    transport->close();
    lastError = QStringLiteral("the device went away");
    Q_EMIT lineLost();
}
