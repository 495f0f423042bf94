/*
 * Checks how NetTarget reads an output given as text: isUrl() tells a network output from a serial
 * port, parse() splits the URL into protocol, host, port and universe or explains its refusal, and
 * multicastGroup() turns a universe into an address. The accepted and refused tables work as a
 * pair, with the highest allowed universe in one and the next number in the other. Defaults for
 * port and universe depend on the protocol, so they are checked for each scheme.
 */
#include "lednet/nettarget.h"

#include <QTest>

// Makes the enum known to Qt's meta-type system, so that it can be a column of a test table. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(NetTarget::Protocol)

class TestNetTarget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isUrl_data();
    void isUrl();
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void multicastGroup_data();
    void multicastGroup();
};

void TestNetTarget::isUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("url");
    QTest::newRow("device path") << QStringLiteral("/dev/ttyUSB0") << false;
    QTest::newRow("port number") << QStringLiteral("3") << false;
    QTest::newRow("ddp") << QStringLiteral("ddp://panel") << true;
    // A scheme nobody knows still counts as a URL, so it goes to parse() and gets a refusal that
    // names it, and is not taken for a device path.
    QTest::newRow("unknown scheme") << QStringLiteral("http://panel") << true;
}

void TestNetTarget::isUrl()
{
    QFETCH(QString, text);
    QTEST(NetTarget::isUrl(text), "url");
}

void TestNetTarget::accepted_data()
{
    using P = NetTarget::Protocol;
    QTest::addColumn<QString>("url");
    QTest::addColumn<P>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("universe");
    // ddp takes no universe, so the field stays 0 in its rows.
    QTest::newRow("ddp defaults") << "ddp://panel.local" << P::Ddp << "panel.local" << 4048 << 0;
    QTest::newRow("ddp port") << "ddp://10.0.0.7:4049" << P::Ddp << "10.0.0.7" << 4049 << 0;
    // The brackets only keep the address apart from the port in the URL; the host is stored
    // without them.
    QTest::newRow("ddp IPv6") << "ddp://[::1]:4050" << P::Ddp << "::1" << 4050 << 0;
    QTest::newRow("artnet defaults") << "artnet://10.0.0.8" << P::ArtNet << "10.0.0.8" << 6454 << 0;
    QTest::newRow("artnet trailing slash")
        << "artnet://10.0.0.8/" << P::ArtNet << "10.0.0.8" << 6454 << 0;
    QTest::newRow("artnet universe")
        << "artnet://node:6455/12" << P::ArtNet << "node" << 6455 << 12;
    QTest::newRow("artnet highest")
        << "artnet://node/32767" << P::ArtNet << "node" << 6454 << 32767;
    // Universes start at 1 here but at 0 for artnet, hence the different default.
    QTest::newRow("e131 defaults") << "e131://node" << P::E131 << "node" << 5568 << 1;
    QTest::newRow("e131 universe") << "e131://node/7" << P::E131 << "node" << 5568 << 7;
    QTest::newRow("e131 highest") << "e131://node:5569/63999" << P::E131 << "node" << 5569 << 63999;
    // The word multicast in place of a host leaves the host empty, and the universe then decides
    // the group to send to.
    QTest::newRow("e131 multicast") << "e131://multicast/300" << P::E131 << "" << 5568 << 300;
    QTest::newRow("e131 multicast default universe")
        << "e131://multicast" << P::E131 << "" << 5568 << 1;
}

void TestNetTarget::accepted()
{
    QFETCH(QString, url);
    QString refusal;
    const std::optional<NetTarget> target = NetTarget::parse(url, &refusal);
    // Ends the test with the refusal as its message, so target is known to hold a value in the
    // lines below.
    QVERIFY2(target, qPrintable(refusal));
    QTEST(target->protocol, "protocol");
    QTEST(target->host, "host");
    // The column is an int, and QTEST compares only values of the same type.
    QTEST(int(target->port), "port");
    QTEST(target->universe, "universe");
    QCOMPARE(target->isMulticast(), target->host.isEmpty());
}

// The reason is a part of the message, not the whole of it; refused() checks the common beginning
// separately.
void TestNetTarget::refused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown scheme") << "sacn://node"
                                    << "unknown scheme 'sacn'";
    QTest::newRow("upper-case scheme is another") << "http://node"
                                                  << "unknown scheme 'http'";
    QTest::newRow("ddp port 0") << "ddp://node:0"
                                << "port 0";
    QTest::newRow("artnet port 0") << "artnet://node:0/1"
                                   << "port 0";
    QTest::newRow("e131 port 0") << "e131://multicast:0/1"
                                 << "port 0";
    // 65536 is one more than 16 bits hold. It is answered with the form wanted, unlike port 0,
    // which has a reason of its own.
    QTest::newRow("port too big") << "ddp://node:65536"
                                  << "want ddp://HOST[:PORT]";
    QTest::newRow("no host") << "artnet:///3"
                             << "want artnet://HOST[:PORT][/UNIVERSE]";
    QTest::newRow("ddp has no universe") << "ddp://node/1"
                                         << "ddp takes no universe";
    QTest::newRow("artnet above 32767") << "artnet://node/32768"
                                        << "out of range: want 0 to 32767";
    QTest::newRow("e131 universe 0") << "e131://node/0"
                                     << "out of range: want 1 to 63999";
    QTest::newRow("e131 above 63999") << "e131://node/64000"
                                      << "out of range: want 1 to 63999";
    // 4294967297 is 2^32 + 1: cut to 32 bits it would become 1, a valid universe.
    QTest::newRow("e131 huge universe") << "e131://node/4294967297"
                                        << "out of range";
    QTest::newRow("universe not a number") << "e131://node/one"
                                           << "universe 'one' out of range";
    QTest::newRow("negative universe") << "artnet://node/-1"
                                       << "universe '-1' out of range";
    // All that follows the first slash is taken as the universe, so it is quoted whole.
    QTest::newRow("two path parts") << "e131://node/1/2"
                                    << "universe '1/2' out of range";
    QTest::newRow("query") << "e131://node/1?x=1"
                           << "want e131://HOST";
}

void TestNetTarget::refused()
{
    QFETCH(QString, url);
    QFETCH(QString, reason);
    QString refusal;
    QVERIFY(!NetTarget::parse(url, &refusal));
    // One line that names what was given and why it is refused.
    QVERIFY2(refusal.startsWith(u"bad output '" + url + u"': "), qPrintable(refusal));
    QVERIFY2(refusal.contains(reason), qPrintable(refusal));
    QVERIFY(!refusal.contains(u'\n'));
}

// The universe's high byte is the third number and its low byte the fourth: 300 = 1 · 256 + 44
// gives 1.44, and 63999 = 249 · 256 + 255 gives 249.255.
void TestNetTarget::multicastGroup_data()
{
    QTest::addColumn<int>("universe");
    QTest::addColumn<QString>("group");
    QTest::newRow("1") << 1 << "239.255.0.1";
    QTest::newRow("255") << 255 << "239.255.0.255";
    QTest::newRow("256") << 256 << "239.255.1.0";
    QTest::newRow("300") << 300 << "239.255.1.44";
    QTest::newRow("63999") << 63999 << "239.255.249.255";
}

void TestNetTarget::multicastGroup()
{
    QFETCH(int, universe);
    QTEST(NetTarget::multicastGroup(universe), "group");
}

QTEST_GUILESS_MAIN(TestNetTarget)
#include "tst_nettarget.moc"
