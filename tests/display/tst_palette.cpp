/*
 * Checks how a palette turns three colour texts and a maxVal into a table of maxVal + 1 brushes.
 * For a maxVal of 1 or more the table climbs from black at index 0 to the full colour at the last
 * index. The tests set the texts and maxVal, call RebuildPalette, and then read brushes();
 * maxValZero also reads the table that exists before the first such call.
 */
#include "controls/textbox.h"
#include "display/palette.h"
#include "tests/support/plaintext.h"

#include <QTest>

namespace {

// Red sits in the lowest byte, green in the next and blue in the third, so channel 2 of 0xFF0000
// gives 255.
int component(const SolidBrush &brush, int channel)
{
    return int((brush.colorRef() >> (8 * channel)) & 0xFF);
}

} // namespace

// QTest runs the private slots in order and takes a test's rows from the slot of the same name
// ending in _data. Renaming one without the other leaves QFETCH with nothing to fetch.
class TestPalette : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workedExamples_data();
    void workedExamples();
    void colourTexts_data();
    void colourTexts();
    void maxValZero_data();
    void maxValZero();
    void rebuildReplacesTable();
};

void TestPalette::workedExamples_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("maxVal");
    QTest::addColumn<QList<int>>("components");
    // The step is 25.5, so odd indexes land on a half and go to the even neighbour: 25.5 becomes
    // 26, 76.5 becomes 76.
    QTest::newRow("255 over 10, halves to even")
        << 0 << "255" << 10 << QList<int>{0, 26, 51, 76, 102, 128, 153, 178, 204, 230, 255};
    // An exact 0.5 at index 5 would round to 0, as in the next row. The 1 expected here fits a
    // step of 1/10 in single precision, which is slightly above 0.1, so five steps end just past
    // the half.
    QTest::newRow("1 over 10, single-precision fraction")
        << 0 << "1" << 10 << QList<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    QTest::newRow("1 over 2") << 0 << "1" << 2 << QList<int>{0, 0, 1};
    QTest::newRow("3 over 2") << 0 << "3" << 2 << QList<int>{0, 2, 3};
    QTest::newRow("255 over 1") << 0 << "255" << 1 << QList<int>{0, 255};
    QTest::newRow("green 255 over 10")
        << 1 << "255" << 10 << QList<int>{0, 26, 51, 76, 102, 128, 153, 178, 204, 230, 255};
    QTest::newRow("blue 3 over 2") << 2 << "3" << 2 << QList<int>{0, 2, 3};
}

void TestPalette::workedExamples()
{
    QFETCH(int, channel);
    QFETCH(QString, colour);
    QFETCH(int, maxVal);
    QFETCH(QList<int>, components);
    PlainTextBox boxes[3]{PlainTextBox("0"), PlainTextBox("0"), PlainTextBox("0")};
    boxes[channel].setText(colour);
    Palette palette(boxes[0], boxes[1], boxes[2]);
    // The cast keeps the low byte, so rows must stay within 0 to 255: 256 would become 0 and fail
    // the size check.
    palette.maxVal = quint8(maxVal);
    palette.RebuildPalette();
    QCOMPARE(palette.brushes().size(), size_t(maxVal + 1));
    QList<int> got;
    for (const SolidBrush &brush : palette.brushes()) {
        QVERIFY(!brush.isNull());
        for (int other = 0; other < 3; ++other) {
            if (other != channel)
                QCOMPARE(component(brush, other), 0);
        }
        got << component(brush, channel);
    }
    QCOMPARE(got, components);
}

void TestPalette::colourTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("full");
    QTest::newRow("-1 keeps its low byte") << "-1" << 255;
    QTest::newRow("256") << "256" << 0;
    // The low byte is what remains: 300 - 256 = 44.
    QTest::newRow("300") << "300" << 44;
    QTest::newRow("5e9 beyond 32 bits") << "5e9" << 0;
    QTest::newRow("-5e9 beyond 32 bits") << "-5e9" << 0;
    QTest::newRow("12abc") << "12abc" << 12;
    QTest::newRow("no number") << "COM3" << 0;
    QTest::newRow("2.5 to even") << "2.5" << 2;
    QTest::newRow("3.5 to even") << "3.5" << 4;
    QTest::newRow("leading blank") << " 77" << 77;
}

