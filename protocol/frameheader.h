#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>

// An MCUF frame datagram: magic, four big-endian header fields, then one byte per pixel.
constexpr std::array<char, 4> kFrameMagic{0x23, 0x54, 0x26, 0x66};
constexpr qsizetype kHeaderSize = 12;

// The two datagrams the program sends; fixed values.
constexpr std::array<char, 12> kHeartbeatDatagram{0x42, 0x42, 0x42, 0x42, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<char, 12> kGoodbyeDatagram{0x42, 0x42, 0x42, 0x43, 0, 0, 0, 0, 0, 0, 0, 0};

inline QByteArrayView bytesOf(const std::array<char, 12> &datagram)
{
    return QByteArrayView(datagram.data(), qsizetype(datagram.size()));
}

// Each field is 0..32767, or empty when its bytes are missing or its first byte is 0x80 or more.
struct FrameHeader
{
    std::optional<int> height;
    std::optional<int> width;
    std::optional<int> channels;
    std::optional<int> maxval;
};

// Empty when the datagram is no frame datagram (shorter than the magic, or another magic).
std::optional<FrameHeader> ReadFrameHeader(QByteArrayView datagram);

// A frame datagram: the magic, the four fields big-endian (each taken modulo 65536, so a caller can
// also write values that the reader refuses), then the pixel bytes as given.
QByteArray FrameDatagram(int width, int height, int channels, int maxval, QByteArrayView pixels);
