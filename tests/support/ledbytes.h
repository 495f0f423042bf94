#pragma once

#include <QByteArray>

// The bytes of so many LEDs, each differing from the next, so a slice off by one shows.
inline QByteArray ledBytes(int leds)
{
    QByteArray bytes(leds * 3, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}
