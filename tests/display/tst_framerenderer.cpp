/*
 * Feeds whole datagrams to the frame renderer and checks what they leave behind: captions,
 * palette, the sizes of window and boxes, the pixels of the surface and, in the later tests, the
 * screen itself. A frame carries width, height, channels, a maximum value and pixel bytes, one per
 * cell; the renderer fills the cells on picTemp's image, which picOutput shows. Where a whole
 * picture is expected, a plain loop draws it cell by cell with the same rounding as the renderer.
 * The screen tests render first, let the event loop paint, and then compare within a time limit.
 */
#include "controls/numerictext.h"
#include "controls/textbox.h"
#include "display/framerenderer.h"
#include "display/palette.h"
#include "protocol/frameheader.h"
#include "tests/support/onscreen.h"
#include "tests/support/plaintext.h"
#include "tests/support/renderrig.h"
#include "widgets/picturebox.h"
#include "widgets/windowsize.h"

#include <QPaintEvent>
#include <QRegion>
#include <QSysInfo>
#include <QTest>
#include <QWidget>

#include <limits>

namespace {

QByteArray filled(int count, char value)
{
    return QByteArray(count, value);
}

// Which image columns of the first image row hold a colour other than black, up to the last.
QString coverage(const QImage &image)
{
    QString row;
    for (int x = 0; x < image.width(); ++x)
        row += image.pixel(x, 0) == qRgb(0, 0, 0) ? u'.' : u'#';
    // Without the blank tail the result does not depend on how wide the surface is; a surface that
    // is black or has no columns gives an empty string.
    while (row.endsWith(u'.'))
        row.chop(1);
    return row;
}

// The region of every paint event a widget receives, joined.
class PaintedRegion : public QObject
{
public:
    // The watched widget becomes the parent and would delete this object with itself. An instance
    // on the stack must therefore be declared after the widget, so that it is destroyed first and
    // leaves the parent's list of children.
    explicit PaintedRegion(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    QRegion region;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        // The base class returns false, so the event still reaches the widget; the filter only
        // watches and painting goes on as usual.
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. Each test builds its own RenderRig, so no
// palette, surface or frame count carries over from one test or row to the next.
class TestFrameRenderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void threeByTwo();
    void notFrames_data();
    void notFrames();
    void magicAlone();
    void someBytesMissing();
    void valueAboveMaxVal();
    void maxValChanges_data();
    void maxValChanges();
    void cellWidths_data();
    void cellWidths();
    void cellSizeChanges_data();
    void cellSizeChanges();
    void fractionalCellLaysOutEveryFrame();
    void matchesCellByCell_data();
    void matchesCellByCell();
    void hostileSize();
    void cellsBeyond32BitsFillNothing_data();
    void cellsBeyond32BitsFillNothing();
    void clearOutput();
    void frameCountStops();
    void negativeCellsKeepTheBorder();
    void burstShowsLastDrawing();
    void burstEqualsCellByCellDrawing_data();
    void burstEqualsCellByCellDrawing();
    void changedCellsRepaintAlone();
    void returnToEarlierColour_data();
    void returnToEarlierColour();
};

void TestFrameRenderer::threeByTwo()
{
    RenderRig rig;
    // A pixel is 15 twips, so what the inner width does not explain is the border. Measuring it
    // before the first frame keeps the test free of a fixed border width.
    const float border = rig.picOutput.twipsWidth() - float(rig.picOutput.scaleWidth() * 15);
    rig.renderer.RenderFrame(
        FrameDatagram(3, 2, 3, 255, QByteArray("\x00\xff\x80\x40\x20\x10", 6)));

    QCOMPARE(rig.lblWidth.caption(), QStringLiteral("3"));
    QCOMPARE(rig.lblHeight.caption(), QStringLiteral("2"));
    QCOMPARE(rig.lblChannels.caption(), QStringLiteral("3"));
    QCOMPARE(rig.lblMax.caption(), QStringLiteral("255"));
    QCOMPARE(rig.palette.maxVal, quint8(255));
    QCOMPARE(rig.palette.brushes().size(), size_t(256));

    QCOMPARE(rig.picOutput.scaleWidth(), 30);
    QCOMPARE(rig.picOutput.scaleHeight(), 40);
    // Three cells of 10 pixels make 30 pixels, which is 450 twips, and the border comes on top.
    QCOMPARE(rig.picOutput.twipsWidth(), 450 + border);
    QCOMPARE(rig.picTemp.twipsWidth(), rig.picOutput.twipsWidth());
    QCOMPARE(rig.picTemp.twipsHeight(), rig.picOutput.twipsHeight());
    QCOMPARE(rig.picTemp.image().size(), QSize(30, 40));
    // The window follows the width of the box with a constant 2505 twips added.
    QCOMPARE(WindowSize::twipsWidth(rig.window), rig.picOutput.twipsWidth() + 2505);
    QCOMPARE(WindowSize::twipsHeight(rig.window), 5280.0f);
    QCOMPARE(rig.picOutput.picture(), &rig.picTemp.image());
    QCOMPARE(rig.renderer.frameCount.counted(), 1);
    // The cell size of 10 by 20 is what the rig starts with; this test does not type one.
    QCOMPARE(rig.renderer.geometry().lastZoomW, 10);
    QCOMPARE(rig.renderer.geometry().lastZoomH, 20);

    // Pixel (1, 1) holds 32: the cell 10, 20 to 20, 40 in brush 32; its neighbours differ.
    QCOMPARE(rig.pixel(10, 20), rig.brush(32));
    QCOMPARE(rig.pixel(19, 39), rig.brush(32));
    // Right and bottom edges are exclusive: pixel (9, 20) still belongs to cell (0, 1), which
    // holds 0x40 = 64, and (10, 20) is the first one of the next cell.
    QCOMPARE(rig.pixel(9, 20), rig.brush(64));
    QCOMPARE(rig.pixel(20, 39), rig.brush(16));
    QCOMPARE(rig.pixel(10, 19), rig.brush(255));
    QCOMPARE(rig.pixel(29, 0), rig.brush(128));
    QCOMPARE(rig.pixel(0, 0), qRgb(0, 0, 0));
    // The renderer keeps the rectangle of the last cell it formed. Byte 5 is column 5 % 3 = 2 and
    // row 5 / 3 = 1, which gives 20, 20 to 30, 40.
    QCOMPARE(rig.renderer.geometry().cellRect.left, 20);
    QCOMPARE(rig.renderer.geometry().cellRect.top, 20);
    QCOMPARE(rig.renderer.geometry().cellRect.right, 30);
    QCOMPARE(rig.renderer.geometry().cellRect.bottom, 40);

    // A frame that stops after pixel (1, 1) leaves the rectangle of that cell behind.
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, QByteArray("\x00\xff\x80\x40\x20", 5)));
    QCOMPARE(rig.renderer.geometry().cellRect.left, 10);
    QCOMPARE(rig.renderer.geometry().cellRect.top, 20);
    QCOMPARE(rig.renderer.geometry().cellRect.right, 20);
    QCOMPARE(rig.renderer.geometry().cellRect.bottom, 40);
    QCOMPARE(rig.renderer.frameCount.counted(), 2);
}