void TestPalette::colourTexts()
{
    QFETCH(QString, text);
    QFETCH(int, full);
    PlainTextBox red(text);
    PlainTextBox green("1");
    PlainTextBox blue("2");
    Palette palette(red, green, blue);
    // With maxVal 1 the table is just black and the full colour, so entry 1 shows the converted
    // text without scaling.
    palette.maxVal = 1;
    palette.RebuildPalette();
    QCOMPARE(palette.brushes().size(), size_t(2));
    QCOMPARE(palette.brushes()[0].colorRef(), 0u);
    QVERIFY(!palette.brushes()[0].isNull());
    QCOMPARE(component(palette.brushes()[1], 0), full);
    QCOMPARE(component(palette.brushes()[1], 1), 1);
    QCOMPARE(component(palette.brushes()[1], 2), 2);
}

void TestPalette::maxValZero_data()
{
    QTest::addColumn<QString>("red");
    QTest::addColumn<QString>("green");
    QTest::addColumn<QString>("blue");
    QTest::addColumn<bool>("blackBrush");
    QTest::newRow("default colour") << "255"
                                    << "0"
                                    << "0" << false;
    QTest::newRow("all zero") << "0"
                              << "0"
                              << "0" << false;
    QTest::newRow("one converts") << "5e9"
                                  << "5e9"
                                  << "1" << false;
    QTest::newRow("all three fail") << "5e9"
                                    << "-5e9"
                                    << "1e99" << true;
}

// Null and black are different results. At maxVal 0 the rebuilt table has one entry, null if at
// least one text converts, even to zero, and a real black brush if all three fail.
void TestPalette::maxValZero()
{
    QFETCH(QString, red);
    QFETCH(QString, green);
    QFETCH(QString, blue);
    QFETCH(bool, blackBrush);
    PlainTextBox r(red), g(green), b(blue);
    Palette palette(r, g, b);
    QCOMPARE(palette.brushes().size(), size_t(1));
    QVERIFY(palette.brushes()[0].isNull());
    // After a bigger table, too: the rebuild discards it.
    palette.maxVal = 255;
    palette.RebuildPalette();
    palette.maxVal = 0;
    palette.RebuildPalette();
    QCOMPARE(palette.brushes().size(), size_t(1));
    QCOMPARE(!palette.brushes()[0].isNull(), blackBrush);
    if (blackBrush)
        QCOMPARE(palette.brushes()[0].colorRef(), 0u);
}

void TestPalette::rebuildReplacesTable()
{
    PlainTextBox red("128"), green("0"), blue("0");
    Palette palette(red, green, blue);
    palette.maxVal = 255;
    palette.RebuildPalette();
    QCOMPARE(palette.brushes().size(), size_t(256));
    QList<quint32> first;
    // 128/255 is about 0.502 a step, so 0.502, 1.004, 1.506, 2.008 and 2.510 round to 1, 1, 2, 2
    // and 3.
    for (int i = 0; i < 6; ++i)
        first << palette.brushes()[size_t(i)].colorRef();
    QCOMPARE(first, (QList<quint32>{0, 1, 1, 2, 2, 3}));
    QCOMPARE(palette.brushes()[255].colorRef(), 128u);

    // A new colour and a smaller maxVal: no entry of the old table survives.
    red.setText("0");
    // The palette already exists, so the checks below pass only if the rebuild reads the boxes
    // again. They are declared before it and so outlive it.
    blue.setText("255");
    palette.maxVal = 15;
    palette.RebuildPalette();
    QCOMPARE(palette.brushes().size(), size_t(16));
    QCOMPARE(palette.brushes()[15].colorRef(), 0xFF0000u);
    QCOMPARE(palette.brushes()[1].colorRef(), quint32(17) << 16);
}

QTEST_GUILESS_MAIN(TestPalette)
#include "tst_palette.moc"
