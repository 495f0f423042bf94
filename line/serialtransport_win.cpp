/*
 * Writes to a COM port with overlapped writes, one at a time. write() copies the bytes into
 * inFlight and starts them; while pending is set, the driver owns that copy and the OVERLAPPED
 * flight. Apart from close(), which cancels, settle() alone ends a pending write, and write(),
 * waitForRoom() and handleWriteDone() go through it. The event in flight serves both the blocking
 * waits and the notifier that wakes the event loop. A write's outcome is told once, to whichever
 * caller settles it.
 */
#include "line/serialtransport_win.h"

#include "line/linesettings.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWinEventNotifier>

#include <algorithm>

namespace {

// Errors that say the port itself has gone (an adapter pulled out), not one failed write.
bool meansGone(DWORD error)
{
    // Access denied means gone here, on a port that was already open, whereas describe() words the
    // same code as busy.
    return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_REMOVED
        || error == ERROR_FILE_NOT_FOUND || error == ERROR_GEN_FAILURE
        || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE;
}

QString describe(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("no such device");
    // A port is exclusive: denied means another program holds it.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("busy: another program holds it");
    default:
        break;
    }
    // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the
    // cast and the LocalFree(). On failure text stays null, which LocalFree() accepts. Trimming
    // drops the line break that system messages end with.
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                                   : QStringLiteral("error %1").arg(error);
    ::LocalFree(text);
    return message;
}

bool configure(HANDLE device, const LineSettings &settings)
{
    // Filled from the driver first, so fields not set below keep their present values.
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(device, &dcb))
        return false;
    dcb.BaudRate = DWORD(settings.speed);
    dcb.ByteSize = settings.dataBits == QSerialPort::Data7 ? 7 : 8;
    switch (settings.parity) {
    case QSerialPort::EvenParity:
        dcb.Parity = EVENPARITY;
        break;
    case QSerialPort::OddParity:
        dcb.Parity = ODDPARITY;
        break;
    case QSerialPort::MarkParity:
        dcb.Parity = MARKPARITY;
        break;
    case QSerialPort::SpaceParity:
        dcb.Parity = SPACEPARITY;
        break;
    default:
        dcb.Parity = NOPARITY;
        break;
    }
    dcb.fParity = dcb.Parity != NOPARITY;
    dcb.StopBits = settings.stopBits == QSerialPort::TwoStop ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    // No flow control: the line writer paces the device itself.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // Both lines are raised on opening; setControlLine() can change them afterwards.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // Otherwise a line error would stop further transfers until ClearCommError() is called.
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(device, &dcb))
        return false;
    // Writes take as long as the line needs; nothing is ever read.
    COMMTIMEOUTS timeouts = {};
    // The write time-outs stay zero, which means none; settle() relies on that when it takes
    // success to mean every byte was written.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    return ::SetCommTimeouts(device, &timeouts) != 0;
}

} // namespace

std::unique_ptr<SerialTransport> SerialTransport::create()
{
    return std::make_unique<WindowsSerialTransport>();
}

QString SerialTransport::builtInPath(qint16 number)
{
    return u"COM" + QString::number(number);
}

WindowsSerialTransport::WindowsSerialTransport(QObject *parent)
    : SerialTransport(parent)
    , writeDone(new QWinEventNotifier(this))
{
    // Manual reset, so the notifier's wait does not use up the signal before settle() looks at it;
    // write() resets it for each new write.
    flight.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeDone->setHandle(flight.hEvent);
    writeDone->setEnabled(false);
    connect(
        writeDone, &QWinEventNotifier::activated, this, &WindowsSerialTransport::handleWriteDone);
}

WindowsSerialTransport::~WindowsSerialTransport()
{
    // The order matters: close() ends a write that still uses the event, and the notifier must
    // stop watching the handle before it is closed.
    close();
    delete writeDone;
    ::CloseHandle(flight.hEvent);
}

QString WindowsSerialTransport::deviceName(const QString &path)
{
    // Only a bare port name gets the prefix: com12 becomes \\.\com12, while //./COM3 merely has
    // its slashes turned.
    static const QRegularExpression port(
        QStringLiteral("^COM[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    if (port.match(path).hasMatch())
        return u"\\\\.\\" + path;
    return QDir::toNativeSeparators(path);
}

bool WindowsSerialTransport::open(
    const QString &path, const LineSettings &settings, QString *reason)
{
    close();
    const QString name = deviceName(path);
    // Share mode 0 makes the port exclusive, and the overlapped flag is what lets WriteFile()
    // return before the line is done.
    device = ::CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()),
        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        if (reason)
            *reason = describe(::GetLastError());
        return false;
    }
    if (!configure(device, settings)) {
        // Kept before CloseHandle(), which may overwrite the last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(device);
        device = INVALID_HANDLE_VALUE;
        if (reason)
            *reason = error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED
                ? QStringLiteral("not a serial device")
                : describe(error);
        return false;
    }
    return true;
}

void WindowsSerialTransport::close()
{
    writeDone->setEnabled(false);
    roomWanted = false;
    if (device == INVALID_HANDLE_VALUE)
        return;
    // CancelIo() only asks. The blocking GetOverlappedResult() waits until the driver has let go
    // of flight and inFlight; clearing the bytes sooner would pull memory from under it.
    if (pending) {
        ::CancelIo(device);
        DWORD done = 0;
        ::GetOverlappedResult(device, &flight, &done, TRUE);
        pending = false;
    }
    inFlight.clear();
    ::CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
}

