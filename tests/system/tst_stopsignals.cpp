#include "system/stopsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class TestStopSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstSignalPassedOnOnce_data();
    void firstSignalPassedOnOnce();
    void stopBeforeInstanceWaitsForIt();
    void signalsStayCaughtAfterInstance();
};

void TestStopSignals::firstSignalPassedOnOnce_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestStopSignals::firstSignalPassedOnOnce()
{
    QFETCH(int, number);
    StopSignals stopSignals;
    QVERIFY(stopSignals.isActive());
    QSignalSpy stops(&stopSignals, &StopSignals::stopRequested);
    QVERIFY(stops.isValid());

    // The process survives the signal: the handler only writes to the pipe.
    QCOMPARE(::raise(number), 0);
    QTRY_COMPARE(stops.size(), 1);
    QCOMPARE(stops.at(0).at(0).toInt(), number);

    // A second signal while stopping is not passed on again.
    QCOMPARE(::raise(SIGTERM), 0);
    QTest::qWait(50);
    QCOMPARE(stops.size(), 1);
}

// The program catches the signals before it builds its window; a stop in between is passed on by
// the instance made once the window can save.
void TestStopSignals::stopBeforeInstanceWaitsForIt()
{
    QVERIFY(StopSignals::catchSignals());
    QCOMPARE(::raise(SIGHUP), 0);
    QCOMPARE(::raise(SIGINT), 0);
    StopSignals stopSignals;
    QSignalSpy stops(&stopSignals, &StopSignals::stopRequested);
    QVERIFY(stops.isValid());
    QTRY_COMPARE(stops.size(), 1);
    QCOMPARE(stops.at(0).at(0).toInt(), int(SIGHUP));
    QTest::qWait(50);
    QCOMPARE(stops.size(), 1);
}

// A burst that goes on after the stop was passed on and its instance is gone must not end the
// process the default way (this test process would die here); the signals wait for the next one.
void TestStopSignals::signalsStayCaughtAfterInstance()
{
    {
        StopSignals first;
        QSignalSpy stops(&first, &StopSignals::stopRequested);
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE(stops.size(), 1);
    }
    for (int k = 0; k < 20; ++k)
        QCOMPARE(::raise(k % 2 ? SIGINT : SIGTERM), 0);
    StopSignals next;
    QSignalSpy stops(&next, &StopSignals::stopRequested);
    QVERIFY(stops.isValid());
    QTRY_COMPARE(stops.size(), 1);
    QCOMPARE(stops.at(0).at(0).toInt(), int(SIGTERM));
}

QTEST_GUILESS_MAIN(TestStopSignals)
#include "tst_stopsignals.moc"
