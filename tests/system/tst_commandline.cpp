/*
 * Checks how command line texts are parsed into a host with an optional port, a bounded whole
 * number and a serial port number. Each test slot runs once per row of the _data slot that shares
 * its name, and the rows pair a text with the expected result or, for refusals, with the lowest
 * port allowed. Every refusal is expected as an empty optional.
 */
#include "system/commandline.h"

#include <QTest>

using Port = std::optional<quint16>;
using Number = std::optional<qint32>;

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostPort_data();
    void hostPort();
    void refusedHostPort_data();
    void refusedHostPort();
    void wholeNumber_data();
    void wholeNumber();
    void portNumber_data();
    void portNumber();
};

void TestCommandLine::hostPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    // An empty Port here means the host was accepted without a port; a refused text gives no
    // result at all.
    QTest::addColumn<Port>("port");
    QTest::newRow("host alone") << "example.org"
                                << "example.org" << Port();
    QTest::newRow("host and port") << "127.0.0.2:23231"
                                   << "127.0.0.2" << Port(23231);
    QTest::newRow("highest port") << "h:65535"
                                  << "h" << Port(65535);
    // Without brackets, several colons make the whole text the host, so the final 1 is not split
    // off as a port.
    QTest::newRow("bare IPv6 address") << "fe80::1"
                                       << "fe80::1" << Port();
    QTest::newRow("bracketed IPv6 and port") << "[::1]:5000"
                                             << "::1" << Port(5000);
    QTest::newRow("bracketed IPv6 alone") << "[::1]"
                                          << "::1" << Port();
}

void TestCommandLine::hostPort()
{
    QFETCH(QString, text);
    const auto parsed = CommandLine::hostPort(text);
    // A failed QVERIFY leaves the function, so the lines below dereference parsed only when it
    // holds a value.
    QVERIFY(parsed.has_value());
    QTEST(parsed->host, "host");
    QTEST(parsed->port, "port");
}

void TestCommandLine::refusedHostPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lowestPort");
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("no host") << ":23231" << 1;
    QTest::newRow("colon without port") << "h:" << 1;
    QTest::newRow("port 0") << "h:0" << 1;
    // With 0 allowed as the lowest port, the lower bound cannot hide a bad conversion: 65536 cut
    // to 16 bits is 0, and so is the result of a failed Qt number conversion.
    QTest::newRow("port 65536") << "h:65536" << 0;
    QTest::newRow("port with sign") << "h:+80" << 0;
    QTest::newRow("port a name") << "h:http" << 0;
    QTest::newRow("unclosed bracket") << "[::1:5000" << 1;
    QTest::newRow("text after bracket") << "[::1]5000" << 1;
    QTest::newRow("empty brackets") << "[]:5000" << 1;
}

void TestCommandLine::refusedHostPort()
{
    QFETCH(QString, text);
    QFETCH(int, lowestPort);
    QVERIFY(!CommandLine::hostPort(text, quint16(lowestPort)).has_value());
}

void TestCommandLine::wholeNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Number>("value");
    QTest::newRow("lowest") << "1" << Number(1);
    QTest::newRow("highest") << "1000" << Number(1000);
    QTest::newRow("leading zeros") << "0025" << Number(25);
    QTest::newRow("below") << "0" << Number();
    QTest::newRow("above") << "1001" << Number();
    // Larger than 2147483647, the highest qint32, so it must be refused and not wrapped into some
    // other number.
    QTest::newRow("beyond 32 bits") << "99999999999" << Number();
    QTest::newRow("negative") << "-5" << Number();
    QTest::newRow("blank") << " 5" << Number();
    QTest::newRow("empty") << "" << Number();
}

void TestCommandLine::wholeNumber()
{
    QFETCH(QString, text);
    // Both bounds are inclusive: 1 and 1000 pass, 0 and 1001 do not.
    QTEST(CommandLine::wholeNumber(text, 1, 1000), "value");
}

void TestCommandLine::portNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Number>("value");
    QTest::newRow("number") << "5" << Number(5);
    QTest::newRow("COM5") << "COM5" << Number(5);
    QTest::newRow("com5") << "com5" << Number(5);
    QTest::newRow("Com12") << "Com12" << Number(12);
    // Once the escapes are resolved, the text is \\.\COM5.
    QTest::newRow("device name") << "\\\\.\\COM5" << Number(5);
    QTest::newRow("device name, small letters") << "\\\\.\\com255" << Number(255);
    QTest::newRow("COM0") << "COM0" << Number();
    QTest::newRow("COM256") << "COM256" << Number();
    QTest::newRow("COM alone") << "COM" << Number();
    QTest::newRow("device name without COM") << "\\\\.\\5" << Number();
    QTest::newRow("COM twice") << "COMCOM5" << Number();
    QTest::newRow("blank inside") << "COM 5" << Number();
    QTest::newRow("COM with a colon") << "COM5:" << Number();
    QTest::newRow("another name") << "LPT1" << Number();
}

void TestCommandLine::portNumber()
{
    QFETCH(QString, text);
    // The limit of 255 is inclusive, which is why com255 is accepted above and COM256 refused.
    QTEST(CommandLine::portNumber(text, 255), "value");
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
