/*
 * Checks setting a window's client size in twips, 15 to the pixel: what reads back, when the
 * window itself follows and where it then lies. A new size reads back at once, already rounded or
 * refused, while the window may take it later, so the tests call applyPending or wait before
 * looking at its pixels. Each test first shows a fixed 264 x 352 window and waits until it is
 * exposed, so sizes are set on a window already on screen.
 */
#include "widgets/windowsize.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

// Counts the resizes a window goes through.
class ResizeCounter : public QObject
{
public:
    // Built once the window is exposed, so that resizes from its first showing are not counted.
    explicit ResizeCounter(QWidget &window) { window.installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            ++count;
        // False lets the event go on to the window, which still has to handle it.
        return false;
    }
    int count = 0;
};

} // namespace

class TestWindowSize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sizes_data();
    void sizes();
    void storm();
    void keptOnScreen_data();
    void keptOnScreen();
};

void TestWindowSize::sizes_data()
{
    // The window starts at 3960 x 5280 twips of client area.
    QTest::addColumn<float>("setWidth");
    QTest::addColumn<float>("setHeight");
    QTest::addColumn<float>("widthGrowth");
    QTest::addColumn<float>("heightGrowth");
    // The first two numbers are added to the starting size rather than set as they stand.
    QTest::newRow("grow") << 600.0f << 1500.0f << 600.0f << 1500.0f;
    QTest::newRow("shrink") << -1500.0f << -3000.0f << -1500.0f << -3000.0f;
    // 3968 twips are about 264.53 pixels and go up to 265, which is 3975; 5273 are about 351.53
    // and go back to 352, which is 5280.
    QTest::newRow("rounded to nearest") << 8.0f << -7.0f << 15.0f << 0.0f;
    QTest::newRow("negative refused") << -100000.0f << -100000.0f << 0.0f << 0.0f;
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
    // Makes the window take the size now, so its pixels can be compared without waiting for the
    // interval.
    WindowSize::applyPending(window);
    QCOMPARE(float(window.width() * 15), width + widthGrowth);
    QCOMPARE(float(window.height() * 15), height + heightGrowth);
    QCOMPARE(window.minimumSize(), window.maximumSize());
}

// Sizes changing a thousand times a second: each reads back at once, while the window itself
// takes at most one per interval, and the latest.
void TestWindowSize::storm()
{
    QWidget window;
    window.setFixedSize(264, 352);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ResizeCounter resizes(window);

    int sets = 0;
    QTimer storm;
    QElapsedTimer clock;
    storm.setTimerType(Qt::PreciseTimer);
    QObject::connect(&storm, &QTimer::timeout, &window, [&] {
        // Catch-up bursts, one size per millisecond.
        for (; sets < clock.elapsed(); ++sets) {
            // Alternating between 480 and 490 pixels makes each set a real change.
            const float width = sets % 2 == 0 ? 7200.0f : 7350.0f;
            WindowSize::setTwipsWidth(window, width);
            WindowSize::setTwipsHeight(window, width);
            QCOMPARE(WindowSize::twipsWidth(window), width);
        }
    });
    clock.start();
    storm.start(1);
    QTest::qWait(1000);
    storm.stop();
    const qint64 elapsed = clock.elapsed();
    // Gives a size still held back time to reach the window before the final size is compared.
    QTest::qWait(2 * int(WindowSize::kResizeInterval.count()));

    QVERIFY2(sets >= 900, qPrintable(QString::number(sets)));
    // One resize for each full interval and two to spare: an interval of 50 ms, for example, would
    // allow 22 in 1000 ms.
    const qint64 allowed = elapsed / WindowSize::kResizeInterval.count() + 2;
    QVERIFY2(resizes.count <= allowed,
        qPrintable(QStringLiteral("%1 resizes for %2 sets").arg(resizes.count).arg(sets)));
    // The last set had index sets - 1: after 1000 sets that is 999, which is odd, so 490 pixels.
    const int latest = (sets - 1) % 2 == 0 ? 480 : 490;
    QCOMPARE(window.size(), QSize(latest, latest));
}

void TestWindowSize::keptOnScreen_data()
{
    // Where the window manager left the window (relative to the screen's free area) and the
    // size in pixels the program gives it.
    QTest::addColumn<QPoint>("placed");
    QTest::addColumn<QSize>("size");
    QTest::newRow("above the screen") << QPoint(40, -400) << QSize(300, 300);
    QTest::newRow("left of the screen") << QPoint(-250, 30) << QSize(300, 300);
    // On a free area of 800 x 600 the window would end at 1000 x 800, frame aside.
    QTest::newRow("past the bottom right") << QPoint(700, 500) << QSize(300, 300);
    QTest::newRow("taller than the screen") << QPoint(40, -764) << QSize(300, 20019);
    QTest::newRow("wider than the screen") << QPoint(-20, 50) << QSize(5000, 300);
    QTest::newRow("on the screen already") << QPoint(30, 40) << QSize(300, 300);
}

// After the program resizes the window, its top-left corner is on the screen, and the whole
// window where it fits.
void TestWindowSize::keptOnScreen()
{
    QFETCH(QPoint, placed);
    QFETCH(QSize, size);
    QWidget window;
    window.setFixedSize(264, 352);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect room = window.screen()->availableGeometry();
    // The rows with a side of 5000 or 20019 pixels need a screen smaller than that.
    QVERIFY(room.width() < 5000 && room.height() < 5000);
    window.move(room.topLeft() + placed);

    WindowSize::setTwipsWidth(window, float(size.width() * 15));
    WindowSize::setTwipsHeight(window, float(size.height() * 15));
    QTRY_COMPARE(window.size(), size);
    // Read once, as soon as the size has arrived, so the window must be back on the screen by
    // then.
    const QRect frame = window.frameGeometry();
    QVERIFY2(room.contains(frame.topLeft()),
        qPrintable(QStringLiteral("%1, %2").arg(frame.left()).arg(frame.top())));
    // A side that fits must end within the free area; a longer one must start exactly at its edge.
    if (size.width() <= room.width())
        QVERIFY(frame.right() <= room.right());
    else
        QCOMPARE(frame.left(), room.left());
    if (size.height() <= room.height())
        QVERIFY(frame.bottom() <= room.bottom());
    else
        QCOMPARE(frame.top(), room.top());
    // A window that was in view stays where it was.
    if (placed == QPoint(30, 40))
        QCOMPARE(frame.topLeft(), room.topLeft() + placed);
}

QTEST_MAIN(TestWindowSize)
#include "tst_windowsize.moc"
