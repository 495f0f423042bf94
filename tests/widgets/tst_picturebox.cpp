#include "tests/support/onscreen.h"
#include "tests/support/outputwindow.h"
#include "widgets/picturebox.h"
#include "widgets/surface.h"

#include <QElapsedTimer>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <utility>

namespace {

// The window in small, shown, with a hidden box of 30 x 40 inner pixels to draw into.
struct ShownBoxes
{
    ShownBoxes()
    {
        arrangeOutputWindow(window, shown, hidden);
        hidden.setTwipsWidth(30 * 15 + 60);
        hidden.setTwipsHeight(40 * 15 + 60);
        window.show();
    }

    bool exposed() { return QTest::qWaitForWindowExposed(&window); }

    // The pixel of the box's inner area at (x, y) as the screen has it.
    QRgb onScreenAt(int x, int y)
    {
        return onScreen(window).pixel(
            shown.geometry().topLeft() + shown.contentsRect().topLeft() + QPoint(x, y));
    }

    // Lets the event loop run once without waiting: posted repaints are done, timers are not due.
    static void onePass()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QWidget window;
    PictureBox shown{&window};
    PictureBox hidden{&window};
};

// A drawing kept in a form of its own: every pixel a colour worked out from its place and the
// drawing's generation, shown over the box's image; it tells the region it is given as changed.
class PatternDrawing : public Drawing
{
public:
    QRgb colourAt(int x, int y) const { return qRgb(x * 8 % 256, y * 6 % 256, generation * 40); }

    QRegion takeChanged(bool &whole) override
    {
        whole = wholeNext;
        wholeNext = false;
        return std::exchange(changed, QRegion());
    }
    void paint(
        QImage &target, const QPoint &origin, const QRegion &area, const QImage &) const override
    {
        for (const QRect &rect : area)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    target.setPixel(origin + QPoint(x, y), colourAt(x, y));
    }
    void flatten(QImage &base) override
    {
        paint(base, QPoint(0, 0), QRect(QPoint(0, 0), base.size()), base);
    }
    void markShown(const QRegion &) override { }

    int generation = 0;
    bool wholeNext = true;
    QRegion changed;
};

} // namespace

class TestPictureBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sizes_data();
    void sizes();
    void borderIsMeasured();
    void drawingSurface();
    void showsPictureWithoutCopy();
    void lonePictureShowsAtOnce();
    void burstRepaintsAtScreenPace();
    void repaintMatchesFullPaint();
    void drawingRepaintsOnlyWhatChanged();
};

void TestPictureBox::sizes_data()
{
    // Starting from 1455 x 5055 twips (97 x 337 pixels); the height is set first.
    QTest::addColumn<float>("setWidth");
    QTest::addColumn<float>("setHeight");
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("height");
    QTest::newRow("whole pixels") << 510.0f << 660.0f << 510.0f << 660.0f;
    QTest::newRow("rounded to nearest") << 518.0f << 652.0f << 525.0f << 645.0f;
    QTest::newRow("half pixel to even") << 247.5f << 172.5f << 240.0f << 180.0f;
    // The border is 2 pixels on each side: 60 twips across.
    QTest::newRow("zero gives the border") << 0.0f << 0.0f << 60.0f << 60.0f;
    QTest::newRow("inside the border") << 30.0f << 45.0f << 60.0f << 60.0f;
    QTest::newRow("just the border") << 60.0f << 60.0f << 60.0f << 60.0f;
    QTest::newRow("negative refused") << -15.0f << -1.0f << 1455.0f << 5055.0f;
    QTest::newRow("not a number refused") << std::nanf("") << std::nanf("") << 1455.0f << 5055.0f;
    // 32767 cells 10 pixels wide or 20 high: more than a surface may hold.
    QTest::newRow("too wide refused") << 4915110.0f << 660.0f << 1455.0f << 660.0f;
    QTest::newRow("too high refused") << 510.0f << 9830160.0f << 510.0f << 5055.0f;
    QTest::newRow("widest side") << 491565.0f << 60.0f << 491565.0f << 60.0f;
    QTest::newRow("side too long, no area") << 491580.0f << 60.0f << 1455.0f << 60.0f;
    QTest::newRow("at the area bound") << 245820.0f << 15420.0f << 245820.0f << 15420.0f;
    QTest::newRow("beyond the area bound") << 245835.0f << 15420.0f << 1455.0f << 15420.0f;
}

void TestPictureBox::sizes()
{
    QFETCH(float, setWidth);
    QFETCH(float, setHeight);
    QFETCH(float, width);
    QFETCH(float, height);
    QWidget window;
    PictureBox box(&window);
    box.setTwipsWidth(1455);
    box.setTwipsHeight(5055);
    box.setTwipsHeight(setHeight);
    box.setTwipsWidth(setWidth);
    QCOMPARE(box.twipsWidth(), width);
    QCOMPARE(box.twipsHeight(), height);
    QVERIFY(surfaceFits(box.scaleWidth(), box.scaleHeight()));
    QCOMPARE(box.minimumSize(), box.maximumSize());
}

