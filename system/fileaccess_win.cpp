#include "system/fileaccess.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

} // namespace

int FileAccess::open(const QString &path, int access)
{
    return ::_wopen(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
        access | _O_BINARY | _O_NOINHERIT);
}

int FileAccess::close(int fd)
{
    return ::_close(fd);
}

// ReadFile and WriteFile with an offset leave the descriptor's own position alone, as
// pread()/pwrite() do.
qint64 FileAccess::readAt(int fd, char *data, qint64 size, qint64 offset)
{
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(offset));
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD done = 0;
    if (!::ReadFile(handleOf(fd), data, DWORD(qMin<qint64>(size, 1 << 30)), &done, &at)) {
        // Reading at or past the end is no failure: it gives nothing, as read() does.
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        errno = EIO;
        return -1;
    }
    return done;
}

qint64 FileAccess::writeAt(int fd, const char *data, qint64 size, qint64 offset)
{
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(offset));
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD done = 0;
    if (!::WriteFile(handleOf(fd), data, DWORD(qMin<qint64>(size, 1 << 30)), &done, &at)) {
        errno = ::GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return done;
}

bool FileAccess::truncate(int fd, qint64 size)
{
    return ::_chsize_s(fd, size) == 0;
}

bool FileAccess::sync(int fd)
{
    return ::FlushFileBuffers(handleOf(fd)) != 0;
}

bool FileAccess::keepOwner(int, const QFileInfo &)
{
    return true;
}

bool FileAccess::isOwn(const QFileInfo &)
{
    return true;
}

void FileAccess::failOversizedWrites() { }

QString FileAccess::userSettingsFolder()
{
    const QString roaming = qEnvironmentVariable("APPDATA");
    if (!roaming.isEmpty())
        return QDir::fromNativeSeparators(roaming) + u"/Vexilo";
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