void TestFrameRenderer::notFrames_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("three magic bytes") << QByteArray("#T&");
    // Apart from the fourth magic byte this has the form of a 1 x 1 frame with maxval 15 and one
    // pixel, so nothing but the magic can turn it away. The length is given because the data holds
    // zero bytes, at which a plain C string would end.
    QTest::newRow("other magic") << QByteArray("#T&g\x00\x01\x00\x01\x00\x01\x00\x0f\x05", 13);
    QTest::newRow("heartbeat") << QByteArray("BBBB\0\0\0\0\0\0\0\0", 12);
}

void TestFrameRenderer::notFrames()
{
    QFETCH(QByteArray, datagram);
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 15, filled(6, 5)));
    const QImage before = rig.picTemp.image().copy();
    const float width = rig.picOutput.twipsWidth();
    // With the picture taken away first, a datagram wrongly treated as a frame would show itself
    // by attaching the picture again.
    rig.renderer.ClearOutput();

    rig.renderer.RenderFrame(datagram);
    QCOMPARE(rig.renderer.frameCount.counted(), 1);
    QCOMPARE(rig.lblWidth.caption(), QStringLiteral("3"));
    QCOMPARE(rig.lblMax.caption(), QStringLiteral("15"));
    QCOMPARE(rig.palette.maxVal, quint8(15));
    QCOMPARE(rig.picOutput.twipsWidth(), width);
    QCOMPARE(rig.picOutput.picture(), nullptr);
    QCOMPARE(rig.picTemp.image(), before);
}

void TestFrameRenderer::magicAlone()
{
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 15, filled(6, 5)));
    rig.renderer.RenderFrame(QByteArray("#T&f"));
    // The magic alone already makes a frame, one with its fields missing: it is counted, width and
    // height become 0 and the box shrinks to nothing, while the palette and its caption keep the
    // earlier 15.
    QCOMPARE(rig.lblWidth.caption(), QString());
    QCOMPARE(rig.lblHeight.caption(), QString());
    QCOMPARE(rig.lblChannels.caption(), QString());
    QCOMPARE(rig.lblMax.caption(), QStringLiteral("15"));
    QCOMPARE(rig.renderer.geometry().lastWidth, 0);
    QCOMPARE(rig.renderer.geometry().lastHeight, 0);
    QCOMPARE(rig.picOutput.scaleWidth(), 0);
    QCOMPARE(rig.picOutput.scaleHeight(), 0);
    QCOMPARE(rig.renderer.frameCount.counted(), 2);
}

void TestFrameRenderer::someBytesMissing()
{
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(2, char(255))));
    // A full frame after a two-byte one must also fill the four cells that the first did not
    // reach; the red checked below depends on it.
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(255))));
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(4, 0)));
    QCOMPARE(rig.renderer.frameCount.counted(), 3);
    const QRgb red = rig.brush(255);
    const QRgb black = rig.brush(0);
    // Cells (0, 0), (1, 0), (2, 0) and (0, 1) got the new bytes; the other two keep the old.
    QCOMPARE(rig.pixel(5, 10), black);
    QCOMPARE(rig.pixel(15, 10), black);
    QCOMPARE(rig.pixel(25, 10), black);
    QCOMPARE(rig.pixel(5, 30), black);
    QCOMPARE(rig.pixel(15, 30), red);
    QCOMPARE(rig.pixel(25, 30), red);

    // A frame that ends inside its header fills nothing and is counted.
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, {}).left(9));
    // Nine bytes hold the magic, the width and the height but only half of the channel count, so
    // that caption is empty.
    QCOMPARE(rig.lblChannels.caption(), QString());
    QCOMPARE(rig.pixel(15, 30), red);
    QCOMPARE(rig.renderer.frameCount.counted(), 4);
}

void TestFrameRenderer::valueAboveMaxVal()
{
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(255))));
    QByteArray pixels = filled(6, 0);
    // Byte 4 is cell (1, 1). With maxval 15 there are brushes 0 to 15, so 200 has none and the
    // cell keeps the red of the frame before, while its neighbours turn black.
    pixels[4] = char(200);
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 15, pixels));
    QCOMPARE(rig.palette.brushes().size(), size_t(16));
    QCOMPARE(rig.pixel(15, 30), qRgb(255, 0, 0));
    QCOMPARE(rig.pixel(5, 30), qRgb(0, 0, 0));
    QCOMPARE(rig.pixel(25, 30), qRgb(0, 0, 0));
}

