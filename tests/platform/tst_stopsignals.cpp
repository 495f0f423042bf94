#include "platform/stopsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class TestStopSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstSignalPassedOnOnce_data();
    void firstSignalPassedOnOnce();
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

QTEST_GUILESS_MAIN(TestStopSignals)
#include "tst_stopsignals.moc"
