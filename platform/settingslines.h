#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

struct stat;

// The lines of a settings file as the window keeps it: one value per line, each ended by CR LF,
// in the locale's encoding. Only reading; nothing in it is validated.
class SettingsLines
{
public:
    static constexpr int kLineCount = 9;
    // A value longer than this is cut: far more than any host name or number needs, and it keeps
    // a huge or endless file from stalling start-up.
    static constexpr qsizetype kLineBound = 4096;
    // Only the file's beginning is read: nine lines of the longest value and their CR LF.
    static constexpr qsizetype kReadBound = kLineCount * (kLineBound + 2);

    // At most nine lines: a line ends at CR, an LF right after a CR belongs to the line end, a lone
    // LF belongs to the value, and a last line without a terminator counts. A value is cut after
    // kLineBound bytes.
    static QStringList parse(QByteArrayView bytes);
    // The lines of the file's beginning; none when it cannot be opened or is no regular file.
    static std::optional<QStringList> read(const QString &path);

    // The file opened without blocking and without becoming a controlling terminal, and only
    // when it is a regular file (info filled in); -1 otherwise.
    static int openRegular(const QString &path, int access, struct stat *info);
    // Up to limit bytes from the file's beginning; a failed read gives what came before it.
    static QByteArray readUpTo(int fd, qsizetype limit);
};
