/*
 * Tests ServiceNotifier against a socket that plays the service manager. Each test opens a
 * NotifySocket, points the environment variables at it through ServiceEnvironment, builds the
 * notifier and compares the datagrams that arrive. That order matters, because the tests ask the
 * notifier for its state right after building it. The sockets with a path live in one temporary
 * folder shared by the tests.
 */
#include "system/servicenotifier.h"
#include "tests/support/notifysocket.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The variables a service manager sets, restored when the test is done with them.
struct ServiceEnvironment
{
    // A null array leaves a variable unset, while an empty one sets it to an empty value; the
    // tests need both cases.
    ServiceEnvironment(const QByteArray &socket, const QByteArray &usec, const QByteArray &pid)
    {
        set("NOTIFY_SOCKET", socket);
        set("WATCHDOG_USEC", usec);
        set("WATCHDOG_PID", pid);
    }
    ~ServiceEnvironment()
    {
        // Leaves the three variables unset, so the next row starts without the values of this one.
        for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            qunsetenv(name);
    }
    static void set(const char *name, const QByteArray &value)
    {
        // isNull() and not isEmpty(): QByteArray("") must reach qputenv() for the row with an
        // empty NOTIFY_SOCKET.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
};

} // namespace

class TestServiceNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reachesOnlyTheSocketNamed_data();
    void reachesOnlyTheSocketNamed();
    void statusIsSentWhenItChanges();
    void watchdogIsFedAtHalfItsInterval_data();
    void watchdogIsFedAtHalfItsInterval();

private:
    QTemporaryDir folder;
};

void TestServiceNotifier::reachesOnlyTheSocketNamed_data()
{
    // "SOCKET" stands for the name of the test's socket.
    QTest::addColumn<QString>("socketName");
    QTest::addColumn<QByteArray>("notifySocket");
    QTest::addColumn<bool>("reached");
    const QString path = folder.filePath(QStringLiteral("notify"));
    // An abstract name belongs to no folder, so the process id keeps two test runs at the same
    // time apart.
    const QString abstract = QStringLiteral("@vexilo-test-%1").arg(::getpid());
    QTest::newRow("a path") << path << QByteArray("SOCKET") << true;
    QTest::newRow("an abstract name") << abstract << QByteArray("SOCKET") << true;
    QTest::newRow("no NOTIFY_SOCKET") << path << QByteArray() << false;
    QTest::newRow("empty NOTIFY_SOCKET") << path << QByteArray("") << false;
    // The same relative name is given to the socket and to the variable, so a listener does exist
    // there and silence shows that the notifier turned the name down.
    QTest::newRow("a relative path") << QStringLiteral("notify") << QByteArray("notify") << false;
}

void TestServiceNotifier::reachesOnlyTheSocketNamed()
{
    QFETCH(QString, socketName);
    QFETCH(QByteArray, notifySocket);
    QFETCH(bool, reached);
    QVERIFY(folder.isValid());
    // Makes the relative name "notify" point into the temporary folder.
    QVERIFY(QDir::setCurrent(folder.path()));
    NotifySocket manager(socketName);
    QVERIFY(manager.isValid());
    // Must be in place before the notifier is built, as isActive() is checked straight after.
    const ServiceEnvironment environment(
        notifySocket == "SOCKET" ? manager.name() : notifySocket, QByteArray(), QByteArray());

    ServiceNotifier notifier;
    QCOMPARE(notifier.isActive(), reached);
    notifier.notifyReady(QStringLiteral("heartbeats to 127.0.0.2:23231, no frames yet"));
    // A datagram that is due gets up to 1 s; where silence is expected, 200 ms keeps the row
    // short.
    const QList<QByteArray> received = manager.receive(reached ? 1s : 200ms);
    QCOMPARE(received,
        reached ? QList<QByteArray>{"READY=1\nSTATUS=heartbeats to 127.0.0.2:23231, no frames yet"}
                : QList<QByteArray>{});
}

