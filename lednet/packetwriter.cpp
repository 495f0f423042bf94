/*
 * Builds a packet by appending to one byte array. The wider integers are split by shifts, so the
 * byte order does not depend on the host.
 */
#include "lednet/packetwriter.h"

PacketWriter::PacketWriter(qsizetype reserve)
{
    bytes.reserve(reserve);
}

void PacketWriter::put8(quint8 value)
{
    bytes.append(char(value));
}

void PacketWriter::put16(quint16 value)
{
    put8(quint8(value >> 8));
    put8(quint8(value));
}

void PacketWriter::put32(quint32 value)
{
    put16(quint16(value >> 16));
    put16(quint16(value));
}

void PacketWriter::put16LittleEndian(quint16 value)
{
    put8(quint8(value));
    put8(quint8(value >> 8));
}

void PacketWriter::putBytes(QByteArrayView data)
{
    bytes.append(data.data(), data.size());
}

void PacketWriter::putZeros(qsizetype count)
{
    bytes.append(count, '\0');
}

// Both bytes must have been written already, so offset + 1 has to be below size().
void PacketWriter::set16(qsizetype offset, quint16 value)
{
    bytes[offset] = char(value >> 8);
    bytes[offset + 1] = char(value);
}
