/*
 * Drives a serial relay against a pseudo-terminal and checks what comes out at the far end of the
 * line. Each test builds its own Bench, types a port and speed into the recording boxes, and lets
 * OpenSerialPort carry them to the device. Datagrams then go in through RelayDatagram and are read
 * back from the terminal, while the boxes, the label and the device's counters show what happened
 * on the way. Bench::open empties the histories, so later comparisons see only what the step under
 * test wrote. Some effects arrive only when the event loop runs, so the places where a test does
 * or does not process events matter.
 */
#include "controls/textbox.h"
#include "line/linewriter.h"
#include "line/serialdevice.h"
#include "protocol/frameheader.h"
#include "serial/serialrelay.h"
#include "tests/support/pseudoterminal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A box that remembers every text it was given, so the order of the normalising steps shows.
class RecordingBox final : public TextBox
{
public:
    // The starting text goes straight into current, so it never counts as a text the relay wrote.
    explicit RecordingBox(QString text)
        : current(std::move(text))
    { }
    QString text() const override { return current; }
    void setText(const QString &text) override
    {
        current = text;
        history << text;
    }

    // Tests assign this directly to stand for typing; going through setText would add an entry to
    // history and upset the comparisons.
    QString current;
    QStringList history;
};

// Records captions in order, so a brief "off" between two states stays visible after the last
// caption has replaced it. The description is kept only as its latest value.
class RecordingLabel final : public Label
{
public:
    QString caption() const override { return current; }
    void setCaption(const QString &caption) override
    {
        current = caption;
        history << caption;
    }
    QString description() const override { return about; }
    void setDescription(const QString &description) override { about = description; }

    QString current = QStringLiteral("off");
    QStringList history;
    QString about;
};

QByteArray frameDatagram(int width, int height, char fill)
{
    // The cast widens width before the multiplication, so the product is computed as qsizetype and
    // not as int.
    return FrameDatagram(width, height, 1, 255, QByteArray(qsizetype(width) * height, fill));
}

// A frame whose pixels carry its sequence number, so whole and partial datagrams can be told
// apart on the line.
QByteArray numberedFrame(int sequence)
{
    QByteArray datagram = frameDatagram(96, 32, 0);
    // The number is written high byte first into each group of four pixels. 96 × 32 is 3072
    // pixels, a multiple of four, so no pixel is left without a part of it: sequence 7 fills the
    // frame with 00 00 00 07.
    for (qsizetype i = kHeaderSize; i + 4 <= datagram.size(); i += 4) {
        datagram[i] = char(sequence >> 24);
        datagram[i + 1] = char(sequence >> 16);
        datagram[i + 2] = char(sequence >> 8);
        datagram[i + 3] = char(sequence);
    }
    return datagram;
}

// The serial relay with its boxes and label, the line being a pseudo-terminal linked as com3
// (and com2) in a folder standing for the executable's, and com4 a plain file.
struct Bench
{
    Bench()
    {
        // The device looks for its com entries in this folder, so it has to be set before any port
        // is opened.
        device.setApplicationFolder(folder.path());
        line->linkAs(folder.path(), 3);
        line->linkAs(folder.path(), 2);
        QFile file(folder.filePath(QStringLiteral("com4")));
        file.open(QIODevice::WriteOnly);
    }
    // Tests check this before open(), so a missing folder or terminal is reported as such and not
    // as a relay failure.
    bool isValid() const { return folder.isValid() && line->isValid(); }

    // Opens port 3 at 57600, as a user would, and forgets what that wrote to the boxes.
    bool open()
    {
        txtCOM.current = QStringLiteral("3");
        txtBaud.current = QStringLiteral("57600");
        relay.OpenSerialPort();
        txtCOM.history.clear();
        txtBaud.history.clear();
        lblPort.history.clear();
        return device.PortOpen() && lblPort.current == u"ON";
    }

