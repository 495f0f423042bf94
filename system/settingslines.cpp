/*
 * Cuts a byte source into at most nine raw values, and decodes them in a separate step. Bytes in
 * memory and an open file both pass through collect(), which pulls chunks by offset from a
 * callback, so the rules for line ends and lengths stand in one place. split() and readBytes()
 * supply the callbacks; parse() and read() add the decoding. Files come in through openRegular(),
 * and readBytes() closes the descriptor before it returns.
 */
#include "system/settingslines.h"

#include "system/fileaccess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The first CR or LF in [pos, end), or end.
const char *lineEndIn(const char *pos, const char *end)
{
    while (pos < end && *pos != '\r' && *pos != '\n')
        ++pos;
    return pos;
}

} // namespace

QByteArrayList SettingsLines::collect(const ReadAt &readAt)
{
    QByteArrayList lines;
    QByteArray value;
    // A line has begun (an empty last line without its line end is no line).
    bool inLine = false;
    // The chunk ended on a CR, so an LF at the next one's start belongs to that line end.
    bool afterCr = false;
    QByteArray chunk(kChunkSize, Qt::Uninitialized);
    qint64 offset = 0;
    while (lines.size() < kLineCount && offset < kScanBound) {
        const qsizetype got
            = readAt(chunk.data(), qMin<qint64>(kChunkSize, kScanBound - offset), offset);
        if (got <= 0)
            break;
        offset += got;
        const char *pos = chunk.constData();
        const char *const end = pos + got;
        if (afterCr && *pos == '\n')
            ++pos;
        afterCr = false;
        while (pos < end && lines.size() < kLineCount) {
            const char *const valueEnd = lineEndIn(pos, end);
            inLine = true;
            // The room left falls to 0 but never below, as value never exceeds kLineBound. With
            // 4000 bytes held and 300 more before the line end, 96 are appended and 204 passed
            // over.
            value.append(pos, qMin<qsizetype>(valueEnd - pos, kLineBound - value.size()));
            // No line end in this chunk: value and inLine carry over, so the next chunk continues
            // the same line.
            if (valueEnd == end) {
                pos = end;
                break;
            }
            lines.append(value);
            value.clear();
            inLine = false;
            pos = valueEnd + 1;
            if (*valueEnd == '\r') {
                if (pos == end)
                    afterCr = true;
                else if (*pos == '\n')
                    ++pos;
            }
        }
    }
    // "a\r\nb" gives two lines, "a\r\n" only one, since inLine was cleared at the line end.
    if (inLine && lines.size() < kLineCount)
        lines.append(value);
    return lines;
}

QByteArrayList SettingsLines::split(QByteArrayView bytes)
{
    return collect([bytes](char *buffer, qsizetype size, qint64 offset) -> qsizetype {
        // This check keeps the subtraction below from going negative.
        if (offset >= bytes.size())
            return 0;
        const qsizetype n = qMin<qsizetype>(size, bytes.size() - qsizetype(offset));
        std::memcpy(buffer, bytes.data() + offset, size_t(n));
        return n;
    });
}

QStringList SettingsLines::decode(const QByteArrayList &lines)
{
    QStringList texts;
    for (const QByteArray &line : lines)
        texts.append(QString::fromLocal8Bit(line));
    return texts;
}

QStringList SettingsLines::parse(QByteArrayView bytes)
{
    return decode(split(bytes));
}

std::optional<QByteArrayList> SettingsLines::readBytes(const QString &path)
{
    struct stat info = {};
    const int fd = openRegular(path, O_RDONLY, &info);
    if (fd < 0)
        return std::nullopt;
    const QByteArrayList lines
        = collect([fd](char *buffer, qsizetype size, qint64 offset) -> qsizetype {
              // An interrupted read is repeated at the same offset; any other failure is passed on
              // as a negative count, which ends collect() with the lines so far.
              for (;;) {
                  const qint64 n = FileAccess::readAt(fd, buffer, size, offset);
                  if (n >= 0 || errno != EINTR)
                      return qsizetype(n);
              }
          });
    FileAccess::close(fd);
    return lines;
}

std::optional<QStringList> SettingsLines::read(const QString &path)
{
    const std::optional<QByteArrayList> lines = readBytes(path);
    if (!lines)
        return std::nullopt;
    return decode(*lines);
}

// Opening a FIFO or a device must not wait or change anything before fstat() says what the
// path is.
int SettingsLines::openRegular(const QString &path, int access, struct stat *info)
{
    const int fd = FileAccess::open(path, access);
    if (fd < 0)
        return -1;
    // Asking the descriptor, not the path, means the file checked is the one read later, even if
    // the path is replaced meanwhile.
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
        // A read may return less than asked, so each one continues at got until the limit or the
        // end.
        const qint64 n = FileAccess::readAt(fd, bytes.data() + got, limit - got, got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    // Drops the uninitialized tail that no read has filled.
    bytes.truncate(got);
    return bytes;
}
