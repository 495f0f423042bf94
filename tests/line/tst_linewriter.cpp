#include "line/lineclock.h"
#include "line/linesettings.h"
#include "line/linewriter.h"
#include "line/serialtransport.h"
#include "tests/support/testdatagrams.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

using TimePoint = LineClock::TimePoint;

// Time that moves only when the test says so.
class FakeClock final : public LineClock
{
public:
    TimePoint now() const override { return current; }
    void wakeAt(TimePoint when) override { alarm = when; }
    void cancelWake() override { alarm.reset(); }

    void set(TimePoint when) { current = std::max(current, when); }
    std::optional<TimePoint> alarmTime() const { return alarm; }
    void ringAlarm()
    {
        alarm.reset();
        ring();
    }

private:
    TimePoint current{};
    std::optional<TimePoint> alarm;
};

// A device whose far end takes bytes at its own pace from a driver buffer of a set size, and may
// stall until a given time. It notes when each write's last byte left the line.
class FakeLine final : public SerialTransport
{
public:
    FakeLine(FakeClock &clock, qint64 bytesPerSecond, qint64 capacity, bool reportsQueue)
        : clock(clock)
        , rate(bytesPerSecond)
        , capacity(capacity)
        , reportsQueue(reportsQueue)
    { }

    struct Chunk
    {
        QByteArray bytes;
        TimePoint leftAt;
    };

    bool open(const QString &, const LineSettings &, QString *) override { return true; }
    void close() override { }
    bool isOpen() const override { return true; }

    WriteResult write(QByteArrayView bytes) override
    {
        const qint64 room = capacity - buffered();
        const qsizetype taken = qsizetype(std::clamp<qint64>(room, 0, bytes.size()));
        if (taken > 0) {
            lastLeaves = std::max({lastLeaves, clock.now(), stalledUntil}) + lineTime(taken);
            chunks.push_back({bytes.first(taken).toByteArray(), lastLeaves});
        }
        return {taken, taken == bytes.size() ? WriteStatus::Done : WriteStatus::Full};
    }
    qint64 queuedBytes() const override { return reportsQueue ? buffered() : 0; }
    bool waitForRoom(QDeadlineTimer deadline) override { return waitUntil(roomAt(), deadline); }
    bool waitUntilSent(QDeadlineTimer deadline) override
    {
        return !reportsQueue || waitUntil(lastLeaves, deadline);
    }
    void setRoomWanted(bool wanted) override { roomWanted = wanted; }
    bool setControlLine(ControlLine, bool) override { return false; }

    // When the driver has room again (half its buffer, as a tty wakes its writer), while wanted.
    std::optional<TimePoint> roomTime() const
    {
        if (!roomWanted)
            return std::nullopt;
        return std::max(clock.now(), roomAt());
    }
    void announceRoom() { Q_EMIT roomAvailable(); }

    TimePoint stalledUntil{};
    std::vector<Chunk> chunks;

private:
    nanoseconds lineTime(qint64 bytes) const { return nanoseconds(bytes * 1'000'000'000 / rate); }
    qint64 buffered() const
    {
        const TimePoint from = std::max(clock.now(), stalledUntil);
        if (lastLeaves <= from)
            return 0;
        return ((lastLeaves - from).count() * rate + 999'999'999) / 1'000'000'000;
    }
    TimePoint roomAt() const { return lastLeaves - lineTime(capacity / 2); }
    // Blocking in real time is lived in the clock's time.
    bool waitUntil(TimePoint when, QDeadlineTimer deadline)
    {
        const TimePoint limit = clock.now() + nanoseconds(deadline.remainingTimeNSecs());
        clock.set(std::min(when, limit));
        return when <= limit;
    }

    FakeClock &clock;
    const qint64 rate;
    const qint64 capacity;
    const bool reportsQueue;
    TimePoint lastLeaves{};
    bool roomWanted = false;
};

// The writer on a fake line, driven through time: alarms and room notifications fire in order.
struct Rig
{
    Rig(qint64 deviceRate, qint64 capacity, bool reportsQueue)
        : line(clock, deviceRate, capacity, reportsQueue)
    { }

    // Runs what falls due up to the time; false if it never settles.
    bool runUntil(TimePoint end)
    {
        for (int step = 0; step < 1'000'000; ++step) {
            const std::optional<TimePoint> alarm = clock.alarmTime();
            const std::optional<TimePoint> room = line.roomTime();
            std::optional<TimePoint> next = alarm;
            if (room && (!next || *room < *next))
                next = room;
            if (!next || *next > end) {
                clock.set(end);
                return true;
            }
            clock.set(*next);
            if (next == alarm)
                clock.ringAlarm();
            else
                line.announceRoom();
        }
        return false;
    }

    // What left the line: each whole datagram's sequence number and when its last byte left.
    struct Delivery
    {
        int sequence;
        TimePoint at;
    };
    std::optional<std::vector<Delivery>> deliveries(qsizetype size) const
    {
        std::vector<Delivery> out;
        QByteArray stream;
        for (const FakeLine::Chunk &chunk : line.chunks) {
            stream += chunk.bytes;
            if (stream.size() % size == 0)
                out.push_back({sequenceOf(QByteArrayView(stream).last(size)), chunk.leftAt});
        }
        for (qsizetype at = 0; at < stream.size(); at += size) {
            if (stream.size() - at < size
                || QByteArrayView(stream).sliced(at, size)
                    != numberedDatagram(sequenceOf(stream.mid(at, 4)), size))
                return std::nullopt;
        }
        return out;
    }

    FakeClock clock;
    FakeLine line;
    LineWriter writer{line, clock};
};

} // namespace

class TestLineWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whatLeavesWhen_data();
    void whatLeavesWhen();
    void stopFinishesTheDatagramInFlight_data();
    void stopFinishesTheDatagramInFlight();
    void stopEndsWithTheLastDatagramGiven();
    void lostDeviceDropsEverything();
    void writesFromAnotherThreadOnlyWhenReady();
};

