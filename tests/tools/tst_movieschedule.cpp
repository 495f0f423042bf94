/*
 * Tests the timing of movie playback, first in MovieSchedule alone with made-up times, then in the
 * real server program over loopback. For the second part a numbered movie is written to a file,
 * the server plays it, and a Receiver notes the number and arrival time of each frame in a thread
 * of its own. The tests then compare those times with the schedule counted from the first frame.
 * Arrivals may be read only after the receiver's thread has been joined, through wait() or halt().
 */
#include "movie/xmlmovie.h"
#include "tests/support/demoserverprocess.h"
#include "tests/support/loopback.h"
#include "tools/movieschedule.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a 2x1 movie with one frame per duration; the pixels of frame i hold the value i.
Movie movieOf(const QList<int> &durations)
{
    Movie movie;
    movie.width = 2;
    movie.height = 1;
    movie.bits = 8;
    for (qsizetype i = 0; i < durations.size(); ++i)
        movie.frames.append({durations[i], QByteArray(2, char(i))});
    return movie;
}

// Frame n shows its number as two bytes, high first.
Movie numberedMovie(int frames, int duration)
{
    Movie movie;
    movie.width = 2;
    movie.height = 1;
    movie.bits = 8;
    for (int n = 0; n < frames; ++n) {
        // Two 8-bit pixels carry the number, so it can go up to 65535. Frame 1499 becomes 0x05
        // 0xDB, and the receiver computes 5 * 256 + 219 again.
        QByteArray number(2, '\0');
        number[0] = char(n >> 8);
        number[1] = char(n & 0xFF);
        movie.frames.append({duration, number});
    }
    return movie;
}

struct Arrival
{
    // When the kernel took the datagram in, in ms: the server's send time on loopback, free of
    // the test's own scheduling.
    double at = 0;
    int number = 0;
};

// A subscriber in a thread of its own, so the test's own event loop never delays a timestamp:
// a heartbeat at once and every second, each frame's number and arrival time kept.
class Receiver
{
public:
    // On failure fd is -1, which the tests check before calling run(). Timestamps are switched on
    // before the first heartbeat is sent, so the frames that answer it carry one.
    explicit Receiver(quint16 serverPort)
    {
        fd = Loopback::plainSocket(Loopback::programAddress());
        const int on = 1;
        if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
            ::close(fd);
            fd = -1;
        }
        server = Loopback::socketAddress(Loopback::serverAddress(), serverPort);
    }
    ~Receiver()
    {
        // The thread must have ended before the socket is closed, as it still polls that
        // descriptor. Destroying a std::thread that was not joined would also end the process.
        halt();
        if (fd >= 0)
            ::close(fd);
    }

    void run(int wanted, std::chrono::seconds limit)
    {
        // Call this once per receiver: assigning to a thread that is still joinable ends the
        // process. From here until the join, arrivals belongs to the worker, and no lock guards
        // it.
        worker = std::thread([this, wanted, limit] {
            const Clock::time_point end = Clock::now() + limit;
            // The zero time point lies far enough back for the first heartbeat to go out in the
            // first round.
            Clock::time_point lastHeartbeat{};
            char buffer[2048];
            while (!halted && Clock::now() < end && int(arrivals.size()) < wanted) {
                if (Clock::now() - lastHeartbeat >= 1s) {
                    // The other eight of the 12 bytes are zero.
                    const char heartbeat[12] = {0x42, 0x42, 0x42, 0x42};
                    ::sendto(fd, heartbeat, sizeof heartbeat, 0,
                        reinterpret_cast<const sockaddr *>(&server), sizeof server);
                    lastHeartbeat = Clock::now();
                }
                // Wakes at least every 50 ms, so that a halt, the time limit and the next
                // heartbeat are noticed even when no frame comes.
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                iovec data{buffer, sizeof buffer};
                // Room for one control message with a timespec, aligned as the cmsghdr that the
                // kernel puts there requires.
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
                msghdr message{};
                message.msg_iov = &data;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                const ssize_t got = ::recvmsg(fd, &message, 0);
                const cmsghdr *stamp = CMSG_FIRSTHDR(&message);
                // 12 bytes of header and 2 pixels make 14. Anything shorter, or without a kernel
                // timestamp, is passed over and does not count towards the frames wanted.
                if (got < 14 || !stamp || stamp->cmsg_type != SCM_TIMESTAMPNS)
                    continue;
                timespec at{};
                // Copied rather than read through a cast pointer, since the data in a control
                // message need not be aligned for a timespec.
                std::memcpy(&at, CMSG_DATA(stamp), sizeof at);
                arrivals.push_back({double(at.tv_sec) * 1000.0 + double(at.tv_nsec) / 1e6,
                    quint8(buffer[12]) * 256 + quint8(buffer[13])});
            }
        });
    }
    // Until the frames wanted came or the time is up.
    void wait()
    {
        // Not joinable when run() was never called or the thread was joined before, so wait() and
        // halt() may be called repeatedly.
        if (worker.joinable())
            worker.join();
    }
    void halt()
    {
        // Set before joining, or the worker would go on until it had its frames or ran out of
        // time.
        halted = true;
        wait();
    }

    int fd = -1;
    std::vector<Arrival> arrivals;

