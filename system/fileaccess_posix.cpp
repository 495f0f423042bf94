#include "system/fileaccess.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int FileAccess::open(const QString &path, int access)
{
    return ::open(QFile::encodeName(path).constData(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int FileAccess::close(int fd)
{
    return ::close(fd);
}

qint64 FileAccess::readAt(int fd, char *data, qint64 size, qint64 offset)
{
    return ::pread(fd, data, size_t(size), off_t(offset));
}

qint64 FileAccess::writeAt(int fd, const char *data, qint64 size, qint64 offset)
{
    return ::pwrite(fd, data, size_t(size), off_t(offset));
}

bool FileAccess::truncate(int fd, qint64 size)
{
    return ::ftruncate(fd, off_t(size)) == 0;
}

bool FileAccess::sync(int fd)
{
    return ::fsync(fd) == 0;
}

bool FileAccess::keepOwner(int fd, const QFileInfo &existing)
{
    if (existing.ownerId() == ::geteuid() && existing.groupId() == ::getegid())
        return true;
    return ::fchown(fd, existing.ownerId(), existing.groupId()) == 0;
}

bool FileAccess::isOwn(const QFileInfo &file)
{
    return file.ownerId() == ::geteuid();
}

void FileAccess::failOversizedWrites()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

QString FileAccess::userSettingsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/vexilo";
}
