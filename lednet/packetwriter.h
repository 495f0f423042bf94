#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Appends the fields of a packet in network order, and fills in a length once the end is known.
class PacketWriter
{
public:
    explicit PacketWriter(qsizetype reserve);

    void put8(quint8 value);
    void put16(quint16 value);
    void put32(quint32 value);
    void put16LittleEndian(quint16 value);
    void putBytes(QByteArrayView bytes);
    void putZeros(qsizetype count);
    // Overwrites the two bytes at offset, for the flags-and-length fields counted to the end.
    void set16(qsizetype offset, quint16 value);

    qsizetype size() const { return bytes.size(); }
    QByteArray take() { return std::move(bytes); }

private:
    QByteArray bytes;
};
