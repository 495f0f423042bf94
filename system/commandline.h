#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The command-line forms the programs share.
namespace CommandLine {

struct HostPort
{
    QString host;
    std::optional<quint16> port;
};

// Digits only (no sign, no blanks), within lowest..highest.
std::optional<qint32> wholeNumber(QStringView text, qint32 lowest, qint32 highest);

// HOST, HOST:PORT or [IPv6]:PORT; a bare IPv6 address (more than one colon, no brackets) is a
// host alone. Empty when the host is missing, a bracket is not closed, or a port is given empty,
// not a number or outside lowestPort..65535.
std::optional<HostPort> hostPort(QStringView text, quint16 lowestPort = 1);

} // namespace CommandLine