private:
    sockaddr_in server{};
    std::thread worker;
    std::atomic<bool> halted{false};
};

double msBetween(double from, double to)
{
    return to - from;
}

} // namespace

class TestMovieSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void take_data();
    void take();
    void noDrift_data();
    void noDrift();
    void stallSkipsWithoutBurst();
    void laterSubscriberJoinsWhereItIs();

private:
    QTemporaryDir dir;
};

// Two movies of 40, 40, 40 and 100 ms; each take at a time gives "movie.frame/skipped" or "-".
void TestMovieSchedule::take_data()
{
    QTest::addColumn<bool>("loop");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("overAt");

    // The frames start at 0, 40, 80 and 120 ms, and the last one lasts until 220. At 219 and 220
    // nothing new is left to send.
    QTest::newRow("on time") << false << 1.0 << QList<int>{0, 40, 80, 120, 219, 220}
                             << QStringList{"0.0/0", "0.1/0", "0.2/0", "1.0/0", "-", "-"} << 220;
    // At 39 ms frame 1 is not due yet. Taken 5 ms late at 45, it does not move the next one, which
    // stays due at 80.
    QTest::newRow("early and late wakes")
        << false << 1.0 << QList<int>{0, 39, 45, 85, 125}
        << QStringList{"0.0/0", "-", "0.1/0", "0.2/0", "1.0/0"} << 220;
    // At 130 ms the second movie's frame, due from 120 to 220, is current; the two frames of 40
    // and 80 have passed and count as skipped.
    QTest::newRow("a stall skips what it missed")
        << false << 1.0 << QList<int>{0, 130, 131} << QStringList{"0.0/0", "1.0/2", "-"} << 220;
    // At 65 ms frame 1 is 25 of its 40 ms old, more than half, so nothing is given. Frame 2 then
    // comes on time at 80 and reports one skipped.
    QTest::newRow("a frame more than half over waits for the next")
        << false << 1.0 << QList<int>{0, 65, 80, 120} << QStringList{"0.0/0", "-", "0.2/1", "1.0/0"}
        << 220;
    // One round lasts 220 ms, so the first movie starts again at 220 and its second frame is due
    // at 260.
    QTest::newRow("looped") << true << 1.0 << QList<int>{0, 40, 80, 120, 220, 260}
                            << QStringList{"0.0/0", "0.1/0", "0.2/0", "1.0/0", "0.0/0", "0.1/0"}
                            << -1;
    // 1000 ms is 120 ms into the fifth round: 3 + 3 * 4 + 3 frames passed over.
    QTest::newRow("a stall across rounds") << true << 1.0 << QList<int>{0, 1000, 1099, 1100}
                                           << QStringList{"0.0/0", "1.0/18", "-", "0.0/0"} << -1;
    // The durations halve to 20, 20, 20 and 50 ms, so the end is at 110.
    QTest::newRow("twice as fast")
        << false << 2.0 << QList<int>{0, 20, 40, 59, 60, 110}
        << QStringList{"0.0/0", "0.1/0", "0.2/0", "-", "1.0/0", "-"} << 110;
    // Each 40 ms frame lasts 80 ms. The row stops after two of the four frames, and the -1 asks
    // that the schedule is then not over even an hour later.
    QTest::newRow("half as fast") << false << 0.5 << QList<int>{0, 79, 80}
                                  << QStringList{"0.0/0", "-", "0.1/0"} << -1;
}

