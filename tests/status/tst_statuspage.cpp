/*
 * Checks the HTML that StatusPage::render makes of a RelaySnapshot, and the scale chosen for its
 * picture. The page is searched as plain text, so the rows depend on its exact wording and tags.
 * Each test that renders takes one time point for both the fixture and the page, which keeps the
 * ages exact. Tests that need another state change their own copy of the fixture before rendering.
 */
#include "status/statuspage.h"
#include "tests/support/snapshotfixture.h"

#include <QRegularExpression>
#include <QTest>

class TestStatusPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsFigures_data();
    void showsFigures();
    void nothingFromElsewhere();
    void escapesNames();
    void pictureOnlyWithFrame();
    void pictureScale_data();
    void pictureScale();
};

void TestStatusPage::showsFigures_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("server") << "127.0.0.2:23231";
    QTest::newRow("latched") << "127.0.0.3";
    QTest::newRow("subscribed since") << "2027-01-02T20:30:05Z";
    // The cell's tags belong to the text, so that 25.0 cannot be found inside a longer number.
    QTest::newRow("frames per second") << "<td>25.0</td>";
    QTest::newRow("frame") << "2 × 3, 1 channel, maxval 255, 18 bytes";
    QTest::newRow("frame age") << "<td>1.50 s</td>";
    QTest::newRow("ignored") << "7 from strangers, 8 not MCUF, 9 cut short, 10 with other channels";
    QTest::newRow("device") << "<h2>/dev/ttyUSB0</h2>";
    QTest::newRow("state") << "<td>ON</td>";
    QTest::newRow("line") << "115200 baud, 8n1";
    QTest::newRow("format") << "<td>raw</td>";
    // The figures agree with the frame row above: 1200 frames of 18 bytes are 21600 bytes.
    QTest::newRow("written") << "1200 frames, 21600 bytes";
    QTest::newRow("dropped") << "30 for a newer frame, 4 while off, 5 unfit for the format";
    QTest::newRow("age at the far end") << "<td>0.25 s</td>";
    QTest::newRow("reloads every 2 s") << "setTimeout(function(){location.reload()},2000)";
}

void TestStatusPage::showsFigures()
{
    QFETCH(QString, text);
    const auto now = RelaySnapshot::Clock::now();
    const QString page = QString::fromUtf8(StatusPage::render(snapshotFixture(now), now));
    QVERIFY2(page.contains(text), qPrintable(text));
}

void TestStatusPage::nothingFromElsewhere()
{
    const auto now = RelaySnapshot::Clock::now();
    const QString page = QString::fromUtf8(StatusPage::render(snapshotFixture(now), now));
    // Every src and href is a path on this server; no stylesheet or script is linked.
    static const QRegularExpression reference(QStringLiteral("(src|href)=\"([^\"]*)\""));
    QStringList targets;
    for (const QRegularExpressionMatch &match : reference.globalMatch(page))
        targets.append(match.captured(2));
    // The whole list is compared in page order, so an added, missing or moved reference fails. The
    // scale of 32 is what pictureScale gives for the fixture's 2 × 3 frame.
    QCOMPARE(targets, (QStringList{u"/frame.png?scale=32"_qs, u"/status.json"_qs, u"/metrics"_qs}));
    // An @import or url() in a style would load something without any src or href, so the list
    // above cannot show it.
    QVERIFY(!page.contains(u"<link"));
    QVERIFY(!page.contains(u"@import"));
    QVERIFY(!page.contains(u"url("));
}

void TestStatusPage::escapesNames()
{
    const auto now = RelaySnapshot::Clock::now();
    RelaySnapshot snapshot = snapshotFixture(now);
    snapshot.outputs[0].state = QStringLiteral("cannot be opened: <b>&</b>");
    const QString page = QString::fromUtf8(StatusPage::render(snapshot, now));
    // The ampersand has to be replaced before the angle brackets; the other way round, &lt; would
    // turn into &amp;lt;.
    QVERIFY(page.contains(u"cannot be opened: &lt;b&gt;&amp;&lt;/b&gt;"));
    // This holds only while the page's own markup has no plain <b> tag either.
    QVERIFY(!page.contains(u"<b>"));
}

void TestStatusPage::pictureOnlyWithFrame()
{
    const auto now = RelaySnapshot::Clock::now();
    RelaySnapshot snapshot = snapshotFixture(now);
    snapshot.lastFrame.reset();
    const QString page = QString::fromUtf8(StatusPage::render(snapshot, now));
    QVERIFY(!page.contains(u"<img"));
    QVERIFY(page.contains(u"No picture yet."));
}

void TestStatusPage::pictureScale_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("scale");
    // 480 / 2 would be 240, so the upper limit of 32 decides.
    QTest::newRow("tiny frame at the largest scale") << 2 << 3 << 32;
    QTest::newRow("about 480 wide") << 40 << 20 << 12;
    // 480 / 600 is 0 in whole numbers; the scale must not fall below 1.
    QTest::newRow("wide frame at 1") << 600 << 10 << 1;
    // 480 / 20 = 24, but at 4 the image's 20 × 20000 × 16 pixels pass its limit of 2048².
    QTest::newRow("tall frame lowered") << 20 << 20000 << 3;
}

void TestStatusPage::pictureScale()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, scale);
    RelaySnapshot::Frame frame;
    frame.width = width;
    frame.height = height;
    // For the tall frame, 20 × 20000 is 400000 pixels: times 4² that is 6400000, above the 4194304
    // of 2048², while times 3² it is 3600000 and fits.
    QCOMPARE(StatusPage::pictureScale(frame), scale);
}

QTEST_GUILESS_MAIN(TestStatusPage)
#include "tst_statuspage.moc"