void TestPictureBox::borderIsMeasured()
{
    QWidget window;
    PictureBox box(&window);
    box.setTwipsWidth(1455);
    box.setTwipsHeight(5055);
    const float allowanceWidth = box.twipsWidth() - float(box.scaleWidth() * 15);
    const float allowanceHeight = box.twipsHeight() - float(box.scaleHeight() * 15);
    QVERIFY(allowanceWidth > 0);
    QCOMPARE(allowanceWidth, float((box.width() - box.contentsRect().width()) * 15));
    QCOMPARE(allowanceHeight, float((box.height() - box.contentsRect().height()) * 15));
    // An inner area of 30 x 40 pixels takes the border on top.
    box.setTwipsWidth(450 + allowanceWidth);
    box.setTwipsHeight(600 + allowanceHeight);
    QCOMPARE(box.scaleWidth(), 30);
    QCOMPARE(box.scaleHeight(), 40);
}

void TestPictureBox::drawingSurface()
{
    QWidget window;
    PictureBox box(&window);
    box.hide();
    box.setTwipsWidth(450 + 60);
    box.setTwipsHeight(600 + 60);
    QImage &image = box.image();
    QCOMPARE(image.size(), QSize(box.scaleWidth(), box.scaleHeight()));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), qRgb(0, 0, 0));
    image.fill(qRgb(255, 0, 0));

    // Growing keeps the drawing at the top-left, the new area is black.
    box.setTwipsWidth(box.twipsWidth() + 150);
    box.setTwipsHeight(box.twipsHeight() + 150);
    QCOMPARE(&box.image(), &image);
    QCOMPARE(image.size(), QSize(box.scaleWidth(), box.scaleHeight()));
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(29, 39), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(30, 0), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(0, 40), qRgb(0, 0, 0));

    // Shrinking keeps what still fits.
    box.setTwipsWidth(20 * 15 + 60);
    box.setTwipsHeight(10 * 15 + 60);
    QCOMPARE(box.image().size(), QSize(20, 10));
    QCOMPARE(box.image().pixel(19, 9), qRgb(255, 0, 0));
}