// The status goes out once per change, readiness once only, and stopping is said.
void TestServiceNotifier::statusIsSentWhenItChanges()
{
    NotifySocket manager(folder.filePath(QStringLiteral("status")));
    QVERIFY(manager.isValid());
    const ServiceEnvironment environment(manager.name(), QByteArray(), QByteArray());
    ServiceNotifier notifier;
    notifier.notifyReady(QStringLiteral("looking up panel.example"));
    notifier.setStatus(QStringLiteral("looking up panel.example"));
    notifier.setStatus(QStringLiteral("relaying 25 frames/s to /dev/ttyUSB0"));
    notifier.setStatus(QStringLiteral("relaying 25 frames/s to /dev/ttyUSB0"));
    // A second readiness call is expected to send nothing at all, not even its new text: "again"
    // is not in the list below.
    notifier.notifyReady(QStringLiteral("again"));
    notifier.setStatus(QStringLiteral("line lost, reopening"));
    notifier.notifyStopping();
    const QList<QByteArray> expected{"READY=1\nSTATUS=looking up panel.example",
        "STATUS=relaying 25 frames/s to /dev/ttyUSB0", "STATUS=line lost, reopening", "STOPPING=1"};
    // Seven calls give four datagrams. Waiting for the last one, STOPPING=1, means that an extra
    // datagram before it would show up in the list.
    QCOMPARE(manager.receiveUntil("STOPPING=1", 2s), expected);
}

void TestServiceNotifier::watchdogIsFedAtHalfItsInterval_data()
{
    QTest::addColumn<QByteArray>("usec");
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<bool>("fed");
    const QByteArray own = QByteArray::number(qint64(::getpid()));
    QTest::newRow("for this process") << QByteArray("200000") << own << true;
    QTest::newRow("without a process named") << QByteArray("200000") << QByteArray() << true;
    // Process 1 stands for somebody else, so the interval has to be ignored even though it is
    // valid.
    QTest::newRow("for another process") << QByteArray("200000") << QByteArray("1") << false;
    QTest::newRow("no watchdog") << QByteArray() << QByteArray() << false;
    QTest::newRow("a watchdog of 0") << QByteArray("0") << QByteArray() << false;
    QTest::newRow("not a number") << QByteArray("soon") << QByteArray() << false;
}

// Pings come from the event loop at half the interval, so one late ping is not yet a restart.
void TestServiceNotifier::watchdogIsFedAtHalfItsInterval()
{
    QFETCH(QByteArray, usec);
    QFETCH(QByteArray, pid);
    QFETCH(bool, fed);
    NotifySocket manager(folder.filePath(QStringLiteral("watchdog")));
    QVERIFY(manager.isValid());
    const ServiceEnvironment environment(manager.name(), usec, pid);
    ServiceNotifier notifier;
    // 200000 microseconds are 200 ms. The whole interval is reported, not the half at which pings
    // go out, and 0 means that no watchdog is to be fed.
    QCOMPARE(notifier.watchdogInterval(), fed ? 200ms : 0ms);

    // qWait() runs the event loop, which the pings depend on; a plain sleep would hold them back.
    QTest::qWait(1000);
    const QList<QByteArray> received = manager.receive(100ms);
    // Readiness was never announced here, so pings are the one kind of message allowed. all_of()
    // is also true for an empty list, which is why the number is checked separately.
    QVERIFY2(std::all_of(received.begin(), received.end(),
                 [](const QByteArray &message) { return message == "WATCHDOG=1"; }),
        received.join('|').constData());
    // Every 100 ms gives about ten in 1 s; once an interval would give five.
    if (fed)
        QVERIFY2(received.size() >= 7, QByteArray::number(received.size()).constData());
    else
        QCOMPARE(received.size(), 0);
}

QTEST_GUILESS_MAIN(TestServiceNotifier)
#include "tst_servicenotifier.moc"
