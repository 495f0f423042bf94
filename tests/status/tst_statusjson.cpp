/*
 * Renders a relay snapshot as JSON, parses the text again and looks up single values by path. Most
 * figures come from a shared fixture, and the tests then remove values or add a second output to
 * see what changes. One rule runs through them: a value that does not apply appears as null, and
 * its key does not disappear. The same moment is given to the fixture and the renderer, so ages
 * come out exact.
 */
#include "status/statusjson.h"
#include "tests/support/snapshotfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Text that does not parse gives a warning and an empty object, so the lookups that follow fail
// instead of passing by accident.
QJsonObject rendered(const RelaySnapshot &snapshot, RelaySnapshot::Clock::time_point now)
{
    QJsonParseError error{};
    const QJsonDocument document
        = QJsonDocument::fromJson(StatusJson::render(snapshot, now), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "not JSON:" << error.errorString();
    return document.object();
}

// A key by its path, "outputs/0/frames_dropped/newer".
QJsonValue at(const QJsonObject &root, const QString &path)
{
    QJsonValue value = root;
    for (const QString &key : path.split(u'/')) {
        bool isIndex = false;
        const int index = key.toInt(&isIndex);
        // A part that reads as a number indexes an array, any other is an object key:
        // "outputs/0/speed" takes the array, its first element, then that element's speed. A
        // missing step yields an undefined value, which the later steps pass on without harm.
        value = isIndex ? value.toArray().at(index) : value.toObject().value(key);
    }
    return value;
}

} // namespace

class TestStatusJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void figures_data();
    void figures();
    void absentValuesAreNull_data();
    void absentValuesAreNull();
    void networkOutputHasNoLine();
};

void TestStatusJson::figures_data()
{
    QTest::addColumn<QString>("path");
    // The column holds QJsonValue and not text, so each row fixes the type of its value as well as
    // the value.
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("version") << "version" << QJsonValue("1.2.0");
    QTest::newRow("server") << "server" << QJsonValue("127.0.0.2:23231");
    QTest::newRow("latched") << "latched" << QJsonValue("127.0.0.3");
    QTest::newRow("subscribed since") << "subscribed_since" << QJsonValue("2027-01-02T20:30:05Z");
    QTest::newRow("frames received") << "frames_received" << QJsonValue(1234);
    QTest::newRow("frames per second") << "frames_per_second" << QJsonValue(25);
    QTest::newRow("frame width") << "last_frame/width" << QJsonValue(2);
    QTest::newRow("frame height") << "last_frame/height" << QJsonValue(3);
    QTest::newRow("frame channels") << "last_frame/channels" << QJsonValue(1);
    QTest::newRow("frame maxval") << "last_frame/maxval" << QJsonValue(255);
    // The 2 × 3 grey frame has 6 pixel bytes, and with the 12-byte header that makes 18.
    QTest::newRow("frame bytes") << "last_frame/bytes" << QJsonValue(18);
    QTest::newRow("frame age") << "last_frame/age_seconds" << QJsonValue(1.5);
    QTest::newRow("strangers") << "datagrams_ignored/strangers" << QJsonValue(7);
    QTest::newRow("not mcuf") << "datagrams_ignored/not_mcuf" << QJsonValue(8);
    QTest::newRow("short") << "datagrams_ignored/short" << QJsonValue(9);
    QTest::newRow("channels") << "datagrams_ignored/channels" << QJsonValue(10);
    QTest::newRow("output name") << "outputs/0/name" << QJsonValue("/dev/ttyUSB0");
    QTest::newRow("output kind") << "outputs/0/kind" << QJsonValue("serial");
    QTest::newRow("output up") << "outputs/0/up" << QJsonValue(true);
    QTest::newRow("output state") << "outputs/0/state" << QJsonValue("ON");
    QTest::newRow("output speed") << "outputs/0/speed" << QJsonValue(115200);
    QTest::newRow("output framing") << "outputs/0/framing" << QJsonValue("8n1");
    QTest::newRow("output format") << "outputs/0/format" << QJsonValue("raw");
    QTest::newRow("frames written") << "outputs/0/frames_written" << QJsonValue(1200);
    // Consistent with the row above: 1200 frames of 18 bytes are 21600 bytes.
    QTest::newRow("bytes written") << "outputs/0/bytes_written" << QJsonValue(21600);
    QTest::newRow("dropped newer") << "outputs/0/frames_dropped/newer" << QJsonValue(30);
    QTest::newRow("dropped away") << "outputs/0/frames_dropped/away" << QJsonValue(4);
    QTest::newRow("dropped skipped") << "outputs/0/frames_dropped/skipped" << QJsonValue(5);
    QTest::newRow("line age") << "outputs/0/line_age_seconds" << QJsonValue(0.25);
}

