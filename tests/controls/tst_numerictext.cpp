/*
 * Checks how free text is read as a number and how such a number is rounded to 16 and 32 bits.
 * Reading takes the numeric start of the text, gives 0 where there is none and infinity where the
 * value is too large. Rounding answers with an optional that is empty when the result does not
 * fit. The two steps are tested apart, and apart from the overflow checks each case is a table row
 * whose columns the test fetches by name.
 */
#include "controls/numerictext.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

class TestNumericText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void val_data();
    void val();
    void valOutOfRange();
    void conversions_data();
    void conversions();
};

void TestNumericText::val_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("plain") << "23231" << 23231.0;
    QTest::newRow("leading blank") << " 3" << 3.0;
    QTest::newRow("leading tab") << "\t7" << 7.0;
    QTest::newRow("trailing text") << "12abc" << 12.0;
    QTest::newRow("trailing blank") << "3 " << 3.0;
    QTest::newRow("word") << "57600 baud" << 57600.0;
    QTest::newRow("no number") << "COM3" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("exponent") << "2.5E3" << 2500.0;
    QTest::newRow("small exponent") << "5e9" << 5e9;
    QTest::newRow("negative exponent") << "25e-1" << 2.5;
    QTest::newRow("plus exponent") << "1e+2x" << 100.0;
    // An exponent counts only once it has a digit: for this row and the next the reader has to
    // fall back to the 4 and treat the rest as trailing text.
    QTest::newRow("exponent without digits") << "4e" << 4.0;
    QTest::newRow("exponent sign without digits") << "4e-x" << 4.0;
    QTest::newRow("fraction") << "23231.5" << 23231.5;
    QTest::newRow("point first") << ".5" << 0.5;
    QTest::newRow("point last") << "4." << 4.0;
    QTest::newRow("lone point") << "." << 0.0;
    QTest::newRow("negative") << "-1" << -1.0;
    QTest::newRow("plus") << "+8" << 8.0;
    QTest::newRow("lone sign") << "-" << 0.0;
    QTest::newRow("blank after sign") << "- 5" << 0.0;
    QTest::newRow("second point") << "1.2.3" << 1.2;
    QTest::newRow("hex is not read") << "0x1F" << 0.0;
    QTest::newRow("underflow") << "1e-400" << 0.0;
    // The text stands for 1e-401, below the smallest double, so it gives 0 and not a failure.
    QTest::newRow("long fraction underflow") << "0." + QString(400, u'0') + "1" << 0.0;
}

void TestNumericText::val()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(NumericText::val(text), expected);
}

void TestNumericText::valOutOfRange()
{
    QCOMPARE(NumericText::val(u"1e999"), std::numeric_limits<double>::infinity());
    QCOMPARE(NumericText::val(QString(400, u'9')), std::numeric_limits<double>::infinity());
    QCOMPARE(NumericText::val(u"-1e999"), -std::numeric_limits<double>::infinity());
    // The value is 1e397 and the largest double is about 1.8e308, so the zeros before the first
    // digit do not bring it into range.
    QCOMPARE(NumericText::val(u"0.001e400"), std::numeric_limits<double>::infinity());
}

void TestNumericText::conversions_data()
{
    using Int16 = std::optional<qint16>;
    using Int32 = std::optional<qint32>;
    QTest::addColumn<double>("value");
    QTest::addColumn<Int16>("int16");
    QTest::addColumn<Int32>("int32");
    const Int16 fails16;
    const Int32 fails32;
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("half down to even") << 2.5 << Int16(2) << Int32(2);
    QTest::newRow("half up to even") << 3.5 << Int16(4) << Int32(4);
    QTest::newRow("negative half") << -2.5 << Int16(-2) << Int32(-2);
    QTest::newRow("below half") << 2.49 << Int16(2) << Int32(2);
    QTest::newRow("above half") << 2.51 << Int16(3) << Int32(3);
    QTest::newRow("port half even") << 23230.5 << Int16(23230) << Int32(23230);
    QTest::newRow("port half odd") << 23231.5 << Int16(23232) << Int32(23232);
    QTest::newRow("int16 max") << 32767.0 << Int16(32767) << Int32(32767);
    // Rounding comes before the range check: 32767.5 goes to the even 32768 and is out, while
    // -32768.5 further down goes to the even -32768 and is still in.
    QTest::newRow("int16 max rounds up out") << 32767.5 << fails16 << Int32(32768);
    QTest::newRow("int16 min") << -32768.0 << Int16(-32768) << Int32(-32768);
    QTest::newRow("int16 min half stays") << -32768.5 << Int16(-32768) << Int32(-32768);
    QTest::newRow("70000") << 70000.0 << fails16 << Int32(70000);
    QTest::newRow("int32 max") << 2147483647.0 << fails16 << Int32(2147483647);
    QTest::newRow("int32 over") << 2147483648.0 << fails16 << fails32;
    // The literal 2147483648 does not fit a 32-bit int, so the minimum is built from one that
    // does.
    QTest::newRow("int32 min") << -2147483648.0 << fails16 << Int32(-2147483647 - 1);
    QTest::newRow("5e9") << 5e9 << fails16 << fails32;
    QTest::newRow("infinity") << inf << fails16 << fails32;
    QTest::newRow("minus infinity") << -inf << fails16 << fails32;
    QTest::newRow("not a number") << std::nan("") << fails16 << fails32;
}

void TestNumericText::conversions()
{
    QFETCH(double, value);
    // QTEST compares with the named column of the current row; an empty optional there demands
    // that the conversion fails.
    QTEST(NumericText::toInt16(value), "int16");
    QTEST(NumericText::toInt32(value), "int32");
}

QTEST_GUILESS_MAIN(TestNumericText)
#include "tst_numerictext.moc"
