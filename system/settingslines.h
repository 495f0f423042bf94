#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct stat;

// The lines of a settings file as the window keeps it: one value per line, each ended by CR LF
// as the window writes it, or by LF or CR alone as an editor may have left it, in the locale's
// encoding. Only reading; nothing in it is validated.
class SettingsLines
{
public:
    // The values in the order of their lines; the window and the relay both read them so.
    enum class Line { Server, Port, CellWidth, CellHeight, Red, Green, Blue, SerialPort, Speed };
    static constexpr int kLineCount = int(Line::Speed) + 1;
    // The line's place in the file, counted from 1 as messages name it.
    static constexpr int lineNumber(Line line) { return int(line) + 1; }
    // A value longer than this is cut: far more than any host name or number needs. The rest of
    // its line is skipped, so the lines after it still count.
    static constexpr qsizetype kLineBound = 4096;
    // No more than this is looked at in all, so that a huge file without line ends (or an
    // endless one) still opens at once; the lines ended before it are read.
    static constexpr qint64 kScanBound = 16 * 1024 * 1024;
    // Bytes taken from the file at a time.
    static constexpr qsizetype kChunkSize = 64 * 1024;

    // Reads up to size bytes at the offset into buffer: the count read, 0 at the end, negative
    // on a failure, which ends the reading like the end of the file.
    using ReadAt = std::function<qsizetype(char *buffer, qsizetype size, qint64 offset)>;

    // At most nine lines: a line ends at CR LF, CR or LF, and a last line without a terminator
    // counts. A value is cut after kLineBound bytes. The bytes as they stand in the file.
    static QByteArrayList collect(const ReadAt &readAt);
    static QByteArrayList split(QByteArrayView bytes);
    // The lines in the locale's encoding.
    static QStringList decode(const QByteArrayList &lines);
    static QStringList parse(QByteArrayView bytes);

    // The lines of the file; none when it cannot be opened or is no regular file.
    static std::optional<QByteArrayList> readBytes(const QString &path);
    static std::optional<QStringList> read(const QString &path);

    // The file opened without blocking and without becoming a controlling terminal, and only
    // when it is a regular file (info filled in); -1 otherwise.
    static int openRegular(const QString &path, int access, struct stat *info);
    // Up to limit bytes from the file's beginning; a failed read gives what came before it.
    static QByteArray readUpTo(int fd, qsizetype limit);
};
