#pragma once

#include "system/settingslines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class TextBox;

// Where a copy of the program keeps its settings. A portable copy (the build tree, any folder of
// one's own) keeps them beside the executable; an installed copy, recognised by the marker its
// install rules put at <prefix>/share/vexilo/installed, keeps each user's under the XDG config
// home and never writes into its install folder. A portable copy in a folder the user cannot
// write (one under Program Files) keeps them in the user's own folder (the XDG config home's
// vexilo, %APPDATA%\Vexilo on Windows), first read from the copy's own file; when that file
// itself may be written, it stays the copy's settings and is rewritten in place.
struct SettingsHome
{
    // Holds settings.ini and the comN links of the serial ports.
    QString folder;
    // Read instead when the folder holds no settings.ini yet: an administrator's system-wide
    // file, or empty.
    QString systemFile;
    // The settings file when it is not the folder's settings.ini: a writable one beside a copy
    // whose folder takes no files. Empty otherwise.
    QString file;
};

// The nine box texts kept in "settings.ini", one per line, each ended by CR LF, in the
// locale's encoding (UTF-8 on Debian). Nothing in it is validated.
class SettingsFile
{
public:
    static constexpr int kLineCount = SettingsLines::kLineCount;
    static constexpr qsizetype kLineBound = SettingsLines::kLineBound;
    // A file rewritten in place is first kept in memory to be written back on a failure; a larger
    // one is left as it is.
    static constexpr qint64 kRestoreBound = 1024 * 1024;
    // In file order, each at the place of its SettingsLines::Line.
    using Boxes = std::array<TextBox *, kLineCount>;

    // The folder given (tests use a temporary one), or the home of this copy when none is.
    explicit SettingsFile(const Boxes &boxes, const QString &folder = QString());
    SettingsFile(const Boxes &boxes, const SettingsHome &home);

    // The home of a copy whose executable lies in the given folder.
    static SettingsHome homeFor(const QString &executableFolder);

    QString folder() const;
    QString path() const;

    // Assigns line k to box k, one line at a time, so that a colour box's change handler sees
    // the lines before it already assigned. A missing or short file leaves the rest as they are;
    // anything but a regular file is not read.
    void LoadSettings();

    // Writes the nine texts through a temporary file renamed over the old one, which keeps the
    // old file's owner and group, so a failure part way (a full disk) keeps the previous file
    // whole. Where no temporary file can be made, a writable file is rewritten in place and
    // written back as it was if that fails. A read-only file, a folder without write rights and
    // anything but a regular file are left as they are. Tells whether the texts are saved; a
    // read-only file, left on purpose, counts as saved. A save that fails says so in one line on
    // standard error.
    bool SaveSettings();

    // The lines as SettingsLines reads them.
    static QStringList parseLines(QByteArrayView bytes);
    // Each value followed by CR LF.
    static QByteArray serialise(const QStringList &values);

private:
    // A line as it was read: the text its box was given and the file's own bytes of it.
    struct ReadLine
    {
        QString text;
        QByteArray bytes;
    };

    void load(const QString &file);
    bool save(const QString &target);
    QByteArray contents() const;

    Boxes boxes;
    SettingsHome home;
    std::array<std::optional<ReadLine>, kLineCount> readLines;
};