void TestPictureBox::showsPictureWithoutCopy()
{
    QWidget window;
    window.setFixedSize(264, 352);
    PictureBox shown(&window);
    shown.move(160, 8);
    shown.setTwipsWidth(1455);
    shown.setTwipsHeight(5055);
    PictureBox hidden(&window);
    hidden.hide();
    hidden.setTwipsWidth(30 * 15 + 60);
    hidden.setTwipsHeight(40 * 15 + 60);
    hidden.image().fill(qRgb(0, 255, 0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QPoint inner = shown.contentsRect().topLeft();
    QCOMPARE(shown.grab().toImage().pixel(inner), qRgb(0, 0, 0));

    shown.setPicture(&hidden.image());
    QCOMPARE(shown.picture(), &hidden.image());
    QImage view = shown.grab().toImage();
    QCOMPARE(view.pixel(inner), qRgb(0, 255, 0));
    QCOMPARE(view.pixel(inner + QPoint(29, 39)), qRgb(0, 255, 0));
    QCOMPARE(view.pixel(inner + QPoint(30, 39)), qRgb(0, 0, 0));
    QCOMPARE(view.pixel(inner + QPoint(29, 40)), qRgb(0, 0, 0));

    // Later drawing shows without setting the picture again.
    hidden.image().setPixel(0, 0, qRgb(0, 0, 255));
    QCOMPARE(shown.grab().toImage().pixel(inner), qRgb(0, 0, 255));

    shown.setPicture(nullptr);
    QCOMPARE(shown.picture(), nullptr);
    QCOMPARE(shown.grab().toImage().pixel(inner), qRgb(0, 0, 0));
}

void TestPictureBox::lonePictureShowsAtOnce()
{
    ShownBoxes boxes;
    QVERIFY(boxes.exposed());
    const int interval = int(boxes.shown.refreshInterval().count());
    QVERIFY(interval >= 1 && interval <= 50);
    QTest::qWait(2 * interval);

    boxes.hidden.image().fill(qRgb(0, 255, 0));
    boxes.shown.setPicture(&boxes.hidden.image());
    ShownBoxes::onePass();
    QCOMPARE(boxes.onScreenAt(0, 0), qRgb(0, 255, 0));

    // One right behind it waits for the next refresh, and then shows.
    boxes.hidden.image().fill(qRgb(0, 0, 255));
    boxes.shown.setPicture(&boxes.hidden.image());
    ShownBoxes::onePass();
    QCOMPARE(boxes.onScreenAt(0, 0), qRgb(0, 255, 0));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.onScreenAt(0, 0), qRgb(0, 0, 255), 1000);

    // Clearing is a new picture too.
    QTest::qWait(2 * interval);
    boxes.shown.setPicture(nullptr);
    ShownBoxes::onePass();
    QCOMPARE(boxes.onScreenAt(0, 0), qRgb(0, 0, 0));
}

void TestPictureBox::burstRepaintsAtScreenPace()
{
    ShownBoxes boxes;
    QVERIFY(boxes.exposed());
    QTest::qWait(100);
    const PaintCounter boxPaints(&boxes.shown);
    const PaintCounter windowPaints(&boxes.window);

    // A picture every millisecond or so, the event loop running between them as it does between
    // datagrams.
    constexpr int kPictures = 100;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < kPictures; ++i) {
        boxes.hidden.image().fill(qRgb(i, 255 - i, 7));
        boxes.shown.setPicture(&boxes.hidden.image());
        ShownBoxes::onePass();
        QTest::qSleep(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        boxes.onScreenAt(29, 39), qRgb(kPictures - 1, 256 - kPictures, 7), 1000);
    // Repaints are counted up to here, so the time they may take is counted up to here too: a
    // loaded machine may stretch the wait for the last picture.
    const qint64 elapsed = burst.elapsed();

    const qint64 interval = boxes.shown.refreshInterval().count();
    QVERIFY(boxPaints.count() >= 1);
    QVERIFY2(boxPaints.count() <= elapsed / interval + 2,
        qPrintable(QStringLiteral("%1 repaints in %2 ms").arg(boxPaints.count()).arg(elapsed)));
    // Only the inner area is repainted: not the border, nor the window beneath the box.
    for (const QRect &rect : boxPaints.rects)
        QVERIFY(boxes.shown.contentsRect().contains(rect));
    QCOMPARE(windowPaints.count(), 0);
}

void TestPictureBox::repaintMatchesFullPaint()
{
    ShownBoxes boxes;
    QVERIFY(boxes.exposed());
    const auto settled = [&boxes] {
        QTest::qWait(int(3 * boxes.shown.refreshInterval().count()));
        return onScreen(boxes.window).copy(boxes.shown.geometry());
    };
    const auto painted
        = [&boxes] { return boxes.shown.grab().toImage().convertToFormat(QImage::Format_RGB32); };

    // A picture smaller than the box: the image where it lies, black around it, the border kept.
    boxes.hidden.image().fill(qRgb(0, 255, 0));
    boxes.hidden.image().setPixel(29, 39, qRgb(255, 255, 255));
    boxes.shown.setPicture(&boxes.hidden.image());
    QCOMPARE(settled(), painted());

    // A box that shrinks below the picture and grows again gets its border anew.
    boxes.shown.setTwipsWidth(20 * 15 + 60);
    QCOMPARE(settled(), painted());
    boxes.shown.setTwipsWidth(1455);
    boxes.shown.setTwipsHeight(30 * 15 + 60);
    QCOMPARE(settled(), painted());

    boxes.shown.setPicture(nullptr);
    QCOMPARE(settled(), painted());
}

// A box that shows another box's drawing writes it into the window where it lies (straight into
// the backing store on screen, through an image in a grab), and repaints only the region the
// drawing says changed.
void TestPictureBox::drawingRepaintsOnlyWhatChanged()
{
    PatternDrawing pattern;
    ShownBoxes boxes;
    boxes.hidden.setDrawing(&pattern);
    QVERIFY(boxes.exposed());
    const QRect inner(
        boxes.shown.geometry().topLeft() + boxes.shown.contentsRect().topLeft(), QSize(30, 40));
    const auto expected = [&](const QRect &newer) {
        QImage image(inner.size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int old = pattern.generation;
                if (!newer.contains(x, y))
                    pattern.generation = 0;
                image.setPixel(x, y, pattern.colourAt(x, y));
                pattern.generation = old;
            }
        return image;
    };

    boxes.shown.setPicture(boxes.hidden);
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(boxes.window).copy(inner), expected({}), 1000);
    QCOMPARE(boxes.shown.grab()
                 .toImage()
                 .convertToFormat(QImage::Format_RGB32)
                 .copy(QRect(boxes.shown.contentsRect().topLeft(), inner.size())),
        expected({}));
    // Black beside and below the drawing, as beside an image.
    QCOMPARE(boxes.onScreenAt(30, 0), qRgb(0, 0, 0));
    QCOMPARE(boxes.onScreenAt(0, 40), qRgb(0, 0, 0));

    // Every pixel of the drawing changes, but it says only this rectangle did.
    QTest::qWait(int(2 * boxes.shown.refreshInterval().count()));
    const QRect changed(5, 7, 11, 13);
    pattern.generation = 1;
    pattern.changed = changed;
    boxes.shown.setPicture(boxes.hidden);
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(boxes.window).copy(inner), expected(changed), 1000);
    QTest::qWait(int(2 * boxes.shown.refreshInterval().count()));
    QCOMPARE(onScreen(boxes.window).copy(inner), expected(changed));

    // Asked for anew as a whole, it shows whole.
    pattern.wholeNext = true;
    boxes.shown.setPicture(boxes.hidden);
    QTRY_COMPARE_WITH_TIMEOUT(
        onScreen(boxes.window).copy(inner), expected(QRect(0, 0, 30, 40)), 1000);
    boxes.hidden.setDrawing(nullptr);
}

QTEST_MAIN(TestPictureBox)
#include "tst_picturebox.moc"
