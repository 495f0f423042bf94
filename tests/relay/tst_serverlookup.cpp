#include "relay/serverlookup.h"

#include <QHostInfo>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Looked up for real: "localhost" is in every system's hosts file, and its address is taken as
// the endpoint takes it (IPv4 first).
class TestServerLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void movedOnlyWhenTheNameLeadsElsewhere_data();
    void movedOnlyWhenTheNameLeadsElsewhere();
    void anAddressIsNeverLookedUp();
};

void TestServerLookup::initTestCase()
{
    const QHostInfo info = QHostInfo::fromName(QStringLiteral("localhost"));
    if (!info.addresses().contains(QHostAddress(QHostAddress::LocalHost)))
        QSKIP("localhost does not resolve to 127.0.0.1 here");
}

void TestServerLookup::movedOnlyWhenTheNameLeadsElsewhere_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("moved");
    QTest::newRow("still there") << "127.0.0.1" << false;
    QTest::newRow("the same address written as IPv6-mapped") << "::ffff:127.0.0.1" << false;
    QTest::newRow("a new lease") << "127.0.0.9" << true;
}

void TestServerLookup::movedOnlyWhenTheNameLeadsElsewhere()
{
    QFETCH(QString, current);
    QFETCH(bool, moved);
    ServerLookup lookup;
    lookup.setHost(QStringLiteral("localhost"));
    QVERIFY(lookup.isName());
    QSignalSpy spy(&lookup, &ServerLookup::moved);
    QVERIFY(spy.isValid());
    lookup.lookUp(QHostAddress(current));
    // A second ask while the first lookup runs starts no second one.
    lookup.lookUp(QHostAddress(current));
    if (moved) {
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.first().at(0).value<QHostAddress>(), QHostAddress(current));
        QCOMPARE(spy.first().at(1).value<QHostAddress>(), QHostAddress(QHostAddress::LocalHost));
    }
    // Nothing more arrives: no second report, and none for an unchanged address.
    QTest::qWait(300);
    QCOMPARE(spy.size(), moved ? 1 : 0);
}

void TestServerLookup::anAddressIsNeverLookedUp()
{
    ServerLookup lookup;
    lookup.setHost(QStringLiteral("127.0.0.2"));
    QVERIFY(!lookup.isName());
    QSignalSpy spy(&lookup, &ServerLookup::moved);
    lookup.lookUp(QHostAddress(QStringLiteral("127.0.0.9")));
    QTest::qWait(300);
    QCOMPARE(spy.size(), 0);
}

QTEST_GUILESS_MAIN(TestServerLookup)
#include "tst_serverlookup.moc"
