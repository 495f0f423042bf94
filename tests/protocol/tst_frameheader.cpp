/*
 * Tests reading and writing the header of a frame datagram: four magic bytes, then height, width,
 * channels and maxval as two bytes each, high byte first. Two tests feed raw bytes to
 * ReadFrameHeader, and the last one passes it what FrameDatagram builds. The magic alone decides
 * whether there is a header at all; a field that is cut short or has its top bit set comes back
 * absent, and the others are still read.
 */
#include "protocol/frameheader.h"

#include <QTest>

using Field = std::optional<int>;
// Lets a column of test data hold an optional field, so that absent and zero stay two different
// expected values.
Q_DECLARE_METATYPE(Field)

class TestFrameHeader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notAFrame_data();
    void notAFrame();
    void fields_data();
    void fields();
    void writtenFrameReadsBack_data();
    void writtenFrameReadsBack();
};

void TestFrameHeader::notAFrame_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("#");
    QTest::newRow("two bytes") << QByteArray("#T");
    QTest::newRow("three bytes") << QByteArray("#T&");
    QTest::newRow("last magic byte off") << QByteArray::fromHex("2354266700020003000100ff0102");
    QTest::newRow("first magic byte off") << QByteArray::fromHex("2254266600020003000100ff");
    // As long as a full header, so its length alone does not tell it from a frame.
    QTest::newRow("heartbeat") << QByteArray(kHeartbeatDatagram.data(), 12);
}

void TestFrameHeader::notAFrame()
{
    QFETCH(QByteArray, datagram);
    QVERIFY(!ReadFrameHeader(datagram).has_value());
}

void TestFrameHeader::fields_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Field>("height");
    QTest::addColumn<Field>("width");
    QTest::addColumn<Field>("channels");
    QTest::addColumn<Field>("maxval");
    const Field absent;
    QTest::newRow("magic alone") << QByteArray("#T&f") << absent << absent << absent << absent;
    QTest::newRow("one field byte")
        << QByteArray::fromHex("2354266600") << absent << absent << absent << absent;
    QTest::newRow("ten bytes: no maxval") << QByteArray::fromHex("23542666000200030001") << Field(2)
                                          << Field(3) << Field(1) << absent;
    // The eleventh byte is half of maxval, and half a field counts as absent.
    QTest::newRow("eleven bytes: no maxval") << QByteArray::fromHex("2354266600020003000100")
                                             << Field(2) << Field(3) << Field(1) << absent;
    // 0100 is 256, so the high byte comes first; ffff has its top bit set and is absent.
    QTest::newRow("zero and 256") << QByteArray::fromHex("23542666000001000000ffff") << Field(0)
                                  << Field(256) << Field(0) << absent;
    QTest::newRow("largest and absent") << QByteArray::fromHex("235426667fff8000ffff00ff")
                                        << Field(32767) << absent << absent << Field(255);
    QTest::newRow("pixels ignored") << QByteArray::fromHex("235426660002000300010fff0a141e")
                                    << Field(2) << Field(3) << Field(1) << Field(4095);
}

void TestFrameHeader::fields()
{
    QFETCH(QByteArray, datagram);
    const auto header = ReadFrameHeader(datagram);
    QVERIFY(header.has_value());
    QTEST(header->height, "height");
    QTEST(header->width, "width");
    QTEST(header->channels, "channels");
    QTEST(header->maxval, "maxval");
}

void TestFrameHeader::writtenFrameReadsBack_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("maxval");
    QTest::addColumn<QByteArray>("pixels");
    QTest::addColumn<Field>("readWidth");
    QTest::addColumn<Field>("readMaxval");
    QTest::newRow("3 x 2") << 3 << 2 << 1 << 255 << QByteArray("\x0a\x14\x1e\x28\x32\x3c")
                           << Field(3) << Field(255);
    QTest::newRow("no pixels") << 0 << 0 << 0 << 0 << QByteArray() << Field(0) << Field(0);
    // Two bytes of pixels beside such fields show that the length is not checked against them.
    QTest::newRow("largest fields")
        << 32767 << 32767 << 32767 << 32767 << QByteArray("ab") << Field(32767) << Field(32767);
    // 32768 is written as 8000 and 65535 as ffff; the writer takes both, and the reader gives no
    // value for them.
    QTest::newRow("high byte 0x80 is refused")
        << 32768 << 1 << 3 << 65535 << QByteArray(1, '\0') << Field() << Field();
}

void TestFrameHeader::writtenFrameReadsBack()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(int, maxval);
    QFETCH(QByteArray, pixels);
    // The function takes width before height, while the datagram holds height first; a swap would
    // show in the row of 3 x 2.
    const QByteArray datagram = FrameDatagram(width, height, channels, maxval, pixels);
    QCOMPARE(datagram.size(), kHeaderSize + pixels.size());
    QCOMPARE(datagram.mid(kHeaderSize), pixels);
    const auto header = ReadFrameHeader(datagram);
    QVERIFY(header.has_value());
    QTEST(header->width, "readWidth");
    // Height and channels stay within 32767 in every row, so they can be compared with what was
    // written.
    QCOMPARE(header->height, Field(height));
    QCOMPARE(header->channels, Field(channels));
    QTEST(header->maxval, "readMaxval");
}

QTEST_GUILESS_MAIN(TestFrameHeader)
#include "tst_frameheader.moc"
