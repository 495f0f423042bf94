#pragma once

#include <QByteArray>
#include <QtGlobal>

// Log lines for the journal: when standard error is the journal's stream (JOURNAL_STREAM names
// its device and inode), each line starts with its syslog priority, "<4>" for a warning, so
// that "journalctl -p warning" finds it. On a terminal or a file the lines stay as they are.
namespace JournalStream {

// The syslog priority of a message type: 7 debug, 6 info, 4 warning, 3 critical, 2 fatal.
int priorityOf(QtMsgType type);

bool standardErrorIsJournal();
// "<4>" and the like when standard error is the journal, else empty: for lines written to
// standard error directly.
QByteArray linePrefix(QtMsgType type);

// Installs the prefixing message handler when standard error is the journal; whether it did.
bool install();

} // namespace JournalStream
