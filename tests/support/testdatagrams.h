#pragma once

#include "protocol/frameheader.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// A datagram whose bytes carry its sequence number in every four, so that whole, partial and
// reordered ones can be told apart at the far end of a line.
inline QByteArray numberedDatagram(int sequence, qsizetype size)
{
    QByteArray datagram(size, 0);
    for (qsizetype i = 0; i + 4 <= datagram.size(); i += 4) {
        datagram[i] = char(sequence >> 24);
        datagram[i + 1] = char(sequence >> 16);
        datagram[i + 2] = char(sequence >> 8);
        datagram[i + 3] = char(sequence);
    }
    return datagram;
}

// A 16x8 RGB frame whose pixel (x, y) is (k, 10x, 10y), so each LED of a panel's region says
// which frame it came from and where.
inline QByteArray placeMarkedFrame(int k)
{
    QByteArray pixels;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            pixels += char(k);
            pixels += char(10 * x);
            pixels += char(10 * y);
        }
    }
    return FrameDatagram(16, 8, 3, 255, pixels);
}

// The sequence number a numbered datagram begins with.
inline int sequenceOf(QByteArrayView datagram)
{
    const auto *bytes = reinterpret_cast<const uchar *>(datagram.data());
    return (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

// Frames of 255 x 255 and 255 x 254 pixels, to be sent in turn: the picture changes its size with
// every datagram.
inline std::vector<QByteArray> sizeChangingFrames()
{
    std::vector<QByteArray> frames;
    for (const int height : {255, 254}) {
        QByteArray pixels(255 * height, '\0');
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = char((i * 7 + height) & 0xFF);
        frames.push_back(FrameDatagram(255, height, 1, 255, pixels));
    }
    return frames;
}