void TestFrameRenderer::maxValChanges_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("maxVal");
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("15 after 255") << 255 << 15 << 15 << true;
    QTest::newRow("15 again") << 15 << 15 << 15 << false;
    // 300 does not fit the 8-bit maxVal of the palette, so the earlier value stays in force,
    // together with its brushes and caption.
    QTest::newRow("300 keeps the old") << 15 << 300 << 15 << false;
    QTest::newRow("absent keeps the old") << 15 << 0x8000 << 15 << false;
    // Zero is a valid maximum: the palette is rebuilt with a single brush, for the value 0.
    QTest::newRow("0 after 15") << 15 << 0 << 0 << true;
}

void TestFrameRenderer::maxValChanges()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, maxVal);
    QFETCH(bool, rebuilt);
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, first, filled(6, 0)));
    // Only a rebuild would pick up the new colour.
    rig.txtR.setText("0");
    rig.txtG.setText("255");
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, second, filled(6, 0)));
    QCOMPARE(int(rig.palette.maxVal), maxVal);
    QCOMPARE(rig.lblMax.caption(), NumericText::numberText(maxVal));
    QCOMPARE(rig.palette.brushes().size(), size_t(maxVal + 1));
    // The last brush belongs to the value maxVal and shows the typed colour at full strength, so
    // it tells at once which colour the palette was built with.
    const SolidBrush &top = rig.palette.brushes().back();
    // With maxVal 0 the only brush is black whatever colour is typed. The values have red in the
    // lowest byte, so 0x00FF00 is green and 0x0000FF is red.
    const quint32 newColour = maxVal == 0 ? 0 : 0x00FF00u;
    const quint32 oldColour = 0x0000FFu;
    QCOMPARE(top.colorRef(), rebuilt ? newColour : oldColour);
}

void TestFrameRenderer::cellWidths_data()
{
    QTest::addColumn<QString>("cellWidth");
    QTest::addColumn<int>("lastZoomW");
    QTest::addColumn<QString>("covered");
    QTest::newRow("whole") << "2" << 2 << "##########";
    // The right edge is the rounded left edge plus the cell width, rounded again, with halves
    // going to even. Column 1 runs from 2.5, so 2, to 4.5, so 4; column 2 starts at 5. Pixel
    // column 4 therefore belongs to no cell.
    QTest::newRow("2.5 misses column 4") << "2.5" << 2 << "####.#######";
    // Cell 1 runs from 2 to 4 and cell 2 from 3 to 4 (4.5 goes to the even 4), so pixel column 3
    // is filled twice.
    QTest::newRow("1.5 overlaps") << "1.5" << 2 << "########";
    // Cells 0 and 1 run from 0 to 0 and cells 3 and 4 from 2 to 2, all of them empty; only cell 2,
    // from 1 to 2, fills a pixel.
    QTest::newRow("0.5 fills every other") << "0.5" << 0 << ".#";
    QTest::newRow("no number") << "abc" << 0 << "";
    QTest::newRow("negative") << "-3" << -3 << "";
}

void TestFrameRenderer::cellWidths()
{
    QFETCH(QString, cellWidth);
    QFETCH(int, lastZoomW);
    QFETCH(QString, covered);
    RenderRig rig;
    const float border = rig.picOutput.twipsWidth() - float(rig.picOutput.scaleWidth() * 15);
    rig.txtZoomW.setText(cellWidth);
    rig.txtZoomH.setText("1");
    rig.renderer.RenderFrame(FrameDatagram(5, 1, 1, 1, filled(5, 1)));
    QCOMPARE(rig.renderer.geometry().lastZoomW, lastZoomW);
    QCOMPARE(coverage(rig.picTemp.image()), covered);
    // A cell width of 0 leaves nothing of the box but its border. The negative row also draws
    // nothing but is left out here; negativeCellsKeepTheBorder checks a negative size, for the
    // height.
    if (covered.isEmpty() && lastZoomW >= 0)
        QCOMPARE(rig.picOutput.twipsWidth(), border);
}

void TestFrameRenderer::cellSizeChanges_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::newRow("cell width") << false;
    QTest::newRow("cell height") << true;
}

// 2.5 and 2.4 give surfaces of the same size but other cell edges.
void TestFrameRenderer::cellSizeChanges()
{
    QFETCH(bool, vertical);
    RenderRig rig;
    PlainTextBox &changing = vertical ? rig.txtZoomH : rig.txtZoomW;
    (vertical ? rig.txtZoomW : rig.txtZoomH).setText("1");
    const QByteArray datagram = vertical ? FrameDatagram(1, 5, 1, 1, filled(5, 1))
                                         : FrameDatagram(5, 1, 1, 1, filled(5, 1));
    changing.setText("2.5");
    rig.renderer.RenderFrame(datagram);
    // This transform swaps x and y, so the rows of the vertical case can be read by coverage,
    // which looks along the first image row only.
    const QImage first = vertical ? rig.picTemp.image().transformed(QTransform(0, 1, 1, 0, 0, 0))
                                  : rig.picTemp.image();
    QCOMPARE(coverage(first), QStringLiteral("####.#######"));

    // Pixel column 9 was filled with 2.5 but lies between two cells with 2.4, where cell 3 ends at
    // 9 and cell 4 starts at 10. Without blackening the surface the old pixels would hide that
    // gap.
    rig.picTemp.image().fill(Qt::black);
    changing.setText("2.4");
    rig.renderer.RenderFrame(datagram);
    const QImage second = vertical ? rig.picTemp.image().transformed(QTransform(0, 1, 1, 0, 0, 0))
                                   : rig.picTemp.image();
    // The equal widths matter: the cell edges have to be worked out anew even though the surface
    // gives no sign of a change.
    QCOMPARE(second.width(), first.width());
    QCOMPARE(coverage(second), QStringLiteral("####.####.##"));
}

