/*
 * Checks how LogText::quoted() puts text between single quotes and shows control characters as
 * escapes. One pair of slots passes a QString, the other a QByteArrayView, where bytes that are
 * not valid UTF-8 are expected as \x escapes. Each _data slot fills a table of input and expected
 * result, and its partner runs once per row.
 */
#include "system/logtext.h"

#include <QTest>

class TestLogText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quotedText_data();
    void quotedText();
    void quotedBytes_data();
    void quotedBytes();
};

void TestLogText::quotedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain host") << "panel.example"
                                << "'panel.example'";
    QTest::newRow("empty") << ""
                           << "''";
    QTest::newRow("line feed and carriage return") << "a\nb\r"
                                                   << "'a\\nb\\r'";
    QTest::newRow("escape sequence") << "b\x1b[31mred"
                                     << "'b\\x1b[31mred'";
    // The length 3 has to be given: without it fromUtf8() would stop at the NUL and the row would
    // test a lone tab.
    QTest::newRow("tab, NUL and DEL") << QString::fromUtf8("\t\0\x7f", 3) << "'\\t\\x00\\x7f'";
    QTest::newRow("quote escaped, backslash kept") << "it's C:\\tmp"
                                                   << "'it\\'s C:\\tmp'";
    QTest::newRow("C1 control (CSI)") << QString(QChar(0x9b)) + "2J"
                                      << "'\\u009b2J'";
    QTest::newRow("line separator") << QString(QChar(0x2028)) << "'\\u2028'";
    QTest::newRow("right-to-left override") << QString(QChar(0x202e)) + "txt"
                                            << "'\\u202etxt'";
    QTest::newRow("replacement character") << QString(QChar(0xfffd)) << "'\\ufffd'";
    QTest::newRow("letters beyond ASCII kept") << QString::fromUtf8("Zürich \xf0\x9f\x99\x82")
                                               << QString::fromUtf8("'Zürich \xf0\x9f\x99\x82'");
}

void TestLogText::quotedText()
{
    QFETCH(QString, text);
    QTEST(LogText::quoted(text), "shown");
}

void TestLogText::quotedBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("a\nb\x1b[31mred") << "'a\\nb\\x1b[31mred'";
    QTest::newRow("valid two-byte UTF-8") << QByteArray("\xc3\xbc") << QString::fromUtf8("'ü'");
    QTest::newRow("valid four-byte UTF-8")
        << QByteArray("\xf0\x9f\x99\x82") << QString::fromUtf8("'\xf0\x9f\x99\x82'");
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << "'a\\x80z'";
    QTest::newRow("Latin-1 byte") << QByteArray("Z\xfcrich") << "'Z\\xfcrich'";
    // 0xe2 opens a three-byte sequence and 0x82 continues it, but the third byte is not there, so
    // both bytes are expected one by one.
    QTest::newRow("cut sequence at the end") << QByteArray("a\xe2\x82") << "'a\\xe2\\x82'";
    // Decoded carelessly, these two bytes give 0x2f, a slash; UTF-8 allows just the one-byte form.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "'\\xc0\\xaf'";
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << "'\\xed\\xa0\\x80'";
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "'\\xf4\\x90\\x80\\x80'";
    QTest::newRow("C1 control in UTF-8") << QByteArray("\xc2\x9b") << "'\\u009b'";
}

void TestLogText::quotedBytes()
{
    QFETCH(QByteArray, bytes);
    // The view selects the overload for bytes; a QString would already have lost the invalid ones.
    QTEST(LogText::quoted(QByteArrayView(bytes)), "shown");
}

QTEST_GUILESS_MAIN(TestLogText)
#include "tst_logtext.moc"
