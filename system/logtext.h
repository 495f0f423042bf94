#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Outside text (a host from the settings file, a device path from the command line) as it goes
// into a log or error line: in single quotes, with control characters and quotes escaped, so one
// event stays one line and nothing reaches the terminal or the journal as a control sequence.
// Backslashes stay as they are, so a Windows device name reads as typed (\\.\COM5).
namespace LogText {

// \n \r \t, \xNN for the other C0 controls and DEL, \uXXXX for C1 controls, line and paragraph
// separators, direction overrides and U+FFFD (what a decoder puts for bytes it could not read).
QString quoted(QStringView text);
// Bytes read as UTF-8; a byte that starts no valid sequence is shown as \xNN.
QString quoted(QByteArrayView bytes);

} // namespace LogText
