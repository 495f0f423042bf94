#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

// The framing of a serial line: speed, parity, data and stop bits, and the text they were given as.
struct LineSettings
{
    qint32 speed = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QString text = QStringLiteral("9600,n,8,1");

    // Bytes a second the line carries: each byte takes a start bit, its data bits, the parity
    // bit and the stop bits.
    qint64 bytesPerSecond() const;

    // "speed,parity,data bits,stop bits" with speed a whole number 50..4000000, parity
    // n/e/o/m/s, data bits 7 or 8, stop bits 1 or 2; nothing for anything else.
    static std::optional<LineSettings> parse(const QString &settings);
};
