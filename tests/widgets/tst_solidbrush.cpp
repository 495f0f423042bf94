/*
 * Checks that a 32-bit colour number becomes either an image colour or a null brush, and that
 * filling a rectangle paints just the cells it should. Qt Test runs create() and fill() once for
 * each row of the matching _data slot, so a new case is a new row. Rows share nothing: each run
 * builds its own brush and, for fills, its own small image.
 */
#include "widgets/solidbrush.h"

#include <QImage>
#include <QTest>

class TestSolidBrush : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void create_data();
    void create();
    void fill_data();
    void fill();
};

void TestSolidBrush::create_data()
{
    QTest::addColumn<quint32>("colorRef");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QRgb>("rgb");
    QTest::newRow("black") << 0u << false << qRgb(0, 0, 0);
    // Red sits in the lowest byte and blue in the third: 0x0000FF is red, 0xFF0000 is blue.
    QTest::newRow("red") << 0x0000FFu << false << qRgb(255, 0, 0);
    QTest::newRow("green") << 0x00FF00u << false << qRgb(0, 255, 0);
    QTest::newRow("blue") << 0xFF0000u << false << qRgb(0, 0, 255);
    // Three different channel values, so a swap of any two would show. The cast is needed because
    // the sum is an int and the column holds quint32.
    QTest::newRow("mixed") << quint32(12 + 256 * 34 + 65536 * 56) << false << qRgb(12, 34, 56);
    // Any bit above the low 24 gives a null brush; the colour in these rows is a filler that
    // create() does not compare.
    QTest::newRow("bit 24 set") << 0x01000000u << true << QRgb(0);
    QTest::newRow("all bits") << 0xFFFFFFFFu << true << QRgb(0);
}

void TestSolidBrush::create()
{
    QFETCH(quint32, colorRef);
    QFETCH(bool, isNull);
    QFETCH(QRgb, rgb);
    const SolidBrush brush = SolidBrush::create(colorRef);
    QCOMPARE(brush.isNull(), isNull);
    if (!isNull) {
        QCOMPARE(brush.rgb(), rgb);
        QCOMPARE(brush.colorRef(), colorRef);
    }
}

void TestSolidBrush::fill_data()
{
    // The image is 6 x 4; the expected rows show which pixels the fill reached.
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<bool>("nullBrush");
    QTest::addColumn<QStringList>("expected");
    const QStringList nothing{"......", "......", "......", "......"};
    QTest::newRow("inside") << 1 << 1 << 3 << 3 << false
                            << QStringList{"......", ".##...", ".##...", "......"};
    QTest::newRow("right and bottom excluded")
        << 0 << 0 << 1 << 1 << false << QStringList{"#.....", "......", "......", "......"};
    QTest::newRow("clipped at the top-left")
        << -5 << -5 << 2 << 1 << false << QStringList{"##....", "......", "......", "......"};
    QTest::newRow("clipped at the bottom-right")
        << 4 << 2 << 100 << 100 << false << QStringList{"......", "......", "....##", "....##"};
    QTest::newRow("whole image") << 0 << 0 << 6 << 4 << false
                                 << QStringList{"######", "######", "######", "######"};
    QTest::newRow("zero width") << 2 << 0 << 2 << 4 << false << nothing;
    QTest::newRow("reversed") << 3 << 3 << 1 << 1 << false << nothing;
    QTest::newRow("outside") << 6 << 0 << 9 << 4 << false << nothing;
    // The rectangle covers the whole image, so the blank result comes from the brush alone.
    QTest::newRow("null brush") << 0 << 0 << 6 << 4 << true << nothing;
}

void TestSolidBrush::fill()
{
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, right);
    QFETCH(int, bottom);
    QFETCH(bool, nullBrush);
    QFETCH(QStringList, expected);
    QImage image(6, 4, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it needs a known colour other than the brush's.
    image.fill(Qt::black);
    const SolidBrush brush = nullBrush ? SolidBrush() : SolidBrush::create(0x00FF00u);
    FillRect(image, CellRect{left, top, right, bottom}, brush);
    QStringList got;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        for (int x = 0; x < image.width(); ++x)
            row += image.pixel(x, y) == qRgb(0, 255, 0) ? u'#' : u'.';
        got << row;
    }
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestSolidBrush)
#include "tst_solidbrush.moc"
