/*
 * Does a recording's disk work through Win32 calls, each failure reported in the system's own
 * words. Each write carries its own offset, so blocks land in place wherever the file pointer
 * stands.
 */
#include "movie/recordingdisk.h"

#include <QDir>

#include <new>
#include <windows.h>

namespace {

// Call it straight after the failing call, before another one replaces the last error. The false
// it returns lets callers write `|| failed(error)`.
bool failed(QString *error)
{
    *error = qt_error_string(int(::GetLastError()));
    return false;
}

HANDLE handleOf(RecordingDisk::Handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

} // namespace

// Through the system's cache: unbuffered writes there want the sector size of the volume, and a
// recording on Windows is no server's daily load.
RecordingDisk::Handle RecordingDisk::open(const QString &path, QString *error)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Others may read, rename or delete the file while it is recorded, but not open it for
    // writing.
    const HANDLE file
        = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failed(error);
        return kNoHandle;
    }
    return reinterpret_cast<Handle>(file);
}

bool RecordingDisk::writeAt(
    Handle file, const char *data, qsizetype size, qint64 offset, QString *error)
{
    while (size > 0) {
        // On a handle opened without FILE_FLAG_OVERLAPPED this only gives the position, in two
        // halves: 5 GiB is OffsetHigh 1 and Offset 0x40000000.
        OVERLAPPED at{};
        at.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(quint64(offset) >> 32);
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so larger sizes go in steps of 1 GiB.
        const DWORD chunk = DWORD(std::min<qsizetype>(size, 1 << 30));
        if (!::WriteFile(handleOf(file), data, chunk, &written, &at))
            return failed(error);
        // A successful write of nothing sets no error and would loop forever, so it is reported as
        // a full disk.
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return failed(error);
        }
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

bool RecordingDisk::toDisk(Handle file, QString *error)
{
    return ::FlushFileBuffers(handleOf(file)) || failed(error);
}

bool RecordingDisk::truncate(Handle file, qint64 size, QString *error)
{
    // SetEndOfFile cuts at the file pointer, which therefore has to move first.
    LARGE_INTEGER end{};
    end.QuadPart = size;
    return (::SetFilePointerEx(handleOf(file), end, nullptr, FILE_BEGIN)
               && ::SetEndOfFile(handleOf(file)))
        || failed(error);
}

void RecordingDisk::close(Handle file)
{
    if (file != kNoHandle)
        ::CloseHandle(handleOf(file));
}

char *RecordingDisk::allocate(qsizetype size)
{
    return static_cast<char *>(::operator new(size_t(size), std::align_val_t(kPage)));
}

void RecordingDisk::prepare(char *, qsizetype) { }

// The alignment must be the one allocate() used, as aligned delete requires.
void RecordingDisk::release(char *data)
{
    ::operator delete(data, std::align_val_t(kPage));
}
