/*
 * Reads a serial line's settings from text and works out how many bytes a second they allow.
 * Parsing checks the four parts in order and gives up at the first bad one, so a result always has
 * all of them valid.
 */
#include "line/linesettings.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr qint32 kSlowestSpeed = 50;
constexpr qint32 kFastestSpeed = 4'000'000;

} // namespace

// With 9600,n,8,1 a byte takes 1 + 8 + 0 + 1 = 10 bits, giving 960; with 9600,e,7,2 it takes 11,
// giving 872 after rounding down.
qint64 LineSettings::bytesPerSecond() const
{
    const int bits = 1 + (dataBits == QSerialPort::Data7 ? 7 : 8)
        + (parity == QSerialPort::NoParity ? 0 : 1) + (stopBits == QSerialPort::TwoStop ? 2 : 1);
    return std::max<qint64>(1, speed / bits);
}

std::optional<LineSettings> LineSettings::parse(const QString &settings)
{
    const QStringList items = settings.split(u',');
    if (items.size() != 4)
        return std::nullopt;

    LineSettings line;
    const QString &speed = items[0];
    // Allowing digits alone rules out signs and spaces, and seven of them, enough for the fastest
    // speed, cannot overflow toInt().
    if (speed.isEmpty() || speed.size() > 7
        || !std::all_of(speed.begin(), speed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    line.speed = speed.toInt();
    if (line.speed < kSlowestSpeed || line.speed > kFastestSpeed)
        return std::nullopt;

    const QString parity = items[1].toLower();
    if (parity == u"n")
        line.parity = QSerialPort::NoParity;
    else if (parity == u"e")
        line.parity = QSerialPort::EvenParity;
    else if (parity == u"o")
        line.parity = QSerialPort::OddParity;
    else if (parity == u"m")
        line.parity = QSerialPort::MarkParity;
    else if (parity == u"s")
        line.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    if (items[2] == u"7")
        line.dataBits = QSerialPort::Data7;
    else if (items[2] == u"8")
        line.dataBits = QSerialPort::Data8;
    else
        return std::nullopt;

    if (items[3] == u"1")
        line.stopBits = QSerialPort::OneStop;
    else if (items[3] == u"2")
        line.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;

    // Rebuilt from the accepted values, so "09600,N,8,1" is kept as "9600,n,8,1".
    line.text = QString::number(line.speed) + u',' + parity + u',' + items[2] + u',' + items[3];
    return line;
}
