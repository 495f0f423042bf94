/*
 * Feeds raw datagrams to FrameSample::take, which returns either a frame or the reason for
 * refusing one. The refused rows move from a wrong magic, through an incomplete or out-of-range
 * header, to an unsupported channel count. The accepted rows show that the header alone decides:
 * missing pixels or a size of zero still make a frame.
 */
#include "protocol/frameheader.h"
#include "status/framesample.h"

#include <QTest>

using Refusal = FrameSample::Refusal;
// Needed for the refusal to be a column type in the test table.
Q_DECLARE_METATYPE(FrameSample::Refusal)

class TestFrameSample : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refused_data();
    void refused();
    void taken_data();
    void taken();
};

void TestFrameSample::refused_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("empty") << QByteArray() << Refusal::NotMcuf;
    QTest::newRow("heartbeat") << QByteArray::fromHex("424242420000000000000000")
                               << Refusal::NotMcuf;
    // The first four bytes match, so this is no longer NotMcuf; it is refused because the header
    // stops there.
    QTest::newRow("magic alone") << QByteArray::fromHex("23542666") << Refusal::ShortHeader;
    // Ten bytes, two short of a full header: the maxval field is missing.
    QTest::newRow("no maxval") << QByteArray::fromHex("23542666000100010001")
                               << Refusal::ShortHeader;
    // The header is complete, but its first field is 0x8000, or 32768, one more than a signed
    // 16-bit number holds. It is refused with the same reason as a short header.
    QTest::newRow("field out of range")
        << QByteArray::fromHex("2354266680000001000100ff") << Refusal::ShortHeader;
    QTest::newRow("no channels") << QByteArray::fromHex("23542666000100010000 00ff 00")
                                 << Refusal::Channels;
    // Here and in the next row there are enough pixel bytes for one pixel, so the channel count is
    // the only ground for refusal.
    QTest::newRow("two channels") << QByteArray::fromHex("23542666000100010002 00ff 0000")
                                  << Refusal::Channels;
    QTest::newRow("four channels")
        << QByteArray::fromHex("23542666000100010004 00ff 00000000") << Refusal::Channels;
}

void TestFrameSample::refused()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Refusal, refusal);
    const auto taken = FrameSample::take(datagram, {});
    // Checked first because std::get throws if the variant holds a frame instead.
    QVERIFY(std::holds_alternative<Refusal>(taken));
    QCOMPARE(std::get<Refusal>(taken), refusal);
}

void TestFrameSample::taken_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("maxval");
    // Height comes before width in the header: 0002 0003 is a frame 3 wide and 2 high.
    QTest::newRow("grey 3 × 2") << QByteArray::fromHex("23542666 0002 0003 0001 00ff 000102030405")
                                << 3 << 2 << 1 << 255;
    // 0x03e8 is 1000, so a maxval beyond what a byte can hold is accepted.
    QTest::newRow("rgb 1 × 1, maxval 1000")
        << QByteArray::fromHex("23542666 0001 0001 0003 03e8 010203") << 1 << 1 << 3 << 1000;
    // The header claims 16 pixels and none follow.
    QTest::newRow("pixels missing still a frame")
        << QByteArray::fromHex("23542666 0004 0004 0001 000f") << 4 << 4 << 1 << 15;
    QTest::newRow("empty frame") << QByteArray::fromHex("23542666 0000 0000 0001 00ff") << 0 << 0
                                 << 1 << 255;
}

void TestFrameSample::taken()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(int, maxval);
    // The time is passed in and not read from a clock, so the frame must carry exactly this value.
    const RelaySnapshot::Clock::time_point at{std::chrono::seconds(42)};
    const auto taken = FrameSample::take(datagram, at);
    QVERIFY(std::holds_alternative<RelaySnapshot::Frame>(taken));
    const RelaySnapshot::Frame &frame = std::get<RelaySnapshot::Frame>(taken);
    QCOMPARE(frame.width, width);
    QCOMPARE(frame.height, height);
    QCOMPARE(frame.channels, channels);
    QCOMPARE(frame.maxval, maxval);
    // The datagram is kept whole, header included, and not cut down to its pixels.
    QCOMPARE(frame.datagram, datagram);
    QVERIFY(frame.at == at);
}

QTEST_GUILESS_MAIN(TestFrameSample)
#include "tst_framesample.moc"