void TestFrameRenderer::fractionalCellLaysOutEveryFrame()
{
    RenderRig rig;
    rig.txtZoomW.setText("2.5");
    rig.renderer.RenderFrame(FrameDatagram(5, 1, 1, 1, filled(5, 1)));
    const float width = rig.picOutput.twipsWidth();
    // A width that no layout would give serves as a marker: if the second, equal frame lays out
    // again, the marker is replaced by the earlier width.
    rig.picOutput.setTwipsWidth(3000);
    rig.renderer.RenderFrame(FrameDatagram(5, 1, 1, 1, filled(5, 1)));
    QCOMPARE(rig.picOutput.twipsWidth(), width);

    // A whole cell size lays out once only.
    rig.txtZoomW.setText("2");
    // This frame takes up the new cell size; only after it does the marker of 3000 twips have to
    // survive the next, equal frame.
    rig.renderer.RenderFrame(FrameDatagram(5, 1, 1, 1, filled(5, 1)));
    rig.picOutput.setTwipsWidth(3000);
    rig.renderer.RenderFrame(FrameDatagram(5, 1, 1, 1, filled(5, 1)));
    QCOMPARE(rig.picOutput.twipsWidth(), 3000.0f);
}

void TestFrameRenderer::matchesCellByCell_data()
{
    QTest::addColumn<QString>("cellWidth");
    QTest::addColumn<QString>("cellHeight");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bytes");
    QTest::newRow("10 x 20") << "10"
                             << "20" << 7 << 5 << 35;
    QTest::newRow("1 x 1") << "1"
                           << "1" << 40 << 30 << 1200;
    // 1013 bytes are 25 full rows of 40 and 13 cells of the next, so the drawing ends in the
    // middle of a row.
    QTest::newRow("1 x 1 short") << "1"
                                 << "1" << 40 << 30 << 1013;
    QTest::newRow("2.5 x 1.5") << "2.5"
                               << "1.5" << 13 << 11 << 143;
    QTest::newRow("1.5 x 2.5 short") << "1.5"
                                     << "2.5" << 13 << 11 << 100;
    QTest::newRow("0.5 x 0.5") << "0.5"
                               << "0.5" << 21 << 9 << 189;
    QTest::newRow("3 x 1") << "3"
                           << "1" << 9 << 9 << 81;
    QTest::newRow("2 x 2") << "2"
                           << "2" << 11 << 6 << 66;
    QTest::newRow("4 x 3 short") << "4"
                                 << "3" << 11 << 6 << 50;
    QTest::newRow("1 x 7") << "1"
                           << "7" << 9 << 4 << 36;
    QTest::newRow("1 x 7 short") << "1"
                                 << "7" << 9 << 4 << 30;
    QTest::newRow("10 x 20 short") << "10"
                                   << "20" << 7 << 5 << 31;
    // Column 1 ends at 2e9 and still fits, since the largest 32-bit value is 2147483647. Column 2
    // starts at 2e9 but would end at 3e9, so from there on no cell is formed, while each new row
    // starts again with two that are.
    QTest::newRow("columns beyond 32 bits") << "1e9"
                                            << "3" << 5 << 4 << 20;
    QTest::newRow("rows beyond 32 bits") << "4"
                                         << "1e9" << 5 << 4 << 20;
    QTest::newRow("rows beyond 32 bits, short") << "4"
                                                << "1e9" << 5 << 4 << 17;
    // On the negative side the limit is -2147483648: rows 0 to 2 end at -2.1e9 at the lowest, and
    // row 3 would end at -2.8e9.
    QTest::newRow("negative beyond 32 bits") << "-1e9"
                                             << "-7e8" << 5 << 4 << 20;
}

// The drawing must equal filling one rectangle per cell in order over the earlier drawing, with
// cells whose value has no brush left alone; a cell whose edges do not fit 32 bits forms no
// rectangle, fills nothing and leaves the last rectangle as it was.
void TestFrameRenderer::matchesCellByCell()
{
    QFETCH(QString, cellWidth);
    QFETCH(QString, cellHeight);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bytes);
    RenderRig rig;
    rig.txtZoomW.setText(cellWidth);
    rig.txtZoomH.setText(cellHeight);
    QByteArray pixels(bytes, 0);
    // The values run from 0 to 19 and shift from row to row, so that a cell drawn in the wrong row
    // or column is noticed; every seventeenth byte, from byte 5 on, has no brush.
    for (int i = 0; i < bytes; ++i)
        pixels[i] = char(i % 17 == 5 ? 23 : (i * 13 + i / width) % 20); // 23 lies above maxval
    // The first frame only settles the layout, the palette and the last rectangle. The surface can
    // be overwritten after that without the second frame changing its size.
    rig.renderer.RenderFrame(FrameDatagram(width, height, 1, 19, pixels));
    // An earlier drawing that differs from pixel to pixel, also within a cell.
    QImage &surface = rig.picTemp.image();
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x)
            surface.setPixel(x, y, qRgb(x * 3 % 256, y * 5 % 256, 77));
    }
    QImage expected = surface.copy();
    // The comparison starts from the renderer's own last rectangle, because a frame may contain
    // cells that form none and must leave it as it is.
    CellRect cell = rig.renderer.geometry().cellRect;
    // The datagram is the same as before, but the surface has been altered in between, so a
    // renderer that skipped cells with unchanged bytes would fail here.
    rig.renderer.RenderFrame(FrameDatagram(width, height, 1, 19, pixels));

    const double w = NumericText::val(cellWidth);
    const double h = NumericText::val(cellHeight);
    for (int i = 0; i < bytes; ++i) {
        // The steps must stay in this order: the left edge is rounded first and the right edge is
        // worked out from the rounded one. Rounding w * (column + 1) instead would close the gaps
        // and remove the overlaps of fractional sizes. A missing left edge also makes the right
        // edge missing.
        const auto left = NumericText::toInt32(w * (i % width));
        const auto top = NumericText::toInt32(h * (i / width));
        const auto right = left ? NumericText::toInt32(*left + w) : std::nullopt;
        const auto bottom = top ? NumericText::toInt32(*top + h) : std::nullopt;
        if (!right || !bottom)
            continue;
        // The rectangle is taken over before the value is looked at, so a cell without a brush
        // still counts as the last rectangle.
        cell = CellRect{*left, *top, *right, *bottom};
        const int value = pixels[i];
        if (value <= 19)
            FillRect(expected, cell, rig.palette.brushes()[size_t(value)]);
    }
    QCOMPARE(rig.picTemp.image(), expected);
    QCOMPARE(rig.renderer.geometry().cellRect.left, cell.left);
    QCOMPARE(rig.renderer.geometry().cellRect.top, cell.top);
    QCOMPARE(rig.renderer.geometry().cellRect.right, cell.right);
    QCOMPARE(rig.renderer.geometry().cellRect.bottom, cell.bottom);
}

