#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

class QFileInfo;

// The file calls that the settings code makes on a descriptor, the same on every platform. On
// Windows the C runtime opens files in text mode unless told otherwise, which would turn the
// file's CR LF into LF; these open them as bytes.
namespace FileAccess {

// Open flags that keep a FIFO or a terminal from stalling or taking over the program (where
// there are such things) and keep the descriptor from child processes.
int open(const QString &path, int access);
int close(int fd);
// One read or write at an offset, as pread()/pwrite(): the count done, or -1 with errno set.
qint64 readAt(int fd, char *data, qint64 size, qint64 offset);
qint64 writeAt(int fd, const char *data, qint64 size, qint64 offset);
bool truncate(int fd, qint64 size);
bool sync(int fd);
// A new file that replaces an existing one keeps that file's owner and group; true when it
// does (nothing to change, or changed), false when this user cannot give it away. Windows
// files have no such owner to keep.
bool keepOwner(int fd, const QFileInfo &existing);
// Whether the file is this user's own; on Windows, whose files have no such owner here, every
// file the user can reach is.
bool isOwn(const QFileInfo &file);
// A write past the process's file size limit fails like one on a full disk instead of ending
// the program.
void failOversizedWrites();

// The user's own settings folder, for a copy whose own folder takes no files: the XDG config
// home's "vexilo", or %APPDATA%\Vexilo on Windows.
QString userSettingsFolder();

} // namespace FileAccess
