#pragma once

#include <QString>
#include <QStringView>

#include <optional>

class QCommandLineParser;

// The command-line forms the programs share.
namespace CommandLine {

struct HostPort
{
    QString host;
    std::optional<quint16> port;
};

// Digits only (no sign, no blanks), within lowest..highest.
std::optional<qint32> wholeNumber(QStringView text, qint32 lowest, qint32 highest);

// A serial port by its number as Windows users type it: n, COMn or comn (any case), or the
// device name \\.\COMn; within 1..highest.
std::optional<qint32> portNumber(QStringView text, qint32 highest);

// HOST, HOST:PORT or [IPv6]:PORT; a bare IPv6 address (more than one colon, no brackets) is a
// host alone. Empty when the host is missing, a bracket is not closed, or a port is given empty,
// not a number or outside lowestPort..65535.
std::optional<HostPort> hostPort(QStringView text, quint16 lowestPort = 1);

// Why the parser refused the arguments, in the programs' own style: an unknown option quoted
// (it comes from outside), Qt's other texts in small letters without the full stop.
QString parseRefusal(const QCommandLineParser &parser);

// Answers --help or --version on standard output, on every system (Qt's own answer is a message
// box on Windows when there is no console); whether it answered.
bool answerHelpOrVersion(const QCommandLineParser &parser);

} // namespace CommandLine