void TestFrameRenderer::hostileSize()
{
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(255))));
    const QImage before = rig.picTemp.image().copy();
    const float width = rig.picOutput.twipsWidth();
    const float height = rig.picOutput.twipsHeight();
    const float windowWidth = WindowSize::twipsWidth(rig.window);

    // 32767 x 32767 cells of 10 x 20 pixels, and not one pixel byte.
    rig.renderer.RenderFrame(FrameDatagram(32767, 32767, 1, 255, {}));
    QCOMPARE(rig.renderer.frameCount.counted(), 2);
    QCOMPARE(rig.lblWidth.caption(), QStringLiteral("32767"));
    QCOMPARE(rig.renderer.geometry().lastWidth, 32767);
    // The frame asks for 327670 x 655340 pixels. Its caption, its size in the geometry and its
    // count are taken over, but both boxes, the surface and the window keep the size they had.
    QCOMPARE(rig.picOutput.twipsWidth(), width);
    QCOMPARE(rig.picOutput.twipsHeight(), height);
    QCOMPARE(rig.picTemp.image(), before);
    QCOMPARE(WindowSize::twipsWidth(rig.window), windowWidth);

    // A few bytes of such a frame still draw.
    rig.renderer.RenderFrame(FrameDatagram(32767, 32767, 1, 255, filled(2, 0)));
    // The two bytes are cells (0, 0) and (1, 0), together 20 x 20 pixels at the top left; the
    // pixels just right of them and just below keep the red of the first frame.
    QCOMPARE(rig.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(rig.pixel(19, 19), qRgb(0, 0, 0));
    QCOMPARE(rig.pixel(20, 0), qRgb(255, 0, 0));
    QCOMPARE(rig.pixel(0, 20), qRgb(255, 0, 0));
}

void TestFrameRenderer::cellsBeyond32BitsFillNothing_data()
{
    QTest::addColumn<QString>("cellWidth");
    QTest::addColumn<QString>("cellHeight");
    QTest::newRow("3e9 x 3e9") << "3e9"
                               << "3e9";
    // One direction is enough: already the cell in column 0 would end at 3e9, so no cell of the
    // frame has a right edge.
    QTest::newRow("3e9 wide") << "3e9"
                              << "20";
    QTest::newRow("3e9 high") << "10"
                              << "3e9";
    QTest::newRow("-3e9 x 3e9") << "-3e9"
                                << "3e9";
    // This text reads as infinity. In column 0 the left edge is infinity times 0, which is not a
    // number, and the conversion fails for that as it does for infinity.
    QTest::newRow("too large to read") << "1e999"
                                       << "20";
}

// A typed cell size of 2^31 pixels or more: no cell can be formed, so the frame draws nothing
// (filling the rectangle of the cell before, once per cell, froze the program) and is counted.
void TestFrameRenderer::cellsBeyond32BitsFillNothing()
{
    QFETCH(QString, cellWidth);
    QFETCH(QString, cellHeight);
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(96, 32, 1, 255, filled(96 * 32, 0)));
    const QImage before = rig.picTemp.image().copy();
    const CellRect last = rig.renderer.geometry().cellRect;

    rig.txtZoomW.setText(cellWidth);
    rig.txtZoomH.setText(cellHeight);
    // The surface is black from the first frame and these bytes are full red, so a single filled
    // cell would show up in the comparison.
    QByteArray pixels(96 * 32, char(255));
    rig.renderer.RenderFrame(FrameDatagram(96, 32, 1, 255, pixels));
    QCOMPARE(rig.picTemp.image(), before);
    QCOMPARE(rig.renderer.geometry().cellRect.left, last.left);
    QCOMPARE(rig.renderer.geometry().cellRect.top, last.top);
    QCOMPARE(rig.renderer.geometry().cellRect.right, last.right);
    QCOMPARE(rig.renderer.geometry().cellRect.bottom, last.bottom);
    QCOMPARE(rig.renderer.frameCount.counted(), 2);
    QCOMPARE(rig.lblWidth.caption(), QStringLiteral("96"));
}