void TestLineWriter::whatLeavesWhen_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<qint64>("deviceRate");
    QTest::addColumn<bool>("reportsQueue");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("intervalMillis");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("delivered");
    QTest::addColumn<int>("medianAgeMillis");
    QTest::addColumn<int>("maxAgeMillis");

    // 156 bytes take 13.5 ms at 11,520 B/s, less than the 40 ms between them.
    QTest::newRow("line faster than the stream")
        << "115200,n,8,1" << qint64(11520) << false << qint64(18000) << 10 << 1 << 40 << 156
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 14 << 14;
    // 3,084 bytes take 535 ms at 5,760 B/s. The line is free again at 535 ms: of the thirteen
    // that came meanwhile, 12 and 13 wait, and 12 goes; at 1,071 ms 23 and 24 wait. The last one
    // leaves after 23, 1.18 s after it came.
    QTest::newRow("slow line, paced by its speed: the newest kept")
        << "57600,n,8,1" << qint64(5760) << false << qint64(18000) << 25 << 1 << 40 << 3084
        << QList<int>{0, 12, 23, 24} << 1100 << 1182;
    // The same by the driver's own count, asked while datagrams wait.
    QTest::newRow("slow line, paced by its queue count")
        << "57600,n,8,1" << qint64(5760) << true << qint64(4096) << 25 << 1 << 40 << 3084
        << QList<int>{0, 12, 23, 24} << 1100 << 1182;
    // A USB board that takes 1 MB/s whatever its baud rate: its count says it keeps up, so its
    // nominal 5,760 B/s paces nothing.
    QTest::newRow("device faster than its nominal speed, with a queue count")
        << "57600,n,8,1" << qint64(1'000'000) << true << qint64(4096) << 10 << 1 << 40 << 3084
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 4 << 4;
    // Five at once: one goes straight on, 50 ms of the line (576 bytes) hold three of the four
    // that wait, so the oldest of them gives way.
    QTest::newRow("burst beyond the backlog: the oldest waiting dropped")
        << "115200,n,8,1" << qint64(11520) << false << qint64(18000) << 5 << 5 << 0 << 156
        << QList<int>{0, 2, 3, 4} << 55 << 55;
    // 51,212 bytes are more than the driver holds: each goes in parts as it makes room, whole.
    QTest::newRow("datagrams larger than the driver's buffer")
        << "4000000,n,8,1" << qint64(400'000) << false << qint64(18000) << 3 << 1 << 50 << 51212
        << QList<int>{0, 1, 2} << 290 << 290;
    // 1,000 frames/s on a line that carries 130: one that goes is a few milliseconds old when it
    // starts. The oldest are the last, which wait behind the 50 ms of backlog when the stream ends.
    QTest::newRow("4,000,000 baud, 1,000 frames/s")
        << "4000000,n,8,1" << qint64(400'000) << false << qint64(18000) << 1000 << 1 << 1 << 3084
        << QList<int>() << 20 << 55;
}

void TestLineWriter::whatLeavesWhen()
{
    QFETCH(QString, settings);
    QFETCH(qint64, deviceRate);
    QFETCH(bool, reportsQueue);
    QFETCH(qint64, capacity);
    QFETCH(int, count);
    QFETCH(int, burst);
    QFETCH(int, intervalMillis);
    QFETCH(int, size);
    QFETCH(QList<int>, delivered);
    QFETCH(int, medianAgeMillis);
    QFETCH(int, maxAgeMillis);
    const auto line = LineSettings::parse(settings);
    QVERIFY(line);
    Rig rig(deviceRate, capacity, reportsQueue);
    const TimePoint start = rig.clock.now();
    rig.writer.start(line->bytesPerSecond());

    std::vector<TimePoint> arrivedAt;
    for (int sequence = 0; sequence < count; ++sequence) {
        const TimePoint at = start + std::chrono::milliseconds(intervalMillis) * (sequence / burst);
        QVERIFY(rig.runUntil(at));
        arrivedAt.push_back(at);
        QVERIFY(rig.writer.write(numberedDatagram(sequence, size)));
    }
    QVERIFY(rig.runUntil(rig.clock.now() + 10s));

    const auto deliveries = rig.deliveries(size);
    QVERIFY2(deliveries, "a datagram left the line cut or changed");
    QList<int> sequences;
    std::vector<nanoseconds> ages;
    for (const Rig::Delivery &delivery : *deliveries) {
        sequences << delivery.sequence;
        ages.push_back(delivery.at - arrivedAt[std::size_t(delivery.sequence)]);
    }
    if (!delivered.isEmpty())
        QCOMPARE(sequences, delivered);
    QVERIFY(std::is_sorted(sequences.begin(), sequences.end()));
    QCOMPARE(sequences.last(), count - 1);
    std::sort(ages.begin(), ages.end());
    const auto millis = [](nanoseconds age) {
        return QStringLiteral("%1 ms").arg(double(age.count()) / 1e6).toUtf8();
    };
    const nanoseconds median = ages[ages.size() / 2];
    QVERIFY2(median <= std::chrono::milliseconds(medianAgeMillis), millis(median).constData());
    QVERIFY2(
        ages.back() <= std::chrono::milliseconds(maxAgeMillis), millis(ages.back()).constData());
    QCOMPARE(rig.writer.writtenDatagrams(), qint64(sequences.size()));
    QCOMPARE(rig.writer.writtenBytes(), qint64(sequences.size()) * size);
    QCOMPARE(rig.writer.droppedDatagrams(), qint64(count - sequences.size()));
    QCOMPARE(rig.writer.waitingBytes(), qint64(0));
}

void TestLineWriter::stopFinishesTheDatagramInFlight_data()
{
    QTest::addColumn<int>("stallMillis");
    QTest::addColumn<bool>("whole");
    // 51,212 bytes take 128 ms at 400,000 B/s; the stop waits for that and a little more.
    QTest::newRow("far end reading") << 0 << true;
    QTest::newRow("far end back within the datagram's time") << 150 << true;
    QTest::newRow("far end stalled beyond it") << 1000 << false;
}

// At a stop the datagram being written is finished, bounded by its own time on the line; what
// waits behind it is dropped and counted; only what left whole counts as written.
void TestLineWriter::stopFinishesTheDatagramInFlight()
{
    QFETCH(int, stallMillis);
    QFETCH(bool, whole);
    Rig rig(400'000, 18000, false);
    const TimePoint start = rig.clock.now();
    rig.line.stalledUntil = start + std::chrono::milliseconds(stallMillis);
    rig.writer.start(400'000);
    constexpr qsizetype kSize = 51212;
    QVERIFY(rig.writer.write(numberedDatagram(0, kSize)));
    QVERIFY(rig.writer.write(numberedDatagram(1, kSize)));
    QVERIFY(rig.writer.waitingBytes() > kSize);

    rig.writer.finish();
    QByteArray stream;
    for (const FakeLine::Chunk &chunk : rig.line.chunks)
        stream += chunk.bytes;
    QCOMPARE(stream == numberedDatagram(0, kSize), whole);
    QCOMPARE(rig.writer.writtenDatagrams(), qint64(whole ? 1 : 0));
    QCOMPARE(rig.writer.droppedDatagrams(), qint64(whole ? 1 : 2));
    QCOMPARE(rig.writer.waitingBytes(), qint64(0));
    // Finished means nothing more is taken or written until the next start.
    const std::size_t writes = rig.line.chunks.size();
    QCOMPARE(rig.writer.write(numberedDatagram(2, 12)), false);
    QVERIFY(rig.runUntil(rig.clock.now() + 10s));
    QCOMPARE(rig.line.chunks.size(), writes);
}

// A stop with a last datagram (a panel's black frame) puts it on the line whole after the one in
// flight, in place of what waited, so it is the last thing the far end sees.
void TestLineWriter::stopEndsWithTheLastDatagramGiven()
{
    Rig rig(400'000, 18000, false);
    rig.writer.start(400'000);
    constexpr qsizetype kSize = 51212;
    QVERIFY(rig.writer.write(numberedDatagram(0, kSize)));
    QVERIFY(rig.writer.write(numberedDatagram(1, kSize)));

    rig.writer.finish(numberedDatagram(7, kSize));
    QByteArray stream;
    for (const FakeLine::Chunk &chunk : rig.line.chunks)
        stream += chunk.bytes;
    QCOMPARE(stream.size(), 2 * kSize);
    QVERIFY(stream.first(kSize) == numberedDatagram(0, kSize));
    QVERIFY(stream.last(kSize) == numberedDatagram(7, kSize));
    QCOMPARE(rig.writer.writtenDatagrams(), qint64(2));
    QCOMPARE(rig.writer.droppedDatagrams(), qint64(1));
}

// A device that answers a write with its loss: the writer gives up everything and says so once.
void TestLineWriter::lostDeviceDropsEverything()
{
    class GoneLine final : public SerialTransport
    {
    public:
        bool open(const QString &, const LineSettings &, QString *) override { return true; }
        void close() override { }
        bool isOpen() const override { return true; }
        WriteResult write(QByteArrayView) override { return {0, WriteStatus::Lost}; }
        qint64 queuedBytes() const override { return 0; }
        bool waitForRoom(QDeadlineTimer) override { return false; }
        bool waitUntilSent(QDeadlineTimer) override { return true; }
        void setRoomWanted(bool) override { }
        bool setControlLine(ControlLine, bool) override { return false; }
    };
    FakeClock clock;
    GoneLine line;
    LineWriter writer(line, clock);
    QSignalSpy lost(&writer, &LineWriter::lost);
    QVERIFY(lost.isValid());
    writer.start(5760);
    QCOMPARE(writer.write(numberedDatagram(0, 3084)), false);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(writer.droppedDatagrams(), qint64(1));
    QCOMPARE(writer.waitingBytes(), qint64(0));
    QCOMPARE(writer.write(numberedDatagram(1, 3084)), false);
    QCOMPARE(lost.count(), 1);
}

// Another thread may write only what goes out at once; the rest of a datagram the device did not
// take whole is finished from the writer's own thread, and nothing is ever cut or reordered.
void TestLineWriter::writesFromAnotherThreadOnlyWhenReady()
{
    Rig rig(400'000, 4096, false);
    const auto fromThread = [&rig](const QByteArray &datagram) {
        bool taken = false;
        std::thread([&] { taken = rig.writer.writeIfReady(datagram); }).join();
        return taken;
    };
    const auto written = [&rig] {
        QByteArray stream;
        for (const FakeLine::Chunk &chunk : rig.line.chunks)
            stream += chunk.bytes;
        return stream;
    };
    QVERIFY(!fromThread(numberedDatagram(0, 156)));
    rig.writer.start(400'000);
    QVERIFY(fromThread(numberedDatagram(1, 156)));
    QVERIFY(fromThread(numberedDatagram(2, 3000)));
    // 3,156 bytes ahead of a line that is ready at 800: not taken, nothing written.
    QVERIFY(!fromThread(numberedDatagram(3, 156)));
    QCOMPARE(written(), numberedDatagram(1, 156) + numberedDatagram(2, 3000));
    // Through the writer's own thread it waits its turn as always.
    QVERIFY(rig.writer.write(numberedDatagram(3, 156)));
    QVERIFY(rig.runUntil(rig.clock.now() + 20ms));
    QCOMPARE(written().size(), 156 + 3000 + 156);

    // Larger than the device's buffer: taken, the rest given once the device has room.
    QVERIFY(fromThread(numberedDatagram(4, 6000)));
    QVERIFY(!fromThread(numberedDatagram(5, 156)));
    QCoreApplication::processEvents();
    QVERIFY(rig.runUntil(rig.clock.now() + 50ms));
    QCOMPARE(written(),
        numberedDatagram(1, 156) + numberedDatagram(2, 3000) + numberedDatagram(3, 156)
            + numberedDatagram(4, 6000));
    QCOMPARE(rig.writer.writtenDatagrams(), qint64(4));
    QCOMPARE(rig.writer.droppedDatagrams(), qint64(0));
}

QTEST_GUILESS_MAIN(TestLineWriter)
#include "tst_linewriter.moc"