    QTemporaryDir folder;
    // Held by pointer so that a test can put a new terminal in place of one whose master side was
    // closed, as deviceGone does.
    std::unique_ptr<PseudoTerminal> line = std::make_unique<PseudoTerminal>();
    SerialDevice device;
    RecordingBox txtCOM{QStringLiteral("1")};
    RecordingBox txtBaud{QStringLiteral("57600")};
    RecordingLabel lblPort;
    // Must stay the last member: it is built from the device, the boxes and the label, and members
    // are constructed in declaration order and destroyed in reverse.
    SerialRelay relay{device, txtCOM, txtBaud, lblPort};
};

} // namespace

// QTest runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row with a new Bench.
class TestSerialRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void relaysWholeDatagram_data();
    void relaysWholeDatagram();
    void emptyDatagramWritesNothing();
    void closedPortWritesNothing();
    void openNormalisesBoxes_data();
    void openNormalisesBoxes();
    void onWhileOpenReopens();
    void waitingEventsRunWithPortClosed();
    void off_data();
    void off();
    void faultIsDescribed_data();
    void faultIsDescribed();
    void deviceGone_data();
    void deviceGone();
    void slowLineKeepsWholeDatagrams();
};

void TestSerialRelay::relaysWholeDatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // 18 × 8 gives 144 pixels, and the 12 bytes of header bring the datagram to 156.
    QTest::newRow("frame of 156 bytes") << frameDatagram(18, 8, char(0x7f));
    QTest::newRow("frame of 96x32") << numberedFrame(7);
    // Bytes a terminal would translate or act on: newline, return, XON/XOFF, interrupt, erase.
    static constexpr char kNoFrame[] = "\n\r\x11\x13\x03\x7f\0\xff-not a frame";
    // The length is passed because the text has a zero byte in the middle, where a plain C string
    // would end. Subtracting 1 leaves out only the terminating zero.
    QTest::newRow("no frame") << QByteArray(kNoFrame, sizeof kNoFrame - 1);
    QTest::newRow("heartbeat") << bytesOf(kHeartbeatDatagram).toByteArray();
}

void TestSerialRelay::relaysWholeDatagram()
{
    QFETCH(QByteArray, datagram);
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.open());

    bench.relay.RelayDatagram(datagram);
    // Read before the event loop ever runs again: the bytes must already be on the line.
    QCOMPARE(bench.line->read(datagram.size()), datagram);
    // The read above asks for exactly the datagram's size, so this second read is what would
    // reveal bytes added after it.
    QCOMPARE(bench.line->readAvailable(), QByteArray());
    QCOMPARE(bench.device.backlogBytes(), qint64(0));
}

void TestSerialRelay::emptyDatagramWritesNothing()
{
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.open());
    bench.relay.RelayDatagram(QByteArrayView());
    // The marker goes down the same line, so anything written for the empty datagram would come
    // out ahead of it and spoil the six bytes read.
    bench.relay.RelayDatagram("marker");
    QCOMPARE(bench.line->read(6), QByteArray("marker"));
    QCOMPARE(bench.line->readAvailable(), QByteArray());
}

void TestSerialRelay::closedPortWritesNothing()
{
    Bench bench;
    QVERIFY(bench.isValid());
    bench.relay.RelayDatagram("never opened");
    QVERIFY(bench.open());
    bench.relay.CloseSerialPort();
    bench.relay.RelayDatagram("closed again");
    QVERIFY(bench.open());
    // Only the marker may arrive. This shows that the two earlier datagrams were discarded while
    // the port was closed, and not kept until it opened.
    bench.relay.RelayDatagram("marker");
    QCOMPARE(bench.line->read(6), QByteArray("marker"));
    QCOMPARE(bench.line->readAvailable(), QByteArray());
}