void TestFrameRenderer::clearOutput()
{
    RenderRig rig;
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(255))));
    const QImage before = rig.picTemp.image().copy();
    rig.renderer.ClearOutput();
    QCOMPARE(rig.picOutput.picture(), nullptr);
    QCOMPARE(rig.picTemp.image(), before);
    QCOMPARE(rig.renderer.frameCount.counted(), 1);
    // The earlier call only detached the picture; the surface kept its pixels. Three bytes redraw
    // the top row, so cell (0, 1) has to come back on show in its old red.
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(3, 0)));
    QCOMPARE(rig.picOutput.picture(), &rig.picTemp.image());
    QCOMPARE(rig.pixel(5, 30), qRgb(255, 0, 0));
}

void TestFrameRenderer::frameCountStops()
{
    RenderRig rig;
    // Starting one below the maximum lets two frames show both the last step and the stop; going
    // on would overflow the signed 32-bit count.
    rig.renderer.frameCount = FrameCounter(std::numeric_limits<qint32>::max() - 1);
    rig.renderer.RenderFrame(FrameDatagram(1, 1, 1, 1, filled(1, 1)));
    QCOMPARE(rig.renderer.frameCount.counted(), std::numeric_limits<qint32>::max());
    rig.renderer.RenderFrame(FrameDatagram(1, 1, 1, 1, filled(1, 1)));
    QCOMPARE(rig.renderer.frameCount.counted(), std::numeric_limits<qint32>::max());
}

// A negative cell height squeezes the box to its border and no further, the same for every frame,
// and a usual cell height afterwards gives exactly its inner area back.
void TestFrameRenderer::negativeCellsKeepTheBorder()
{
    RenderRig rig;
    const float border = rig.picOutput.twipsHeight() - float(rig.picOutput.scaleHeight() * 15);
    rig.txtZoomH.setText("-0.4");
    for (int k = 0; k < 3; ++k) {
        // The layout repeats with each frame. A height worked out from the box's current outer
        // size without care for the border would shrink a little more each time, which three
        // rounds bring to light.
        rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(255))));
        QCOMPARE(rig.picOutput.scaleHeight(), 0);
        QCOMPARE(rig.picOutput.twipsHeight(), border);
        QCOMPARE(rig.picTemp.twipsHeight(), border);
    }
    rig.txtZoomH.setText("20");
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(255))));
    QCOMPARE(rig.picOutput.scaleHeight(), 40);
    // Two rows of 20 pixels are 40 pixels, or 600 twips, on top of the same border as before the
    // negative size.
    QCOMPARE(rig.picOutput.twipsHeight(), 600 + border);
    QCOMPARE(rig.pixel(0, 39), rig.brush(255));
}

// Frames faster than the screen refreshes: what the screen ends up showing is the drawing after
// the last frame, and a short last frame leaves the cells it does not reach as earlier ones drew
// them.
void TestFrameRenderer::burstShowsLastDrawing()
{
    RenderRig rig;
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(255))));
    for (int value = 1; value <= 40; ++value) {
        rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, filled(6, char(value))));
        // Paint events may run between the frames, so that painting and rendering mix instead of
        // one paint following them all.
        QCoreApplication::processEvents();
    }
    // The two bytes reach cells (0, 0) and (1, 0) only; the other four must still show the value
    // 40 of the frame before. With the first frame and the 40 of the loop this makes 42.
    rig.renderer.RenderFrame(FrameDatagram(3, 2, 1, 255, QByteArray("\x80\x60", 2)));
    QCOMPARE(rig.renderer.frameCount.counted(), 42);

    QImage expected(30, 40, QImage::Format_RGB32);
    expected.fill(rig.brush(40));
    for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y)
            expected.setPixel(x, y, rig.brush(x < 10 ? 0x80 : 0x60));
    // The picture starts inside the border, so the offset of the contents is added to the position
    // of the box in the window.
    const QRect inner(rig.picOutput.geometry().topLeft() + rig.picOutput.contentsRect().topLeft(),
        expected.size());
    // Painting happens later, in the event loop, so the comparison is repeated until it holds or a
    // second has passed.
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(rig.window).copy(inner), expected, 1000);
}

void TestFrameRenderer::burstEqualsCellByCellDrawing_data()
{
    QTest::addColumn<QString>("cellWidth");
    QTest::addColumn<QString>("cellHeight");
    QTest::addColumn<QString>("laterCellWidth");
    QTest::newRow("10 x 20") << "10"
                             << "20"
                             << "10";
    QTest::newRow("1 x 1") << "1"
                           << "1"
                           << "1";
    QTest::newRow("2.5 x 3, gaps") << "2.5"
                                   << "3"
                                   << "2.5";
    QTest::newRow("2.5 x 1.5, overlaps") << "2.5"
                                         << "1.5"
                                         << "2.5";
    QTest::newRow("cell width 4, then 3") << "4"
                                          << "5"
                                          << "3";
    // The later width takes effect in the middle of the burst, so this row goes from whole cell
    // edges to rounded ones that overlap.
    QTest::newRow("cell width 3, then 1.5") << "3"
                                            << "2"
                                            << "1.5";
    QTest::newRow("cells of 4 pixels, then of 2") << "2"
                                                  << "2"
                                                  << "1";
}