void TestMovieSchedule::take()
{
    QFETCH(bool, loop);
    QFETCH(double, speed);
    QFETCH(QList<int>, times);
    QFETCH(QStringList, expected);
    QFETCH(int, overAt);
    // One schedule serves the whole row, as each result depends on the frames taken before it.
    MovieSchedule schedule({movieOf({40, 40, 40}), movieOf({100})}, loop, speed);
    QStringList seen;
    for (const int ms : times) {
        const std::optional<MovieSchedule::Step> step
            = schedule.take(std::chrono::milliseconds(ms));
        seen.append(step
                ? QStringLiteral("%1.%2/%3").arg(step->movie).arg(step->frame).arg(step->skipped)
                : QStringLiteral("-"));
    }
    QCOMPARE(seen, expected);
    if (overAt < 0) {
        QVERIFY(!schedule.isOver(std::chrono::hours(1)));
        return;
    }
    // The end is exact: one nanosecond earlier the last frame must still be running.
    QVERIFY(!schedule.isOver(std::chrono::milliseconds(overAt) - 1ns));
    QVERIFY(schedule.isOver(std::chrono::milliseconds(overAt)));
}

// The real server on loopback: every frame at the first one's time plus the durations before it.
void TestMovieSchedule::noDrift_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("speed");

    QTest::newRow("40 ms for 60 s") << 1500 << 1.0;
    QTest::newRow("40 ms twice as fast") << 500 << 2.0;
}

void TestMovieSchedule::noDrift()
{
    QFETCH(int, frames);
    QFETCH(double, speed);
    constexpr int kDuration = 40;
    const QString path = dir.filePath(QStringLiteral("drift.bml"));
    QFile file(path);
    // Both rows write to the same path, so the longer movie of the first row has to be cut off.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(XmlMovie::write(numberedMovie(frames, kDuration)));
    // Closed here so that the whole movie is on disk before the server opens it.
    file.close();

    DemoServerProcess server;
    // Timed to 5 ms on a machine that may be building beside it: the server goes ahead of the
    // builds where the system lets it (nice says so and runs it as it is where it does not).
    server.wrapper
        = QStringList{QStringLiteral("nice"), QStringLiteral("-n"), QStringLiteral("-10")};
    QVERIFY(server.start(QStringLiteral(VEXILO_DEMO_SERVER), QStringLiteral("127.0.0.2:0"),
        {QStringLiteral("--movie"), path, QStringLiteral("--speed"), QString::number(speed)}));
    Receiver receiver(server.port.toUShort());
    QVERIFY(receiver.fd >= 0);
    // Playing time plus 10 s to spare: 1500 * 40 ms gives 60 + 10 = 70 s, and 500 frames at double
    // speed 10 + 10 = 20 s.
    receiver.run(frames, std::chrono::seconds(int(frames * kDuration / 1000 / speed) + 10));
    // wait() and not halt(), which would cut the playback short.
    receiver.wait();

    QCOMPARE(int(receiver.arrivals.size()), frames);
    const double step = kDuration / speed;
    double worst = 0;
    for (int n = 0; n < frames; ++n) {
        const Arrival &arrival = receiver.arrivals[n];
        QCOMPARE(arrival.number, n);
        // Measured from the first arrival and not from the frame before, so small errors that add
        // up would show. At double speed frame 100 is due 100 * 20 = 2000 ms after the first.
        const double offset = msBetween(receiver.arrivals[0].at, arrival.at) - n * step;
        worst = std::max(worst, std::abs(offset));
        if (std::abs(offset) > 5)
            QFAIL(qPrintable(QStringLiteral("frame %1 is %2 ms off its time").arg(n).arg(offset)));
        // Two frames closer than half a step mean that the server was catching up, even if each is
        // within its 5 ms.
        if (n > 0 && msBetween(receiver.arrivals[n - 1].at, arrival.at) < step / 2)
            QFAIL(qPrintable(QStringLiteral("frame %1 came in a burst").arg(n)));
    }
    qInfo("worst offset %.2f ms over %d frames", worst, frames);
    // Played once, the server ends by itself.
    QCOMPARE(server.waitForExit(5000), 0);
}