void TestSerialRelay::openNormalisesBoxes_data()
{
    // Every row starts from port 3 at 57600 in force; the histories list each text the boxes
    // were given, in order.
    QTest::addColumn<QString>("com");
    QTest::addColumn<QString>("baud");
    // A box usually gets two texts: first the number read from what was typed, then the value the
    // device holds after accepting or refusing it.
    QTest::addColumn<QStringList>("comHistory");
    QTest::addColumn<QStringList>("baudHistory");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("label");
    const QString usual = QStringLiteral("57600,n,8,1");
    QTest::newRow("plain") << "3"
                           << "57600" << QStringList{"3", "3"} << QStringList{"57600", "57600"}
                           << usual << "ON";
    QTest::newRow("blanks") << " 3 "
                            << " 57600" << QStringList{"3", "3"} << QStringList{"57600", "57600"}
                            << usual << "ON";
    // No digits lead the text, so it reads as 0. The device refuses that and stays at port 3,
    // which is written back and opened.
    QTest::newRow("COM3, refused 0")
        << "COM3"
        << "57600" << QStringList{"0", "3"} << QStringList{"57600", "57600"} << usual << "ON";
    QTest::newRow("70000, beyond 16 bits")
        << "70000"
        << "57600" << QStringList{"70000", "3"} << QStringList{"57600", "57600"} << usual << "ON";
    // The number overflows, so there is no first text to show; the box gets only the port still in
    // force.
    QTest::newRow("too large to read")
        << "1e999"
        << "57600" << QStringList{"3"} << QStringList{"57600", "57600"} << usual << "ON";
    // 2.5 lies midway between 2 and 3 and goes to the even one. Bench links com2 as well, so the
    // port that results can open.
    QTest::newRow("half to even") << "2.5"
                                  << "57600" << QStringList{"2.5", "2"}
                                  << QStringList{"57600", "57600"} << usual << "ON";
    // The digits before the "x" count, and 4 is accepted as a port number. Opening is what fails,
    // because com4 is a plain file, so the box keeps 4 while the label says "off".
    QTest::newRow("4x, not a line")
        << "4x"
        << "57600" << QStringList{"4", "4"} << QStringList{"57600", "57600"} << usual << "off";
    QTest::newRow("57600 baud") << "3"
                                << "57600 baud" << QStringList{"3", "3"}
                                << QStringList{"57600", "57600"} << usual << "ON";
    QTest::newRow("2.5E3") << "3"
                           << "2.5E3" << QStringList{"3", "3"} << QStringList{"2500", "2500"}
                           << "2500,n,8,1"
                           << "ON";
    QTest::newRow("empty speed") << "3"
                                 << "" << QStringList{"3", "3"} << QStringList{"0", "57600"}
                                 << usual << "ON";
    // Unlike a port number, a speed is not rounded: 9600.5 is refused and 57600 stays in force.
    QTest::newRow("fraction of a speed")
        << "3"
        << "9600.5" << QStringList{"3", "3"} << QStringList{"9600.5", "57600"} << usual << "ON";
    QTest::newRow("speed too fast")
        << "3"
        << "5000000" << QStringList{"3", "3"} << QStringList{"5000000", "57600"} << usual << "ON";
    QTest::newRow("new speed") << "3"
                               << "115200" << QStringList{"3", "3"}
                               << QStringList{"115200", "115200"} << "115200,n,8,1"
                               << "ON";
}

void TestSerialRelay::openNormalisesBoxes()
{
    QFETCH(QString, com);
    QFETCH(QString, baud);
    QFETCH(QStringList, comHistory);
    QFETCH(QStringList, baudHistory);
    QFETCH(QString, settings);
    QFETCH(QString, label);
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.open());

    bench.txtCOM.current = com;
    bench.txtBaud.current = baud;
    bench.relay.OpenSerialPort();
    QCOMPARE(bench.txtCOM.history, comHistory);
    QCOMPARE(bench.txtBaud.history, baudHistory);
    QCOMPARE(bench.device.Settings(), settings);
    // The speed in force, 10 bits a byte at 8n1, is what sizes the line's backlog.
    QCOMPARE(bench.device.lineBytesPerSecond(), qint64(settings.section(u',', 0, 0).toInt() / 10));
    // The last text given to the box has to be the port the device really holds, whatever was
    // typed.
    QCOMPARE(bench.device.CommPort(), qint16(comHistory.last().toInt()));
    // Closed first, then the fresh state.
    QCOMPARE(bench.lblPort.history, (QStringList{"off", label}));
    QCOMPARE(bench.device.PortOpen(), label == u"ON");
}