// A burst of frames that change the picture's size, at times with every frame, carry values above
// maxval, end early, change maxval and the colour midway and meet a cleared output: what the screen
// shows after the shown frames is every cell of every frame filled in turn, clipped to the
// surface of its moment, over what the surface kept.
void TestFrameRenderer::burstEqualsCellByCellDrawing()
{
    QFETCH(QString, cellWidth);
    QFETCH(QString, cellHeight);
    QFETCH(QString, laterCellWidth);
    RenderRig rig;
    rig.txtZoomW.setText(cellWidth);
    rig.txtZoomH.setText(cellHeight);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));

    QImage expected;
    // Models what a change of size does to the surface: the shared top left part stays, new area
    // is black and the rest is lost. It has to run after a frame is rendered, when the new size is
    // known, and before its cells are drawn, which are then cut at the new edges.
    const auto fitExpected = [&] {
        const QSize size(rig.picTemp.scaleWidth(), rig.picTemp.scaleHeight());
        QImage resized(size, QImage::Format_RGB32);
        resized.fill(Qt::black);
        for (int y = 0; y < std::min(size.height(), expected.height()); ++y)
            for (int x = 0; x < std::min(size.width(), expected.width()); ++x)
                resized.setPixel(x, y, expected.pixel(x, y));
        expected = resized;
    };
    const auto onScreenNow = [&] {
        // The pending window size is applied first and the rectangle is worked out on each call,
        // since both the size of the picture and the layout change during the burst.
        WindowSize::applyPending(rig.window);
        const QRect inner(
            rig.picOutput.geometry().topLeft() + rig.picOutput.contentsRect().topLeft(),
            expected.size());
        return onScreen(rig.window).copy(inner);
    };

    // A fixed seed gives the same frames in each run, so a failure can be repeated. The unsigned
    // multiplication wraps by definition, and the value is taken from the upper half because the
    // low bits of such a generator repeat quickly.
    quint32 seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0x7FFF);
    };
    int maxval = 255;
    for (int k = 0; k < 60; ++k) {
        // The bytes stay spread over 0 to 255, so from here until frame 40 most of them have no
        // brush and leave their cells as they were.
        if (k == 20)
            maxval = 15;
        if (k == 40)
            maxval = 255;
        // Typing a colour does not change the palette by itself, and an equal maxval does not
        // rebuild it either, so the rebuild is called directly.
        if (k == 30) {
            rig.txtR.setText("0");
            rig.txtG.setText("200");
            rig.palette.RebuildPalette();
        }
        if (k == 35)
            rig.txtZoomW.setText(laterCellWidth);
        if (k == 45)
            rig.renderer.ClearOutput();
        // First a frame too wide for any surface, whose cells the design-size surface cuts off
        // at its edge, then a wider surface that those cut cells do not fill. The new cell size
        // comes with an empty frame, which shrinks the surface to nothing.
        const bool alternating = k < 10 || (k >= 40 && k < 45);
        // From frame 2 on the width goes 5, 6, 7 and 5 again, changing every 15 frames; the height
        // switches between 3 and 4 with each frame while alternating is set, and otherwise stays
        // the same for longer runs.
        const int width = k == 35 ? 0 : k == 0 ? 32767 : k == 1 ? 10 : 5 + k / 15 % 3;
        const int height = k == 35 ? 0 : k == 1 ? 2 : 3 + (alternating ? k : k / 20) % 2;
        // Frame 0 claims 32767 columns but brings ten bytes, enough for the cells near the left
        // edge.
        QByteArray pixels(k == 0 ? 10 : width * height, '\0');
        for (char &pixel : pixels)
            pixel = char(next() % 256);
        // Some frames end early: frame 3 has 5 x 4 cells and keeps 3 bytes. At frame 45 the
        // remainder is 45 % 15 = 0, so the frame right after the cleared output draws no cell and
        // only has to show the kept surface again. The test for a size above 0 guards the
        // remainder.
        if ((k % 7 == 3 || k == 1) && width * height > 0)
            pixels.truncate(k == 1 ? 9 : k % (width * height));
        rig.renderer.RenderFrame(FrameDatagram(width, height, 1, maxval, pixels));

        fitExpected();
        const double w = NumericText::val(rig.txtZoomW.text());
        const double h = NumericText::val(rig.txtZoomH.text());
        // The empty frame has no bytes, so the loop does not run and nothing is divided by its
        // width of 0.
        for (int i = 0; i < pixels.size(); ++i) {
            // The optionals can be read unchecked because cells and columns are small here: even
            // in the 32767 wide frame the ten bytes reach column 9 at most.
            const int left = *NumericText::toInt32(w * (i % width));
            const int top = *NumericText::toInt32(h * (i / width));
            const CellRect cell{
                left, top, *NumericText::toInt32(left + w), *NumericText::toInt32(top + h)};
            // A plain char can be negative; without the cast to uchar a byte of 200 could become a
            // huge index instead of 200.
            const auto value = size_t(uchar(pixels[i]));
            if (value < rig.palette.brushes().size())
                FillRect(expected, cell, rig.palette.brushes()[value]);
        }

        QCoreApplication::processEvents();
        // Most frames follow each other at once, and every fifth is followed by a pause in which
        // the screen can catch up, so refreshes fall at different points of the burst.
        if (k % 5 == 4)
            QTest::qWait(30);
        // The checks fall after the cut cells of the first two frames, before the colour changes,
        // at the first drawing with the later cell width, at the end of the alternating heights
        // and after the last frame.
        if (k == 1 || k == 29 || k == 36 || k == 44 || k == 59)
            QTRY_COMPARE_WITH_TIMEOUT(onScreenNow(), expected, 1000);
    }
    QCOMPARE(rig.renderer.frameCount.counted(), 60);
    // The surface is compared as well as the screen, as the two could differ if a change was drawn
    // but not repainted.
    QCOMPARE(rig.picTemp.image(), expected);
}

