#include "movie/recordingdisk.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool failed(QString *error)
{
    *error = qt_error_string(errno);
    return false;
}

} // namespace

RecordingDisk::Handle RecordingDisk::open(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    int fd = -1;
#ifdef O_DIRECT
    // A file system that takes no direct writes (some virtual ones) says so here.
    do
        fd = ::open(name.constData(), kFlags | O_DIRECT, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    if (errno != EINVAL) {
        failed(error);
        return kNoHandle;
    }
#endif
    do
        fd = ::open(name.constData(), kFlags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failed(error);
        return kNoHandle;
    }
    return fd;
}

bool RecordingDisk::writeAt(
    Handle file, const char *data, qsizetype size, qint64 offset, QString *error)
{
    const int fd = int(file);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (written > 0) {
            data += written;
            size -= written;
            offset += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
#ifdef O_DIRECT
        // A direct write refused (a full disk or a size limit that leaves no whole page, an
        // alignment this device wants otherwise): the rest of the file goes through the cache,
        // which writes what still fits and then gives the error that tells why.
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_DIRECT)) {
            if (::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0)
                continue;
        }
#endif
        if (written == 0)
            errno = ENOSPC;
        return failed(error);
    }
    return true;
}

bool RecordingDisk::toDisk(Handle file, QString *error)
{
    // A file system that keeps nothing to sync (a pipe, some virtual ones) is no write error.
    if (::fdatasync(int(file)) == 0 || errno == EINVAL || errno == EROFS)
        return true;
    return failed(error);
}

bool RecordingDisk::truncate(Handle file, qint64 size, QString *error)
{
    int result = -1;
    do
        result = ::ftruncate(int(file), off_t(size));
    while (result < 0 && errno == EINTR);
    return result == 0 || failed(error);
}

void RecordingDisk::close(Handle file)
{
    if (file != kNoHandle)
        ::close(int(file));
}

char *RecordingDisk::allocate(qsizetype size)
{
    void *data = ::operator new(size_t(size), std::align_val_t(kBlockGrain));
#ifdef MADV_HUGEPAGE
    // Only a hint: without large pages the memory still serves.
    ::madvise(data, size_t(size), MADV_HUGEPAGE);
#endif
    return static_cast<char *>(data);
}

void RecordingDisk::prepare(char *data, qsizetype size)
{
#ifdef MADV_POPULATE_WRITE
    ::madvise(data, size_t(size), MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

void RecordingDisk::release(char *data)
{
    ::operator delete(data, std::align_val_t(kBlockGrain));
}
