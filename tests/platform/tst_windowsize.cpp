/*
 * Checks that WindowSize reads and sets a fixed-size window's client area in twips, at 15 twips to
 * the pixel. Each row adds an amount to both starting dimensions and states the growth that must
 * be read back, 0 where the request is refused.
 */
#include "platform/windowsize.h"

#include <QTest>
#include <QWidget>

#include <cmath>

class TestWindowSize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sizes_data();
    void sizes();
};

void TestWindowSize::sizes_data()
{
    // The window starts at 3960 x 5280 twips of client area.
    QTest::addColumn<float>("setWidth");
    QTest::addColumn<float>("setHeight");
    QTest::addColumn<float>("widthGrowth");
    QTest::addColumn<float>("heightGrowth");
    QTest::newRow("grow") << 600.0f << 1500.0f << 600.0f << 1500.0f;
    QTest::newRow("shrink") << -1500.0f << -3000.0f << -1500.0f << -3000.0f;
    // 3968 / 15 = 264.5 rounds to 265 pixels, 15 twips more; 5273 / 15 = 351.5 rounds back to 352.
    QTest::newRow("rounded to nearest") << 8.0f << -7.0f << 15.0f << 0.0f;
    QTest::newRow("negative refused") << -100000.0f << -100000.0f << 0.0f << 0.0f;
    // These ask for 327938 and 655696 pixels, which cut to 16 bits would pass as 258 and 336.
    QTest::newRow("too large refused") << 4915110.0f << 9830160.0f << 0.0f << 0.0f;
    QTest::newRow("not a number refused") << std::nanf("") << std::nanf("") << 0.0f << 0.0f;
}

void TestWindowSize::sizes()
{
    QFETCH(float, setWidth);
    QFETCH(float, setHeight);
    QFETCH(float, widthGrowth);
    QFETCH(float, heightGrowth);
    QWidget window;
    window.setFixedSize(264, 352);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const float width = WindowSize::twipsWidth(window);
    const float height = WindowSize::twipsHeight(window);
    QCOMPARE(width, 3960.0f);
    QCOMPARE(height, 5280.0f);

    WindowSize::setTwipsWidth(window, width + setWidth);
    WindowSize::setTwipsHeight(window, height + setHeight);
    QCOMPARE(WindowSize::twipsWidth(window), width + widthGrowth);
    QCOMPARE(WindowSize::twipsHeight(window), height + heightGrowth);
    // The window must stay fixed at its new size.
    QCOMPARE(window.minimumSize(), window.maximumSize());
}

QTEST_MAIN(TestWindowSize)
#include "tst_windowsize.moc"
