/*
 * Feeds frame datagrams with made-up arrival times to a MovieRecorder and reads the resulting
 * files back with MovieFile. A frame's duration is known only when the next frame or the stop
 * arrives, so the recorder holds the newest frame back, and most expectations here follow from
 * that. The times are passed in, not measured, which keeps the durations exact. Other tests cover
 * a change of size or maxval, a recording cut short, a failing disk and a recording without a
 * picture.
 */
#include "movie/moviefile.h"
#include "movie/movierecorder.h"
#include "protocol/frameheader.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

// Every value of the picture is the same, so one byte identifies the frame when it is read back.
// The cast comes first so that the product is computed in qsizetype, not int.
QByteArray datagram(int width, int height, int channels, int maxval, char value)
{
    return FrameDatagram(
        width, height, channels, maxval, QByteArray(qsizetype(width) * height * channels, value));
}

} // namespace

class TestMovieRecorder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void durations_data();
    void durations();
    void sizeChangeStartsNextFile();
    void maxvalScaled();
    void cutBeforeStop();
    void diskFull();
    void unwritable();
    void nothingRecorded();
};

// Each duration is the time to the next frame, the rounding carried so the sum is the length.
void TestMovieRecorder::durations_data()
{
    QTest::addColumn<QList<int>>("arrivals");
    QTest::addColumn<int>("stop");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("whole milliseconds")
        << QList<int>{0, 40000, 80000} << 120000 << QList<int>{40, 40, 40};
    // 33.4, 66.8, 100.2, 133.6 ms from the first frame: 33, 67, 100, 134 rounded.
    QTest::newRow("fractions carried")
        << QList<int>{0, 33400, 66800, 100200} << 133600 << QList<int>{33, 34, 33, 34};
    // The second of two frames within a millisecond still lasts one; the next makes up.
    QTest::newRow("two frames in one millisecond")
        << QList<int>{0, 10000, 10200, 20000} << 30000 << QList<int>{10, 1, 9, 10};
    // 0.5 ms rounds up to 1, which already uses up the whole length of 1 ms. The last frame still
    // gets its minimum of 1, so the sum is 2, one more than the length.
    QTest::newRow("a half rounds up") << QList<int>{0, 500} << 1000 << QList<int>{1, 1};
    // Times count from the first arrival, not from zero: 25.3, 50.6 and 75.9 ms round to 25, 51
    // and 76, whose steps are 25, 26 and 25.
    QTest::newRow("late start of the clock")
        << QList<int>{5000000, 5025300, 5050600} << 5075900 << QList<int>{25, 26, 25};
}

void TestMovieRecorder::durations()
{
    QFETCH(QList<int>, arrivals);
    QFETCH(int, stop);
    QFETCH(QList<int>, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.bml"));
    MovieRecorder recorder;
    QString error;
    QVERIFY2(recorder.start(path, &error), qPrintable(error));
    // The index doubles as the pixel value, so the check below also shows that no frame was lost
    // or swapped.
    for (qsizetype i = 0; i < arrivals.size(); ++i)
        recorder.record(datagram(2, 1, 1, 255, char(i)), microseconds(arrivals[i]));
    recorder.stop(microseconds(stop));

    const MovieReading reading = MovieFile::read(path);
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.warnings, QStringList());
    QList<int> durations;
    for (qsizetype i = 0; i < reading.movie->frames.size(); ++i) {
        durations.append(reading.movie->frames[i].duration);
        QCOMPARE(reading.movie->frames[i].pixels, QByteArray(2, char(i)));
    }
    QCOMPARE(durations, expected);
    // Adding 500 before the division rounds to the nearest millisecond. The difference of 1
    // allowed below is needed when the minimum duration falls on the last frame, which has no
    // successor to make up for it.
    const qint64 lengthMs = (stop - arrivals.first() + 500) / 1000;
    QVERIFY(qAbs(reading.movie->totalDuration() - lengthMs) <= 1);
}

void TestMovieRecorder::sizeChangeStartsNextFile()
{
    QTemporaryDir dir;
    MovieRecorder recorder;
    QSignalSpy logged(&recorder, &MovieRecorder::logged);
    QVERIFY(logged.isValid());
    QVERIFY(recorder.start(dir.filePath(QStringLiteral("rec.bml")), nullptr));
    recorder.record(datagram(2, 1, 1, 1, 1), 0ms);
    recorder.record(datagram(2, 1, 1, 1, 0), 10ms);
    recorder.record(datagram(3, 1, 1, 1, 1), 30ms);
    // Width and height stay at 3x1 here; the change from 1 to 3 channels is enough to start
    // another file.
    recorder.record(datagram(3, 1, 3, 255, 7), 60ms);
    recorder.record(datagram(3, 1, 3, 255, 8), 100ms);
    recorder.stop(150ms);

    const QStringList lines{
        "the frame size changed to 3x1, 1 channels: recording goes on in "
            + dir.filePath(QStringLiteral("rec-2.bml")),
        "the frame size changed to 3x1, 3 channels: recording goes on in "
            + dir.filePath(QStringLiteral("rec-3.bml")),
        QStringLiteral("recording stopped: rec-3.bml"),
    };
    QStringList seen;
    for (const QList<QVariant> &signal : std::as_const(logged))
        seen.append(signal.at(0).toString());
    QCOMPARE(seen, lines);

    struct Expected
    {
        QString name;
        int width;
        int channels;
        QList<int> durations;
    };
    // A file's last frame lasts until the datagram that opens the next file, so no time is lost at
    // a change: the frame at 10 ms ends at 30 ms and gets 20, the one at 30 ms ends at 60 ms and
    // gets 30. The stop at 150 ms gives the frame from 100 ms its 50.
    const QList<Expected> files{{QStringLiteral("rec.bml"), 2, 1, {10, 20}},
        {QStringLiteral("rec-2.bml"), 3, 1, {30}}, {QStringLiteral("rec-3.bml"), 3, 3, {40, 50}}};
    for (const Expected &file : files) {
        const MovieReading reading = MovieFile::read(dir.filePath(file.name));
        QVERIFY2(reading.movie, qPrintable(reading.refusal));
        QCOMPARE(reading.warnings, QStringList());
        QCOMPARE(reading.movie->width, file.width);
        QCOMPARE(reading.movie->channels, file.channels);
        QList<int> durations;
        for (const MovieFrame &frame : reading.movie->frames)
            durations.append(frame.duration);
        QCOMPARE(durations, file.durations);
    }
}

