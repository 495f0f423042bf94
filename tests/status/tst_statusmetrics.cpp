/*
 * Checks the Prometheus text that StatusMetrics::render makes of a RelaySnapshot: single figures,
 * label escaping, promtool's verdict and the age that is left out without a frame. QTest calls a
 * _data function first, then runs the test of that name once per row. Single figures are found by
 * splitting the text into a map from sample to value, while the form as a whole goes to promtool.
 * Where an age is compared, the fixture and render get the same time point, or it would come out
 * longer than the row says.
 */
#include "status/statusmetrics.h"
#include "tests/support/promtool.h"
#include "tests/support/snapshotfixture.h"

#include <QMap>
#include <QTest>

namespace {

// Each sample line's name and labels, as written, to its value.
QMap<QString, QString> samples(const QByteArray &exposition)
{
    // insert replaces, so of a sample that occurs twice the later value counts.
    QMap<QString, QString> found;
    for (const QString &line : QString::fromUtf8(exposition).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#'))
            continue;
        // The last space parts the value from the rest, because a label value may hold spaces
        // itself: a{b="c d"} 7 gives the key a{b="c d"} and the value 7.
        const qsizetype space = line.lastIndexOf(u' ');
        found.insert(line.left(space), line.mid(space + 1));
    }
    return found;
}

} // namespace

class TestStatusMetrics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void samples_data();
    void samples();
    void promtoolAccepts_data();
    void promtoolAccepts();
    void escapeLabel_data();
    void escapeLabel();
    void noFrameNoAge();
};

void TestStatusMetrics::samples_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("value");
    QTest::newRow("build info") << R"(vexilo_relay_build_info{version="1.2.0"})"
                                << "1";
    QTest::newRow("frames received") << "vexilo_relay_frames_received_total"
                                     << "1234";
    QTest::newRow("frames per second") << "vexilo_relay_frames_per_second"
                                       << "25";
    QTest::newRow("last frame age") << "vexilo_relay_last_frame_age_seconds"
                                    << "1.5";
    // The four reasons have different counts, 7 to 10, so a counter shown under another's label
    // fails.
    QTest::newRow("strangers") << R"(vexilo_relay_datagrams_ignored_total{reason="strangers"})"
                               << "7";
    QTest::newRow("not mcuf") << R"(vexilo_relay_datagrams_ignored_total{reason="not_mcuf"})"
                              << "8";
    QTest::newRow("short") << R"(vexilo_relay_datagrams_ignored_total{reason="short"})"
                           << "9";
    QTest::newRow("channels") << R"(vexilo_relay_datagrams_ignored_total{reason="channels"})"
                              << "10";
    QTest::newRow("frames written") << R"(vexilo_relay_frames_written_total{output="/dev/ttyUSB0"})"
                                    << "1200";
    QTest::newRow("bytes written") << R"(vexilo_relay_bytes_written_total{output="/dev/ttyUSB0"})"
                                   << "21600";
    // Lookup is by text, so the order of the labels counts: output comes before reason.
    QTest::newRow("dropped newer")
        << R"(vexilo_relay_frames_dropped_total{output="/dev/ttyUSB0",reason="newer"})"
        << "30";
    QTest::newRow("dropped away")
        << R"(vexilo_relay_frames_dropped_total{output="/dev/ttyUSB0",reason="away"})"
        << "4";
    QTest::newRow("dropped skipped")
        << R"(vexilo_relay_frames_dropped_total{output="/dev/ttyUSB0",reason="skipped"})"
        << "5";
    QTest::newRow("output up") << R"(vexilo_relay_output_up{output="/dev/ttyUSB0"})"
                               << "1";
    QTest::newRow("line age") << R"(vexilo_relay_line_age_seconds{output="/dev/ttyUSB0"})"
                              << "0.25";
}

void TestStatusMetrics::samples()
{
    QFETCH(QString, sample);
    QFETCH(QString, value);
    const auto now = RelaySnapshot::Clock::now();
    // The leading :: is needed: inside the class the plain name finds the test slot, which hides
    // the function above.
    const QMap<QString, QString> found
        = ::samples(StatusMetrics::render(snapshotFixture(now), now));
    // value() gives an empty string for a missing key, so this check comes first and names the
    // absent sample.
    QVERIFY2(found.contains(sample), qPrintable(sample));
    QCOMPARE(found.value(sample), value);
}

void TestStatusMetrics::promtoolAccepts_data()
{
    QTest::addColumn<RelaySnapshot>("snapshot");
    const auto now = RelaySnapshot::Clock::now();
    QTest::newRow("a relay at work") << snapshotFixture(now);
    QTest::newRow("nothing yet") << RelaySnapshot{};
    RelaySnapshot awkward = snapshotFixture(now);
    // With the C++ escapes resolved, the name holds backslashes, double quotes and a line feed,
    // the three characters that escapeLabel changes.
    awkward.outputs[0].name = QStringLiteral("C:\\dev\\\"odd\"\nname");
    awkward.outputs[0].up = false;
    awkward.version = QStringLiteral("1.2.0 \"test\"");
    // The copy is taken after the changes, so both outputs are down. It then gets a name of its
    // own, because two outputs with one name would give the same series twice.
    awkward.outputs.append(awkward.outputs[0]);
    awkward.outputs[1].name = QStringLiteral("ddp://127.0.0.5:4048");
    QTest::newRow("names to escape, two outputs") << awkward;
}

void TestStatusMetrics::promtoolAccepts()
{
    QFETCH(RelaySnapshot, snapshot);
    const QByteArray exposition = StatusMetrics::render(snapshot, RelaySnapshot::Clock::now());
    // Comparing with an empty string, rather than testing for one, puts promtool's complaints into
    // the failure message.
    QCOMPARE(promtoolComplaints(exposition), QString());
}

void TestStatusMetrics::escapeLabel_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "/dev/ttyUSB0"
                           << "/dev/ttyUSB0";
    QTest::newRow("backslash") << R"(C:\COM5)"
                               << R"(C:\\COM5)";
    QTest::newRow("quote") << R"(a"b)"
                           << R"(a\"b)";
    QTest::newRow("line feed") << "a\nb"
                               << R"(a\nb)";
    // Three characters become six. Were backslashes doubled after the other two replacements, the
    // ones those add would be doubled as well.
    QTest::newRow("all, in order") << "\\\"\n"
                                   << R"(\\\"\n)";
    QTest::newRow("other characters kept") << "tab\there é"
                                           << "tab\there é";
}

void TestStatusMetrics::escapeLabel()
{
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(StatusMetrics::escapeLabel(value), escaped);
}

void TestStatusMetrics::noFrameNoAge()
{
    const auto now = RelaySnapshot::Clock::now();
    RelaySnapshot snapshot = snapshotFixture(now);
    snapshot.lastFrame.reset();
    const QMap<QString, QString> found = ::samples(StatusMetrics::render(snapshot, now));
    QVERIFY(!found.contains(u"vexilo_relay_last_frame_age_seconds"_qs));
    // The counter is still there, which shows that the age alone is left out and the text is not
    // simply empty.
    QCOMPARE(found.value(u"vexilo_relay_frames_received_total"_qs), u"1234"_qs);
}

QTEST_GUILESS_MAIN(TestStatusMetrics)
#include "tst_statusmetrics.moc"