void TestSerialRelay::onWhileOpenReopens()
{
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.open());
    const termios first = bench.line->lineSettings();
    // The speed is read from the terminal itself, so the test does not rest on what the device
    // says about its own settings.
    QCOMPARE(cfgetospeed(&first), speed_t(B57600));
    bench.relay.RelayDatagram("before");

    bench.txtBaud.current = QStringLiteral("115200");
    bench.relay.OpenSerialPort();
    QCOMPARE(bench.lblPort.history, (QStringList{"off", "ON"}));
    const termios reopened = bench.line->lineSettings();
    QCOMPARE(cfgetospeed(&reopened), speed_t(B115200));
    bench.relay.RelayDatagram("after");
    // Six bytes from before the reopening and five from after it: closing the port must not throw
    // away what was already written to the line.
    QCOMPARE(bench.line->read(11), QByteArray("beforeafter"));
}

void TestSerialRelay::waitingEventsRunWithPortClosed()
{
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.open());
    // A datagram and a tick already waiting when "On" is pressed: they run inside "On", while
    // the port is closed, so the datagram is not relayed and the tick shows "off".
    QMetaObject::invokeMethod(
        &bench.device,
        [&bench] {
            bench.relay.RelayDatagram("waiting");
            bench.relay.RefreshPortLabel();
        },
        Qt::QueuedConnection);
    // The queued call runs only when events are processed, and the test itself never does that. It
    // therefore has to run inside OpenSerialPort, between closing and opening.
    bench.relay.OpenSerialPort();
    // The first "off" comes from closing, the second from the queued RefreshPortLabel, and "ON"
    // from the port opening again.
    QCOMPARE(bench.lblPort.history, (QStringList{"off", "off", "ON"}));
    bench.relay.RelayDatagram("after");
    QCOMPARE(bench.line->read(5), QByteArray("after"));
    QCOMPARE(bench.line->readAvailable(), QByteArray());
}

void TestSerialRelay::off_data()
{
    QTest::addColumn<bool>("openFirst");
    QTest::newRow("while closed") << false;
    QTest::newRow("while open") << true;
}

void TestSerialRelay::off()
{
    QFETCH(bool, openFirst);
    Bench bench;
    QVERIFY(bench.isValid());
    // With the port closed, the label is set to "ON" by hand, so the "off" expected below can only
    // come from CloseSerialPort.
    if (openFirst)
        QVERIFY(bench.open());
    else
        bench.lblPort.current = QStringLiteral("ON");

    bench.relay.CloseSerialPort();
    QCOMPARE(bench.lblPort.history, QStringList{"off"});
    QVERIFY(!bench.device.PortOpen());
    QCOMPARE(bench.txtCOM.history, QStringList());
    QCOMPARE(bench.txtBaud.history, QStringList());
    // Closing leaves the port number alone: 3 after open(), or the device's initial 1 when nothing
    // was opened.
    QCOMPARE(bench.device.CommPort(), qint16(openFirst ? 3 : 1));
    bench.relay.RelayDatagram("closed");
    QCOMPARE(bench.line->readAvailable(), QByteArray());
}

// What the chosen com entry leads to: the plain com4 made by Bench, a com5 link to a missing path,
// or com3 while a second device has it open.
enum class Entry { PlainFile, DanglingLink, HeldByAnother };

void TestSerialRelay::faultIsDescribed_data()
{
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a serial device") << Entry::PlainFile << "not a serial device";
    QTest::newRow("unplugged adapter") << Entry::DanglingLink << "no such device";
    QTest::newRow("busy") << Entry::HeldByAnother << "busy: another program holds it";
}