// A maxval that is no 2^n - 1 goes to the next one, and the description says so.
void TestMovieRecorder::maxvalScaled()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.bml"));
    MovieRecorder recorder;
    QVERIFY(recorder.start(path, nullptr));
    recorder.record(FrameDatagram(3, 1, 1, 100, QByteArray("\0\x32\x64", 3)), 0ms);
    // The first frame settled the file's depth at 7 bits. A later frame with another maxval is
    // converted to 127 and stays in the same file, unlike one with another size or channel count.
    recorder.record(FrameDatagram(3, 1, 1, 255, QByteArray("\xff\x80\0", 3)), 10ms);
    recorder.record(FrameDatagram(3, 1, 1, 127, QByteArray("\x7f\x40\0", 3)), 20ms);
    recorder.stop(30ms);
    const MovieReading reading = MovieFile::read(path);
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.movie->bits, 7);
    QCOMPARE(
        reading.movie->header.description, QStringLiteral("values scaled from maxval 100 to 127"));
    QCOMPARE(reading.movie->frames.size(), 3);
    // 50 of 100 is 63.5 of 127; 128 of 255 is 63.75.
    QCOMPARE(reading.movie->frames[0].pixels, QByteArray("\0\x40\x7f", 3));
    QCOMPARE(reading.movie->frames[1].pixels, QByteArray("\x7f\x40\0", 3));
    QCOMPARE(reading.movie->frames[2].pixels, QByteArray("\x7f\x40\0", 3));
}

// What a crash leaves: every frame but the one still waiting for its duration, no closing tags.
void TestMovieRecorder::cutBeforeStop()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.bml"));
    MovieRecorder recorder;
    QVERIFY(recorder.start(path, nullptr));
    for (int i = 0; i < 5; ++i)
        recorder.record(datagram(4, 2, 3, 255, char(i * 10)), microseconds(i * 40000));
    // The recorder is not stopped, so the file must be brought up to date by hand: sync() pushes
    // out what is final, and waitForWrites() holds the test until it is written. Reading earlier
    // could find fewer frames.
    recorder.sync();
    recorder.waitForWrites();
    const MovieReading reading = MovieFile::read(path);
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.warnings,
        QStringList{
            path + u": ends before its closing tags; the 4 frames before the cut are kept"});
    QCOMPARE(reading.movie->frames.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(reading.movie->frames[i].duration, 40);
        QCOMPARE(reading.movie->frames[i].pixels, QByteArray(24, char(i * 10)));
    }
}

// A file size limit fails the write as a full disk does: one warning, the recording stops.
void TestMovieRecorder::diskFull()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.bml"));
    MovieRecorder recorder;
    QSignalSpy failed(&recorder, &MovieRecorder::failed);
    QSignalSpy stopped(&recorder, &MovieRecorder::stopped);
    QVERIFY(failed.isValid());
    QVERIFY(stopped.isValid());
    QVERIFY(recorder.start(path, nullptr));

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, and that is what the recorder has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    tight.rlim_cur = 50000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    // Each frame has 96 * 32 * 3 = 9216 values, 184320 in all, far more than 50000 bytes can take.
    for (int i = 0; i < 20; ++i)
        recorder.record(datagram(96, 32, 3, 255, char(i)), microseconds(i * 1000));
    recorder.stop(20ms);
    // The limit applies to the whole process, and a failing QCOMPARE returns at once. So the limit
    // and then the handler are put back before anything is checked, or later tests would run under
    // them.
    const int restored = setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(restored, 0);

    // One failure and one stop are reported, although more frames may follow the failed write and
    // stop() is called as well.
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().startsWith(
                 u"recording stopped: cannot write " + path + u": "),
        qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!recorder.isRecording());
    // What got onto the disk before the limit still reads as the frames before the cut.
    const MovieReading reading = MovieFile::read(path);
    QVERIFY2(reading.movie, qPrintable(reading.refusal));
    QCOMPARE(reading.movie->frames.size(), 2);
}

void TestMovieRecorder::unwritable()
{
    QTemporaryDir dir;
    // The parent folders do not exist and start() does not create them, so it fails right away and
    // not at the first frame.
    const QString path = dir.filePath(QStringLiteral("no/such/folder/rec.bml"));
    MovieRecorder recorder;
    QString error;
    QVERIFY(!recorder.start(path, &error));
    QVERIFY2(error.startsWith(path + u": "), qPrintable(error));
    QVERIFY(!recorder.isRecording());
}

void TestMovieRecorder::nothingRecorded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.bml"));
    MovieRecorder recorder;
    QVERIFY(recorder.start(path, nullptr));
    // Four bytes cannot hold a picture's header, so this counts as no frame, and after the stop no
    // empty movie is left behind.
    recorder.record(QByteArray("\x42\x42\x42\x42", 4));
    recorder.stop();
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestMovieRecorder)
#include "tst_movierecorder.moc"
