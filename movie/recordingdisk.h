#pragma once

#include <QString>
#include <QtGlobal>

// The system's side of a recording's file: opened for whole pages written at their place,
// bypassing the system's cache where the file system allows it, pushed to the disk, cut to size.
// Each call that fails says why in `error`.
namespace RecordingDisk {

// Pages of this size, at offsets of their multiples, from memory aligned to it.
constexpr qsizetype kPage = 4096;

using Handle = qintptr;
constexpr Handle kNoHandle = -1;

// Creates or empties the file.
Handle open(const QString &path, QString *error);
bool writeAt(Handle file, const char *data, qsizetype size, qint64 offset, QString *error);
// What is written so far, to the disk, so a power cut keeps it.
bool toDisk(Handle file, QString *error);
bool truncate(Handle file, qint64 size, QString *error);
void close(Handle file);

// Memory for text on its way to such writes: `size` bytes (a multiple of kBlockGrain) aligned
// to the page, in large pages where the system has them: it pins one for a direct write much
// faster than the 512 small pages it replaces.
constexpr qsizetype kBlockGrain = 2 * 1024 * 1024;
char *allocate(qsizetype size);
void release(char *data);
// Gives `size` bytes at `data` their memory now, leaving what they hold, so that the first store
// into them does not wait for it: a fresh large page can take milliseconds to come from a virtual
// machine's host. Only a hint; some systems do nothing.
void prepare(char *data, qsizetype size);

} // namespace RecordingDisk
