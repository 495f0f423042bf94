/*
 * Checks that the window's size follows the picture box: box plus fixed margins, with the height
 * never under 5280 twips. Each height row renders one frame in a fresh rig, then compares window
 * and box.
 */
#include "protocol/frameheader.h"
#include "tests/support/renderrig.h"
#include "widgets/picturebox.h"
#include "widgets/windowsize.h"
#include "window/windowfit.h"

#include <QTest>

class TestWindowFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void margins();
    void windowHeight_data();
    void windowHeight();
};

void TestWindowFit::margins()
{
    RenderRig rig;
    QCOMPARE(rig.fit.margins().marginW, 3960 - 1455);
    QCOMPARE(rig.fit.margins().marginH, 5280 - 5055);
    QCOMPARE(rig.fit.margins().minHeight, 5280);
}

void TestWindowFit::windowHeight_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("cellHeight");
    QTest::addColumn<bool>("atMinimum");
    // With a margin of 225, the minimum holds while the box is under 5055 twips: 16 rows of 20
    // (scale height 320) stay below that, 20 rows (400) pass it.
    QTest::newRow("low frame") << 2 << "20" << true;
    QTest::newRow("just below") << 16 << "20" << true;
    QTest::newRow("tall frame") << 20 << "20" << false;
    QTest::newRow("tall cells") << 2 << "200" << false;
}

void TestWindowFit::windowHeight()
{
    QFETCH(int, height);
    QFETCH(QString, cellHeight);
    QFETCH(bool, atMinimum);
    RenderRig rig;
    rig.txtZoomH.setText(cellHeight);
    rig.renderer.RenderFrame(FrameDatagram(3, height, 1, 1, QByteArray(3 * height, 1)));
    const float boxHeight = rig.picOutput.twipsHeight();
    QCOMPARE(rig.picOutput.scaleHeight(), height * cellHeight.toInt());
    QCOMPARE(WindowSize::twipsHeight(rig.window),
        atMinimum ? 5280.0f : boxHeight + float(rig.fit.margins().marginH));
    // Without this, a window stuck at 5280 would pass a row marked atMinimum even if its box
    // needed more.
    QVERIFY(atMinimum == (boxHeight + float(rig.fit.margins().marginH) < 5280.0f));
    QCOMPARE(WindowSize::twipsWidth(rig.window),
        rig.picOutput.twipsWidth() + float(rig.fit.margins().marginW));
}

QTEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