// The indicator says only "ON" or "off"; why a port stays off rests on it, and goes once the
// port opens or is switched off.
void TestSerialRelay::faultIsDescribed()
{
    QFETCH(Entry, entry);
    QFETCH(QString, reason);
    Bench bench;
    QVERIFY(bench.isValid());
    // A second device on the same folder, so its port 3 is the very terminal the relay will try to
    // open.
    SerialDevice holder;
    holder.setApplicationFolder(bench.folder.path());
    QString port = QStringLiteral("4");
    if (entry == Entry::DanglingLink) {
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/ttyUSB0"), bench.folder.filePath("com5")));
        port = QStringLiteral("5");
    } else if (entry == Entry::HeldByAnother) {
        QVERIFY(holder.setCommPort(3) && holder.setPortOpen(true));
        port = QStringLiteral("3");
    }
    bench.txtCOM.current = port;
    bench.relay.OpenSerialPort();
    QCOMPARE(bench.lblPort.current, QStringLiteral("off"));
    // For port 4 this reads "Serial port 4 (<folder>/com4): not a serial device". The three values
    // are filled in by one arg call, so a percent sign in the path is not taken for a placeholder.
    QCOMPARE(bench.lblPort.about,
        QStringLiteral("Serial port %1 (%2): %3")
            .arg(port, bench.folder.filePath(u"com" + port), reason));

    // bench.open() uses port 3, which in the busy row is still held here and has to be released
    // first.
    holder.setPortOpen(false);
    QVERIFY(bench.open());
    QCOMPARE(bench.lblPort.about, QString());
    // Brings a fault back, so that CloseSerialPort has a description to clear.
    bench.txtCOM.current = QStringLiteral("4");
    bench.relay.OpenSerialPort();
    QVERIFY(!bench.lblPort.about.isEmpty());
    bench.relay.CloseSerialPort();
    QCOMPARE(bench.lblPort.about, QString());
}

// The rows cover the four combinations of two conditions: whether bytes are still queued when the
// terminal goes, and whether another datagram is relayed before the event loop has had a chance to
// report the loss.
void TestSerialRelay::deviceGone_data()
{
    QTest::addColumn<bool>("backlog");
    QTest::addColumn<bool>("relaying");
    QTest::newRow("idle line") << false << false;
    QTest::newRow("datagram right after") << false << true;
    QTest::newRow("backlog waiting") << true << false;
    QTest::newRow("backlog and a datagram") << true << true;
}

void TestSerialRelay::deviceGone()
{
    QFETCH(bool, backlog);
    QFETCH(bool, relaying);
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.open());
    // Sends until the line takes no more and something stays queued. The limit of 1000 ends the
    // loop if that never happens, and the comparison after it then fails. Without backlog the loop
    // does not run.
    for (int sequence = 0; backlog && bench.device.backlogBytes() == 0 && sequence < 1000;
         ++sequence)
        bench.relay.RelayDatagram(numberedFrame(sequence));
    QCOMPARE(bench.device.backlogBytes() > 0, backlog);
    QSignalSpy lost(&bench.device, &SerialDevice::lineLost);
    QVERIFY(lost.isValid());

    bench.line->closeMaster();
    if (relaying)
        bench.relay.RelayDatagram(frameDatagram(18, 8, 1));
    // Runs the event loop while it waits, since on an idle line there is no write that could
    // discover the loss.
    QTRY_VERIFY(!bench.device.PortOpen());
    // The indicator follows at once, not only at the next tick, and says why.
    QCOMPARE(bench.lblPort.history, QStringList{"off"});
    QVERIFY2(bench.lblPort.about.endsWith(QStringLiteral("the device went away")),
        qPrintable(bench.lblPort.about));
    bench.relay.RefreshPortLabel();
    QCOMPARE(bench.lblPort.current, QStringLiteral("off"));

    // Later datagrams and events find a closed port, which was closed once.
    bench.relay.RelayDatagram(frameDatagram(18, 8, 2));
    QCoreApplication::processEvents();
    QCOMPARE(lost.count(), 1);

    // The adapter is back.
    bench.line = std::make_unique<PseudoTerminal>();
    QVERIFY(bench.line->isValid());
    // Points com3 at the new terminal; the relay opens the port by that name and so reaches the
    // replacement.
    QVERIFY(bench.line->linkAs(bench.folder.path(), 3));
    bench.relay.OpenSerialPort();
    QCOMPARE(bench.lblPort.current, QStringLiteral("ON"));
    QCOMPARE(bench.lblPort.about, QString());
    bench.relay.RelayDatagram("again");
    QCOMPARE(bench.line->read(5), QByteArray("again"));
}