void TestStatusJson::figures()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    // Read once and used twice. Two separate readings would add the time between them to the ages,
    // and 1.5 and 0.25 would no longer match exactly.
    const auto now = RelaySnapshot::Clock::now();
    // Numbers must come as numbers, not as text that reads as one.
    const QJsonValue found = at(rendered(snapshotFixture(now), now), path);
    // Compared before the value, so a number rendered as "18" fails with a clear difference in
    // type.
    QCOMPARE(found.type(), value.type());
    QCOMPARE(found, value);
}

void TestStatusJson::absentValuesAreNull_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("latched") << "latched";
    QTest::newRow("subscribed since") << "subscribed_since";
    QTest::newRow("last frame") << "last_frame";
}

void TestStatusJson::absentValuesAreNull()
{
    QFETCH(QString, path);
    const auto now = RelaySnapshot::Clock::now();
    RelaySnapshot snapshot = snapshotFixture(now);
    // The three fields show absence in different ways, by an empty text, an invalid date and an
    // empty optional, and all of them have to come out as null.
    snapshot.latched.clear();
    snapshot.subscribedSince = QDateTime();
    snapshot.lastFrame.reset();
    const QJsonObject root = rendered(snapshot, now);
    // Separates a null from a key that was left out. The paths here are plain top-level keys, so
    // contains can take them as they are.
    QVERIFY2(root.contains(path), qPrintable(path));
    QCOMPARE(at(root, path).type(), QJsonValue::Null);
}

void TestStatusJson::networkOutputHasNoLine()
{
    const auto now = RelaySnapshot::Clock::now();
    RelaySnapshot snapshot = snapshotFixture(now);
    // Only name, kind and state are set; the remaining fields keep their defaults, and those are
    // what the checks on up, speed and framing rest on.
    RelaySnapshot::Output panel;
    panel.name = QStringLiteral("ddp://127.0.0.5:4048");
    panel.kind = QStringLiteral("ddp");
    panel.state = QStringLiteral("no answer");
    snapshot.outputs.append(panel);
    const QJsonObject root = rendered(snapshot, now);
    // The fixture's serial output stays first and the new one follows it, which is why the paths
    // below use index 1.
    QCOMPARE(root.value(u"outputs").toArray().size(), 2);
    QCOMPARE(at(root, u"outputs/1/name"_qs), QJsonValue("ddp://127.0.0.5:4048"));
    QCOMPARE(at(root, u"outputs/1/up"_qs), QJsonValue(false));
    QCOMPARE(at(root, u"outputs/1/state"_qs), QJsonValue("no answer"));
    // A speed of 0 would read as a figure, so an output without a serial line must report null
    // here.
    QCOMPARE(at(root, u"outputs/1/speed"_qs).type(), QJsonValue::Null);
    QCOMPARE(at(root, u"outputs/1/framing"_qs).type(), QJsonValue::Null);
}

QTEST_GUILESS_MAIN(TestStatusJson)
#include "tst_statusjson.moc"
