/*
 * Reads the beginning of a regular file and splits it into values. read() gets a descriptor from
 * openRegular(), collects a bounded number of bytes with readUpTo(), parses them and closes the
 * descriptor, which belongs to openRegular()'s caller.
 */
#include "platform/settingslines.h"

#include "platform/fileaccess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

QStringList SettingsLines::parse(QByteArrayView bytes)
{
    QStringList lines;
    qsizetype pos = 0;
    while (lines.size() < kLineCount && pos < bytes.size()) {
        qsizetype end = bytes.indexOf('\r', pos);
        if (end < 0)
            end = bytes.size();
        lines.append(QString::fromLocal8Bit(bytes.sliced(pos, qMin(end - pos, kLineBound))));
        // Moves past the whole line even when its value was cut: of 5000 bytes the first 4096 are
        // kept and the other 904 skipped, not taken as the next value.
        pos = end + 1;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
    }
    return lines;
}

std::optional<QStringList> SettingsLines::read(const QString &path)
{
    struct stat info = {};
    const int fd = openRegular(path, O_RDONLY, &info);
    if (fd < 0)
        return std::nullopt;
    const QStringList lines = parse(readUpTo(fd, kReadBound));
    FileAccess::close(fd);
    return lines;
}

// Opening a FIFO or a device must not wait or change anything before fstat() says what the
// path is.
int SettingsLines::openRegular(const QString &path, int access, struct stat *info)
{
    const int fd = FileAccess::open(path, access);
    if (fd < 0)
        return -1;
    // Checking the open descriptor rather than the path means the file examined is the one later
    // read.
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        FileAccess::close(fd);
        return -1;
    }
    return fd;
}

QByteArray SettingsLines::readUpTo(int fd, qsizetype limit)
{
    QByteArray bytes(limit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < limit) {
        // A read may return less than asked, so each one continues at offset got until the limit,
        // end of file or an error.
        const qint64 n = FileAccess::readAt(fd, bytes.data() + got, limit - got, got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}