// Stopped for half a second: the frames of that time are skipped and said once, none sent in a
// burst, and the frames after it keep the first one's schedule.
void TestMovieSchedule::stallSkipsWithoutBurst()
{
    constexpr int kDuration = 40;
    const QString path = dir.filePath(QStringLiteral("stall.bml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(XmlMovie::write(numberedMovie(200, kDuration)));
    file.close();

    DemoServerProcess server;
    QVERIFY(server.start(QStringLiteral(VEXILO_DEMO_SERVER), QStringLiteral("127.0.0.2:0"),
        {QStringLiteral("--movie"), path}));
    Receiver receiver(server.port.toUShort());
    QVERIFY(receiver.fd >= 0);
    // More frames than the movie's 200 are asked for, so the thread keeps listening until halt()
    // or the limit; how many will come is not known beforehand.
    receiver.run(1000, 20s);
    QTest::qWait(1000);
    // SIGSTOP cannot be caught, so the server really stands still. The 500 ms are about twelve
    // frames of 40 ms.
    QCOMPARE(::kill(pid_t(server.processId()), SIGSTOP), 0);
    QTest::qWait(500);
    QCOMPARE(::kill(pid_t(server.processId()), SIGCONT), 0);
    // Waits for the server to finish before the receiver is halted, so that the last frames are
    // still collected.
    QCOMPARE(server.waitForExit(20000), 0);
    receiver.halt();

    const std::vector<Arrival> &arrivals = receiver.arrivals;
    QVERIFY(arrivals.size() > 100);
    QCOMPARE(arrivals[0].number, 0);
    QVERIFY(int(arrivals.size()) < 200);
    int jumps = 0;
    for (size_t n = 1; n < arrivals.size(); ++n) {
        const bool jumped = arrivals[n].number != arrivals[n - 1].number + 1;
        // Worked out from the number in the frame and not from its place in the list, so skipped
        // frames do not shift the times expected after them.
        const double expected = arrivals[n].number * kDuration;
        const double offset = msBetween(arrivals[0].at, arrivals[n].at) - expected;
        // The first frame after the stop goes out as the server wakes, within its first half.
        QVERIFY2(std::abs(offset) <= (jumped ? kDuration / 2 + 5 : 5),
            qPrintable(
                QStringLiteral("frame %1 is %2 ms off").arg(arrivals[n].number).arg(offset)));
        // The frame after the stop may be up to 20 ms late while the next one is on time, which
        // leaves 20 ms between them; 5 ms of tolerance make it 15.
        QVERIFY2(msBetween(arrivals[n - 1].at, arrivals[n].at) >= kDuration / 2 - 5,
            qPrintable(QStringLiteral("frame %1 came in a burst").arg(arrivals[n].number)));
        if (jumped)
            ++jumps;
    }
    QCOMPARE(jumps, 1);
    // The frames that never arrived must be as many as the server says it skipped, so a datagram
    // lost on the way would fail the test too.
    const int missing = 200 - int(arrivals.size());
    const QString log = server.readLog();
    QCOMPARE(log.count(QStringLiteral("skipped")), 1);
    QVERIFY2(log.contains(QStringLiteral("skipped %1 frames whose time had passed").arg(missing)),
        qPrintable(log));
}

// One playback for all: the second subscriber starts with the frame the first one gets then.
void TestMovieSchedule::laterSubscriberJoinsWhereItIs()
{
    constexpr int kFrames = 100;
    const QString path = dir.filePath(QStringLiteral("shared.bml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(XmlMovie::write(numberedMovie(kFrames, 40)));
    file.close();

    DemoServerProcess server;
    QVERIFY(server.start(QStringLiteral(VEXILO_DEMO_SERVER), QStringLiteral("127.0.0.2:0"),
        {QStringLiteral("--movie"), path}));
    Receiver first(server.port.toUShort());
    // Opening the socket does not subscribe; the first heartbeat goes out in run(), a second after
    // that of the first receiver.
    Receiver second(server.port.toUShort());
    QVERIFY(first.fd >= 0 && second.fd >= 0);
    first.run(kFrames, 15s);
    QTest::qWait(1000);
    second.run(kFrames, 15s);
    QCOMPARE(server.waitForExit(15000), 0);
    first.halt();
    second.halt();

    QCOMPARE(int(first.arrivals.size()), kFrames);
    QVERIFY(!second.arrivals.empty());
    const int joined = second.arrivals.front().number;
    // One second at 40 ms per frame is frame 25; the range allows 200 ms either way.
    QVERIFY2(joined >= 20 && joined <= 30, qPrintable(QString::number(joined)));
    // From its first frame to the end of the movie the second subscriber must get each one.
    QCOMPARE(int(second.arrivals.size()), kFrames - joined);
    for (const Arrival &arrival : second.arrivals) {
        // The first receiver got all 100 frames, so a frame's number is also its index there; the
        // next line confirms it.
        const Arrival &same = first.arrivals[std::size_t(arrival.number)];
        QCOMPARE(same.number, arrival.number);
        // Both copies of a frame must leave the server together, within 2 ms by the kernel's
        // timestamps.
        QVERIFY(std::abs(same.at - arrival.at) < 2);
    }
}

QTEST_GUILESS_MAIN(TestMovieSchedule)
#include "tst_movieschedule.moc"
