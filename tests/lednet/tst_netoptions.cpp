/*
 * Checks how NetOptions::set() turns an option's name and text into a field of NetSettings. Each
 * test starts from default settings, makes at most one call and looks at two results: the returned
 * refusal, empty when there is nothing to complain of, and the settings afterwards. The rows sit
 * on the limits of each range and, for refusals, one step beyond them.
 */
#include "lednet/netoptions.h"

#include <QTest>

class TestNetOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults();
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

void TestNetOptions::defaults()
{
    // The rows of accepted_data() and the checks in refused() repeat these numbers, so a changed
    // default has to be changed there as well.
    const NetSettings settings;
    QCOMPARE(settings.fps, 60);
    QCOMPARE(settings.channels, 510);
    QCOMPARE(settings.source, QStringLiteral("Vexilo relay"));
    QCOMPARE(settings.priority, 100);
}

// Each row names one option and gives the settings expected after it; the columns it does not
// touch hold the defaults, so a value that lands in the wrong field is seen.
void TestNetOptions::accepted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("priority");
    const QString name = QStringLiteral("Vexilo relay");
    QTest::newRow("fps 1") << "fps"
                           << "1" << 1 << 510 << name << 100;
    QTest::newRow("fps 1000") << "fps"
                              << "1000" << 1000 << 510 << name << 100;
    // 512 is the upper limit, while the default of 510 is 170 LEDs of three bytes, which leaves no
    // LED split between two universes.
    QTest::newRow("channels 512") << "channels"
                                  << "512" << 60 << 512 << name << 100;
    QTest::newRow("priority 0") << "priority"
                                << "0" << 60 << 510 << name << 0;
    QTest::newRow("priority 200") << "priority"
                                  << "200" << 60 << 510 << name << 200;
    QTest::newRow("source") << "source"
                            << "Stage left" << 60 << 510 << "Stage left" << 100;
    // Another reader's option leaves these alone.
    QTest::newRow("brightness") << "brightness"
                                << "50" << 60 << 510 << name << 100;
}

void TestNetOptions::accepted()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    NetSettings settings;
    // An empty refusal also comes back for a name these settings do not hold, such as brightness,
    // so the result alone does not tell the caller that something was set.
    QCOMPARE(NetOptions::set(settings, name, value, u"--" + name), QString());
    QTEST(settings.fps, "fps");
    QTEST(settings.channels, "channels");
    QTEST(settings.source, "source");
    QTEST(settings.priority, "priority");
}

void TestNetOptions::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("fps 0") << "fps"
                           << "0"
                           << "bad fps '0' in --output 'ddp://p': want 1 to 1000";
    QTest::newRow("fps 1001") << "fps"
                              << "1001"
                              << "bad fps '1001' in --output 'ddp://p': want 1 to 1000";
    // 5 is within the range; it is the sign that gets this text refused.
    QTest::newRow("fps signed") << "fps"
                                << "+5"
                                << "bad fps '+5' in --output 'ddp://p': want 1 to 1000";
    QTest::newRow("channels 513") << "channels"
                                  << "513"
                                  << "bad channels '513' in --output 'ddp://p': want 1 to 512";
    QTest::newRow("priority 201") << "priority"
                                  << "201"
                                  << "bad priority '201' in --output 'ddp://p': want 0 to 200";
    QTest::newRow("empty source") << "source"
                                  << ""
                                  << "bad source '' in --output 'ddp://p': want a name";
}

void TestNetOptions::refused()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    NetSettings settings;
    // The last argument says where the option was given, and the refusal has to carry that place
    // for the user to find it.
    QTEST(NetOptions::set(settings, name, value, name + u" in --output 'ddp://p'"), "refusal");
    // A refused value changes nothing.
    QCOMPARE(settings.fps, 60);
    QCOMPARE(settings.channels, 510);
    QCOMPARE(settings.priority, 100);
}

QTEST_GUILESS_MAIN(TestNetOptions)
#include "tst_netoptions.moc"