// A frame that changes two cells has only those two repainted; the rest of the box stays as the
// window system has it.
void TestFrameRenderer::changedCellsRepaintAlone()
{
    RenderRig rig;
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QByteArray pixels = filled(12, char(200));
    rig.renderer.RenderFrame(FrameDatagram(4, 3, 1, 255, pixels));
    WindowSize::applyPending(rig.window);
    // The paints of showing the window and of the first frame must be over before the filter is
    // installed, or they would be added to the region.
    QTest::qWait(100);
    const PaintedRegion paints(&rig.picOutput);
    // Byte 5 is cell (1, 1), at 10, 20, and byte 11 is cell (3, 2), at 30, 40.
    pixels[5] = char(10);
    pixels[11] = char(20);
    rig.renderer.RenderFrame(FrameDatagram(4, 3, 1, 255, pixels));
    QTRY_VERIFY_WITH_TIMEOUT(!paints.region.isEmpty(), 1000);
    // Once the first paint has come, this leaves time for a further one that would enlarge the
    // region.
    QTest::qWait(50);
    // Paint regions are in the coordinates of the widget, border included, so the cell rectangles
    // are moved by the offset of the contents.
    const QPoint inner = rig.picOutput.contentsRect().topLeft();
    QCOMPARE(paints.region,
        QRegion(QRect(10, 20, 10, 20).translated(inner))
            + QRegion(QRect(30, 40, 10, 20).translated(inner)));
}

void TestFrameRenderer::returnToEarlierColour_data()
{
    QTest::addColumn<QString>("cellSize");
    QTest::addColumn<QString>("values");
    QTest::addColumn<int>("gap");
    // The sequences come back to the first value directly, after a third colour, twice over, and
    // after a frame that repeats the one before it.
    const QStringList sequences{"1 2 1", "1 2 3 1", "1 2 1 2 1", "1 2 2 1"};
    // Under Wine a window takes seconds to show: there, a gap within a refresh and one beyond it.
    const QList<int> gaps
        = QSysInfo::kernelType() == u"winnt" ? QList<int>{1, 20} : QList<int>{0, 1, 5, 9, 14, 20};
    // Each cell size meets each sequence and each gap, which makes 4 x 4 x 6 = 96 rows, or 32 with
    // the shorter list of gaps.
    for (const QString cellSize : {"10x20", "4x4", "2x2", "1x1"}) {
        for (const QString &values : sequences) {
            for (const int gap : gaps) {
                const QString name = QStringLiteral("%1, %2, %3 ms").arg(cellSize, values).arg(gap);
                QTest::newRow(qPrintable(name)) << cellSize << values << gap;
            }
        }
    }
}

// A frame, another right after it, then after a gap shorter or longer than a refresh the colours
// of an earlier one: after the last frame the screen shows the drawing of every frame in turn,
// whatever was painted while the frames came.
void TestFrameRenderer::returnToEarlierColour()
{
    QFETCH(QString, cellSize);
    QFETCH(QString, values);
    QFETCH(int, gap);
    RenderRig rig;
    const QStringList sides = cellSize.split(u'x');
    rig.txtZoomW.setText(sides[0]);
    rig.txtZoomH.setText(sides[1]);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));

    // Being constexpr, these can be used in frameOf without being captured.
    constexpr int kWidth = 3;
    constexpr int kHeight = 2;
    // Each value makes a frame of its own: the first cell keeps one colour throughout, so that
    // only part of the box changes.
    const auto frameOf = [](int value) {
        // The steps 1 to 3 give the bytes 40, 80 and 120, and the starting picture has 200, so no
        // step looks like the start. All of them lie below maxval 255 and have a brush, which is
        // why draw needs no check for one.
        QByteArray pixels(kWidth * kHeight, char(value * 40));
        pixels[0] = char(250);
        return pixels;
    };
    const auto render = [&](const QByteArray &pixels) {
        rig.renderer.RenderFrame(FrameDatagram(kWidth, kHeight, 1, 255, pixels));
    };
    QImage expected;
    // Draws the frame a second time, by the plain rule, into the expected image. It uses the
    // current palette, so a frame must have been rendered before the first call.
    const auto draw = [&](const QByteArray &pixels) {
        const double w = NumericText::val(rig.txtZoomW.text());
        const double h = NumericText::val(rig.txtZoomH.text());
        for (int i = 0; i < pixels.size(); ++i) {
            const int left = *NumericText::toInt32(w * (i % kWidth));
            const int top = *NumericText::toInt32(h * (i / kWidth));
            FillRect(expected,
                CellRect{
                    left, top, *NumericText::toInt32(left + w), *NumericText::toInt32(top + h)},
                rig.palette.brushes()[size_t(uchar(pixels[i]))]);
        }
    };

    // A settled picture the sequence starts from.
    render(frameOf(5));
    WindowSize::applyPending(rig.window);
    // The size of the surface is known only after the first frame, so the expected image is made
    // here and not before.
    expected = QImage(rig.picTemp.scaleWidth(), rig.picTemp.scaleHeight(), QImage::Format_RGB32);
    expected.fill(Qt::black);
    draw(frameOf(5));
    // The starting picture gets time to be painted, so the sequence begins with nothing
    // outstanding.
    QTest::qWait(50);

    const QStringList steps = values.split(u' ');
    // The test runs no events between the first frame and the second, so both can land in the same
    // repaint; with "1 2 1" the third frame then brings back a colour that may not have been on
    // the screen yet.
    for (int s = 0; s < steps.size(); ++s) {
        const QByteArray pixels = frameOf(steps[s].toInt());
        render(pixels);
        draw(pixels);
        // The second frame comes right after the first; the later ones after the gap.
        if (s > 0)
            QTest::qWait(gap);
    }
    const QRect inner(rig.picOutput.geometry().topLeft() + rig.picOutput.contentsRect().topLeft(),
        expected.size());
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(rig.window).copy(inner), expected, 1000);
    // Nothing that is still to come would change it.
    QTest::qWait(50);
    // The loop above stops at the first match, which could be a passing state; after the wait a
    // late paint with older colours would be caught here.
    QCOMPARE(onScreen(rig.window).copy(inner), expected);
}

// The tests create widgets and windows, so they need an application object with a screen behind
// it, which this macro sets up before running them. The moc output is included after it because
// the class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestFrameRenderer)
#include "tst_framerenderer.moc"