bool WindowsSerialTransport::isOpen() const
{
    return device != INVALID_HANDLE_VALUE;
}

WindowsSerialTransport::Flight WindowsSerialTransport::settle(DWORD millis)
{
    // None means the device is free: nothing was in flight, or it finished well. Pending changes
    // no state, so settle() can be called again.
    if (!pending)
        return Flight::None;
    if (::WaitForSingleObject(flight.hEvent, millis) != WAIT_OBJECT_0)
        return Flight::Pending;
    pending = false;
    // The event stays signalled until the next write, so an enabled notifier would keep firing.
    writeDone->setEnabled(false);
    DWORD done = 0;
    const bool ok = ::GetOverlappedResult(device, &flight, &done, FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
    inFlight.clear();
    // Without write time-outs a write that succeeds has taken every byte.
    if (ok)
        return Flight::None;
    return meansGone(error) ? Flight::Lost : Flight::Failed;
}

SerialTransport::WriteResult WindowsSerialTransport::write(QByteArrayView bytes)
{
    WriteResult result;
    if (!isOpen()) {
        result.status = WriteStatus::Lost;
        return result;
    }
    // The earlier write is settled first. If it is unfinished or failed, that is the answer, with
    // written 0: none of the new bytes were taken.
    switch (settle(0)) {
    case Flight::Pending:
        result.status = WriteStatus::Full;
        return result;
    case Flight::Lost:
        result.status = WriteStatus::Lost;
        return result;
    case Flight::Failed:
        result.status = WriteStatus::Failed;
        return result;
    case Flight::None:
        break;
    }
    if (bytes.isEmpty())
        return result;

    // A deep copy, since the driver may read it long after the caller's bytes are gone.
    inFlight = bytes.toByteArray();
    ::ResetEvent(flight.hEvent);
    flight.Offset = flight.OffsetHigh = 0;
    DWORD done = 0;
    // Finished at once: pending stays false and the notifier off, so there is nothing to settle
    // later.
    if (::WriteFile(device, inFlight.constData(), DWORD(inFlight.size()), &done, &flight)) {
        inFlight.clear();
        result.written = qsizetype(done);
        if (result.written < bytes.size())
            result.status = WriteStatus::Full;
        return result;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_IO_PENDING) {
        // The driver holds the bytes now; the next write waits until it is through with them.
        pending = true;
        writeDone->setEnabled(true);
        // Counted as written although the line may have barely begun; a later failure shows only
        // through settle().
        result.written = bytes.size();
        return result;
    }
    inFlight.clear();
    result.status = meansGone(error) ? WriteStatus::Lost : WriteStatus::Failed;
    return result;
}

qint64 WindowsSerialTransport::queuedBytes() const
{
    if (!isOpen())
        return 0;
    DWORD errors = 0;
    COMSTAT status = {};
    const qint64 queued = ::ClearCommError(device, &errors, &status) ? qint64(status.cbOutQue) : 0;
    // The larger, not the sum, as both may count the same bytes: with 1000 in flight and 400 in
    // the driver's queue the answer is 1000, until settle() retires the write.
    return std::max<qint64>(queued, pending ? inFlight.size() : 0);
}

bool WindowsSerialTransport::waitForRoom(QDeadlineTimer deadline)
{
    if (!isOpen())
        return false;
    const qint64 remaining = deadline.remainingTime();
    // A negative remainder means no deadline. A finite one is capped just below INFINITE, so that
    // it cannot turn into an endless wait.
    const DWORD millis
        = remaining < 0 ? INFINITE : DWORD(std::min<qint64>(remaining, INFINITE - 1));
    return settle(millis) == Flight::None;
}

bool WindowsSerialTransport::waitUntilSent(QDeadlineTimer deadline)
{
    // Settles the write first; queuedBytes() never does, and would go on counting it until the
    // deadline.
    if (!waitForRoom(deadline))
        return false;
    while (queuedBytes() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

bool WindowsSerialTransport::setControlLine(ControlLine line, bool on)
{
    const DWORD function
        = line == ControlLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    return device != INVALID_HANDLE_VALUE && ::EscapeCommFunction(device, function);
}

void WindowsSerialTransport::setRoomWanted(bool wanted)
{
    roomWanted = wanted && isOpen();
    // With no write in flight there is room now, which is told from the event loop as the
    // write's completion would be.
    if (roomWanted && !pending)
        QTimer::singleShot(0, this, [this] {
            // Asked again because a write may have started, or close() cleared the wish, before
            // the event loop got here.
            if (roomWanted && !pending)
                Q_EMIT roomAvailable();
        });
}

void WindowsSerialTransport::handleWriteDone()
{
    switch (settle(0)) {
    case Flight::Pending:
        return;
    case Flight::Lost:
        Q_EMIT lost();
        return;
    // A failed write leaves the device as free as a finished one, so both announce room.
    case Flight::Failed:
    case Flight::None:
        if (roomWanted)
            Q_EMIT roomAvailable();
        return;
    }
}