void TestSerialRelay::slowLineKeepsWholeDatagrams()
{
    Bench bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.open());
    // 96 × 32 pixels and a 12-byte header make 3084 bytes. The bound below allows a fixed number
    // of datagrams plus what the line carries in kBacklogTime, at 5760 bytes a second for 57600
    // baud.
    const qsizetype size = numberedFrame(0).size();
    // The datagram being written, and the newest waiting behind it.
    const qint64 bound = (LineWriter::kBacklogDatagrams + 1) * size
        + bench.device.lineBytesPerSecond() * LineWriter::kBacklogTime.count() / 1000;

    // Nobody reads the line: far more than it and the backlog can hold.
    constexpr int kSent = 400;
    for (int sequence = 0; sequence < kSent; ++sequence) {
        bench.relay.RelayDatagram(numberedFrame(sequence));
        QVERIFY2(bench.device.backlogBytes() <= bound,
            qPrintable(QString::number(bench.device.backlogBytes())));
        // Gives the device a chance to write between datagrams; the bound has to hold throughout,
        // not only at the end.
        QCoreApplication::processEvents();
    }
    QVERIFY(bench.device.droppedDatagrams() > 0);

    // The reader wakes up: the line drains, carrying datagrams whole and in order.
    QByteArray received;
    // A line that stops draining ends the loop after 30 seconds, and the checks below then report
    // the failure.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        const QByteArray chunk = bench.line->read(1 << 20, std::chrono::milliseconds(50));
        received += chunk;
        // An empty read alone does not mean the end, as the device may still have datagrams
        // queued; both must have run dry.
        if (chunk.isEmpty() && bench.device.backlogBytes() == 0)
            break;
    }
    QCOMPARE(bench.device.backlogBytes(), qint64(0));
    QCOMPARE(received.size() % size, qsizetype(0));
    int previous = -1;
    for (qsizetype at = 0; at < received.size(); at += size) {
        const QByteArray datagram = received.mid(at, size);
        // The casts keep bytes above 0x7f from being sign-extended where char is signed. Sequence
        // 399 is 0x18f, and its low byte 0x8f would otherwise turn the whole number negative.
        const int sequence = (uchar(datagram[kHeaderSize]) << 24)
            | (uchar(datagram[kHeaderSize + 1]) << 16) | (uchar(datagram[kHeaderSize + 2]) << 8)
            | uchar(datagram[kHeaderSize + 3]);
        // Gaps are allowed, since datagrams may be dropped, but repeats and changes of order are
        // not. Starting from -1 lets sequence 0 pass.
        QVERIFY(sequence > previous && sequence < kSent);
        // The number is repeated through the whole frame, so a datagram joined from parts of two
        // would differ here.
        QCOMPARE(datagram, numberedFrame(sequence));
        previous = sequence;
    }
    // The newest is never the one dropped: the stream's last datagram ends the line.
    QCOMPARE(previous, kSent - 1);
    // Nothing may vanish uncounted: if 380 datagrams arrive, exactly 20 must be reported as
    // dropped.
    QCOMPARE(received.size() / size + bench.device.droppedDatagrams(), qint64(kSent));
    QCOMPARE(bench.device.writtenDatagrams(), received.size() / size);
}

// The test class is declared in this source file and not in a header, so its moc output has to be
// included at the end.
QTEST_GUILESS_MAIN(TestSerialRelay)
#include "tst_serialrelay.moc"
