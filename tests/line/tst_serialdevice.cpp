#include "line/serialdevice.h"
#include "tests/support/loopback.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testdatagrams.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr qsizetype kDatagramSize = 3084; // a 96 x 32 frame

// A pseudo-terminal linked as serial port number in a folder of its own, and a device set to
// reach it with the given settings, not yet open.
struct LinkedLine
{
    QTemporaryDir folder;
    PseudoTerminal line;
    SerialDevice device;

    bool setUp(qint16 number, const QString &settings)
    {
        if (!folder.isValid() || !line.isValid() || !line.linkAs(folder.path(), number))
            return false;
        device.setApplicationFolder(folder.path());
        return device.setCommPort(number) && device.setSettings(settings);
    }
};

// The device at the far end of the line, reading at a set rate in bytes per second (0: as fast
// as the line gives) on its own thread, as a real line drains while the program works. It may
// stall now and then: for stall after every period, it reads nothing, then catches up.
class FarEnd
{
public:
    FarEnd(PseudoTerminal &line, qint64 bytesPerSecond,
        std::chrono::milliseconds stall = std::chrono::milliseconds(0),
        std::chrono::milliseconds period = std::chrono::milliseconds(0))
        : line(line)
        , rate(bytesPerSecond)
        , stall(stall)
        , period(period)
        , reader([this] { run(); })
    { }
    ~FarEnd() { finish(); }

    // From now on the far end reads as fast as the line gives, without stalls.
    void speedUp()
    {
        rate = 0;
        stalling = false;
    }
    qint64 receivedBytes() const { return count; }
    // Stops reading; what arrived is then in received.
    void finish()
    {
        stopping = true;
        if (reader.joinable())
            reader.join();
    }

    QByteArray received;

private:
    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        while (!stopping) {
            const auto sinceStart = std::chrono::steady_clock::now() - start;
            if (stalling && period.count() > 0 && sinceStart % period < stall) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            qint64 allowed = 1 << 16;
            if (const qint64 bytesPerSecond = rate; bytesPerSecond > 0) {
                const std::chrono::duration<double> elapsed
                    = std::chrono::steady_clock::now() - start;
                allowed = qint64(elapsed.count() * double(bytesPerSecond)) - received.size();
            }
            if (allowed <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            received += line.read(qsizetype(allowed), std::chrono::milliseconds(10));
            count = received.size();
        }
    }

    PseudoTerminal &line;
    std::atomic<qint64> rate;
    const std::chrono::milliseconds stall;
    const std::chrono::milliseconds period;
    std::atomic<bool> stalling = true;
    std::atomic<bool> stopping = false;
    std::atomic<qint64> count = 0;
    std::thread reader;
};

// Splits what the line carried into datagrams: each must be whole and later than the one before.
// Returns how many there were, or -1 after a failed check.
qint64 wholeDatagramsInOrder(const QByteArray &received, int sent, qsizetype size = kDatagramSize)
{
    if (received.size() % size != 0) {
        qWarning("%lld bytes on the line: a datagram was cut", qlonglong(received.size()));
        return -1;
    }
    int previous = -1;
    for (qsizetype at = 0; at < received.size(); at += size) {
        const auto *bytes = reinterpret_cast<const uchar *>(received.constData() + at);
        const int sequence = (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
        if (sequence <= previous || sequence >= sent
            || QByteArrayView(received).sliced(at, size) != numberedDatagram(sequence, size)) {
            qWarning("datagram %lld on the line is not datagram %d whole and in order",
                qlonglong(at / size), sequence);
            return -1;
        }
        previous = sequence;
    }
    return received.size() / size;
}

// The most a device may keep waiting for the line: the datagram being written and the backlog of
// newer ones.
qint64 backlogBound(const SerialDevice &device, qint64 datagramSize)
{
    return (LineWriter::kBacklogDatagrams + 1) * datagramSize
        + device.lineBytesPerSecond() * LineWriter::kBacklogTime.count() / 1000;
}

// What a run may lose at the line.
enum class Losses { None, Some, Any };

} // namespace

class TestSerialDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialState();
    void commPort_data();
    void commPort();
    void settings_data();
    void settings();
    void devicePath_data();
    void devicePath();
    void openSetsLine_data();
    void openSetsLine();
    void openFails_data();
    void openFails();
    void closedPortTakesNothing();
    void namedDeviceStandsForEveryNumber();
    void lineOfItsOwnPace_data();
    void lineOfItsOwnPace();
    void roomIsUsedBeforeItsNotification();
};

void TestSerialDevice::initialState()
{
    const SerialDevice device;
    QCOMPARE(device.PortOpen(), false);
    QCOMPARE(device.CommPort(), qint16(1));
    QCOMPARE(device.Settings(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(device.droppedDatagrams(), qint64(0));
}

void TestSerialDevice::commPort_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("first") << 1 << true;
    QTest::newRow("last") << 255 << true;
    QTest::newRow("zero") << 0 << false;
    QTest::newRow("beyond last") << 256 << false;
    QTest::newRow("negative") << -3 << false;
    QTest::newRow("largest 16-bit") << 32767 << false;
}

void TestSerialDevice::commPort()
{
    QFETCH(int, number);
    QFETCH(bool, accepted);
    SerialDevice device;
    QVERIFY(device.setCommPort(7));
    QCOMPARE(device.setCommPort(qint16(number)), accepted);
    QCOMPARE(device.CommPort(), qint16(accepted ? number : 7));
}

void TestSerialDevice::settings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("inForce");
    const QString previous = QStringLiteral("19200,e,7,2");
    QTest::newRow("usual") << "57600,n,8,1"
                           << "57600,n,8,1";
    QTest::newRow("uncommon speed") << "2500,n,8,1"
                                    << "2500,n,8,1";
    QTest::newRow("slowest") << "50,o,8,1"
                             << "50,o,8,1";
    QTest::newRow("fastest") << "4000000,m,7,2"
                             << "4000000,m,7,2";
    QTest::newRow("space parity") << "300,s,8,1"
                                  << "300,s,8,1";
    QTest::newRow("upper-case parity") << "9600,N,8,1"
                                       << "9600,n,8,1";
    QTest::newRow("leading zero") << "09600,n,8,1"
                                  << "9600,n,8,1";
    QTest::newRow("too slow") << "49,n,8,1" << previous;
    QTest::newRow("too fast") << "4000001,n,8,1" << previous;
    QTest::newRow("zero") << "0,n,8,1" << previous;
    QTest::newRow("fraction") << "3.7,n,8,1" << previous;
    QTest::newRow("exponent") << "1e+300,n,8,1" << previous;
    QTest::newRow("negative") << "-9600,n,8,1" << previous;
    QTest::newRow("blank in speed") << " 9600,n,8,1" << previous;
    QTest::newRow("unknown parity") << "9600,x,8,1" << previous;
    QTest::newRow("six data bits") << "9600,n,6,1" << previous;
    QTest::newRow("one and a half stop bits") << "9600,n,8,1.5" << previous;
    QTest::newRow("three items") << "9600,n,8" << previous;
    QTest::newRow("five items") << "9600,n,8,1,1" << previous;
    QTest::newRow("speed only") << "9600" << previous;
    QTest::newRow("empty") << "" << previous;
}

void TestSerialDevice::settings()
{
    QFETCH(QString, text);
    QFETCH(QString, inForce);
    SerialDevice device;
    QVERIFY(device.setSettings(QStringLiteral("19200,e,7,2")));
    QCOMPARE(device.setSettings(text), inForce != QStringLiteral("19200,e,7,2"));
    QCOMPARE(device.Settings(), inForce);
}

void TestSerialDevice::devicePath_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<QString>("fallback");
    QTest::newRow("link to a device") << 3 << "/dev/null" << true << "";
    QTest::newRow("dangling link") << 3 << "/nonexistent/ttyUSB0" << true << "";
    QTest::newRow("no entry, port 3") << 3 << "" << false << "/dev/ttyS2";
    QTest::newRow("no entry, port 1") << 1 << "" << false << "/dev/ttyS0";
    QTest::newRow("no entry, port 255") << 255 << "" << false << "/dev/ttyS254";
}

void TestSerialDevice::devicePath()
{
    QFETCH(int, port);
    QFETCH(QString, linkTarget);
    QFETCH(bool, inFolder);
    QFETCH(QString, fallback);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString entry = folder.filePath(QStringLiteral("com%1").arg(port));
    if (!linkTarget.isEmpty())
        QVERIFY(QFile::link(linkTarget, entry));
    // A neighbour's entry must not be taken for this port.
    QVERIFY(QFile::link(
        QStringLiteral("/dev/null"), folder.filePath(QStringLiteral("com%1").arg(port + 10))));

    SerialDevice device;
    device.setApplicationFolder(folder.path());
    QCOMPARE(device.devicePath(qint16(port)), inFolder ? entry : fallback);
}

void TestSerialDevice::openSetsLine_data()
{
    // A pseudo-terminal forces 8 data bits and clears the parity enable, so the rows check what
    // it keeps: speed, odd and stick parity, stop bits.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<tcflag_t>("parity");
    QTest::addColumn<bool>("twoStopBits");
    QTest::newRow("57600,n,8,1") << "57600,n,8,1" << speed_t(B57600) << tcflag_t(0) << false;
    QTest::newRow("9600,e,7,2") << "9600,e,7,2" << speed_t(B9600) << tcflag_t(0) << true;
    QTest::newRow("115200,o,8,1") << "115200,o,8,1" << speed_t(B115200) << tcflag_t(PARODD)
                                  << false;
    QTest::newRow("19200,m,8,2") << "19200,m,8,2" << speed_t(B19200) << tcflag_t(PARODD | CMSPAR)
                                 << true;
    QTest::newRow("300,s,7,1") << "300,s,7,1" << speed_t(B300) << tcflag_t(CMSPAR) << false;
}

void TestSerialDevice::openSetsLine()
{
    QFETCH(QString, settings);
    QFETCH(speed_t, speed);
    QFETCH(tcflag_t, parity);
    QFETCH(bool, twoStopBits);
    LinkedLine linked;
    QVERIFY(linked.setUp(5, settings));
    PseudoTerminal &line = linked.line;
    SerialDevice &device = linked.device;
    QVERIFY(device.setPortOpen(true));
    QVERIFY(device.PortOpen());

    const termios set = line.lineSettings();
    QCOMPARE(cfgetospeed(&set), speed);
    QCOMPARE(set.c_cflag & (PARODD | CMSPAR), parity);
    QCOMPARE((set.c_cflag & CSTOPB) != 0, twoStopBits);
    QCOMPARE(set.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(set.c_iflag & (IXON | IXOFF), tcflag_t(0));
    // Raw output: the line carries bytes as given, no newline translation.
    QCOMPARE(set.c_oflag & OPOST, tcflag_t(0));

    QVERIFY(device.setPortOpen(false));
    QVERIFY(!device.PortOpen());
}

enum class Com4 { DanglingLink, PlainFile, HeldByAnother };

void TestSerialDevice::openFails_data()
{
    QTest::addColumn<Com4>("entry");
    QTest::newRow("dangling link") << Com4::DanglingLink;
    QTest::newRow("not a serial device") << Com4::PlainFile;
    QTest::newRow("busy") << Com4::HeldByAnother;
}

void TestSerialDevice::openFails()
{
    QFETCH(Com4, entry);
    QTemporaryDir folder;
    PseudoTerminal line;
    QVERIFY(line.isValid());
    const QString com4 = folder.filePath(QStringLiteral("com4"));
    SerialDevice holder;
    holder.setApplicationFolder(folder.path());
    switch (entry) {
    case Com4::DanglingLink:
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/ttyUSB0"), com4));
        break;
    case Com4::PlainFile: {
        QFile file(com4);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a line");
        break;
    }
    case Com4::HeldByAnother:
        QVERIFY(line.linkAs(folder.path(), 4));
        QVERIFY(holder.setCommPort(4));
        QVERIFY(holder.setPortOpen(true));
        break;
    }

    SerialDevice device;
    device.setApplicationFolder(folder.path());
    QVERIFY(device.setCommPort(4));
    QCOMPARE(device.setPortOpen(true), false);
    QCOMPARE(device.PortOpen(), false);
    QCOMPARE(device.setOutput("lost"), false);
    // The one who holds the line keeps it.
    QCOMPARE(holder.PortOpen(), entry == Com4::HeldByAnother);
}

void TestSerialDevice::closedPortTakesNothing()
{
    QTemporaryDir folder;
    PseudoTerminal line;
    QVERIFY(line.isValid());
    QVERIFY(line.linkAs(folder.path(), 1));
    SerialDevice device;
    device.setApplicationFolder(folder.path());
    QCOMPARE(device.setOutput("before"), false);
    QVERIFY(device.setPortOpen(true));
    QVERIFY(device.setPortOpen(false));
    QCOMPARE(device.setOutput("after"), false);
    QVERIFY(device.setPortOpen(true));
    QVERIFY(device.setOutput("open"));
    QCOMPARE(line.read(4), QByteArray("open"));
    QCOMPARE(line.readAvailable(), QByteArray());
    QCOMPARE(device.droppedDatagrams(), qint64(0));
}

// A device given by its path is opened whatever the port number, the folder's entries ignored;
// an empty path goes back to them.
void TestSerialDevice::namedDeviceStandsForEveryNumber()
{
    QTemporaryDir folder;
    PseudoTerminal named, numbered;
    QVERIFY(named.isValid() && numbered.isValid());
    QVERIFY(numbered.linkAs(folder.path(), 1));
    SerialDevice device;
    device.setApplicationFolder(folder.path());
    device.setDevicePath(named.slavePath());
    QCOMPARE(device.devicePath(1), named.slavePath());
    QVERIFY(device.setPortOpen(true));
    QVERIFY(device.setOutput("named"));
    QCOMPARE(named.read(5), QByteArray("named"));
    QCOMPARE(numbered.readAvailable(), QByteArray());

    QVERIFY(device.setPortOpen(false));
    device.setDevicePath(QString());
    QCOMPARE(device.devicePath(1), folder.filePath(QStringLiteral("com1")));
    QVERIFY(device.setPortOpen(true));
    QVERIFY(device.setOutput("numbered"));
    QCOMPARE(numbered.read(8), QByteArray("numbered"));
}

void TestSerialDevice::lineOfItsOwnPace_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("drainRate");
    QTest::addColumn<int>("stallMillis");
    QTest::addColumn<int>("framesPerSecond");
    QTest::addColumn<int>("datagramSize");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<Losses>("losses");
    QTest::newRow("57,600-baud line, 25 frames/s")
        << "57600,n,8,1" << 5760 << 0 << 25 << 3084 << 20 << Losses::Some;
    QTest::newRow("fast line, 3,000 frames/s")
        << "57600,n,8,1" << 0 << 0 << 3000 << 3084 << 3 << Losses::Any;
    // Far more than the line takes at once: the port stays open, whatever the line drops.
    QTest::newRow("fast line, 1,000 frames/s of 51,212 bytes")
        << "4000000,n,8,1" << 0 << 0 << 1000 << 51212 << 1 << Losses::Any;
    // 308 kB/s on a line of 400 kB/s: what the far end leaves during a stall waits in the
    // pseudo-terminal, not in the program, and nothing is lost.
    QTest::newRow("stream within the line's pace, far end stalls 20 ms twice a second")
        << "4000000,n,8,1" << 1500000 << 20 << 100 << 3084 << 3 << Losses::None;
}

// A line slower or faster than the stream: the far end sees only whole datagrams, in order, the
// port stays open, and every datagram is either on the line or counted as dropped.
void TestSerialDevice::lineOfItsOwnPace()
{
    QFETCH(QString, settings);
    QFETCH(int, drainRate);
    QFETCH(int, stallMillis);
    QFETCH(int, framesPerSecond);
    QFETCH(int, datagramSize);
    QFETCH(int, seconds);
    QFETCH(Losses, losses);
    LinkedLine linked;
    QVERIFY(linked.setUp(6, settings));
    PseudoTerminal &line = linked.line;
    SerialDevice &device = linked.device;
    QVERIFY(device.setPortOpen(true));
    QSignalSpy lost(&device, &SerialDevice::lineLost);
    QVERIFY(lost.isValid());

    // The stream arrives on a loopback socket, as from a server: its arrivals and the device's
    // own notifications take turns in the event loop as they do in the program.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(Loopback::programAddress(), 0));
    const auto server = Loopback::serverSocket();
    QVERIFY(server);
    int sent = 0;
    int handed = 0;
    qint64 mostWaiting = 0;
    QObject::connect(&receiver, &QUdpSocket::readyRead, &receiver, [&] {
        while (receiver.hasPendingDatagrams()) {
            device.setOutput(receiver.receiveDatagram().data());
            ++handed;
            mostWaiting = std::max(mostWaiting, device.backlogBytes());
        }
    });

    FarEnd farEnd(line, drainRate, std::chrono::milliseconds(stallMillis),
        std::chrono::milliseconds(stallMillis > 0 ? 500 : 0));
    QElapsedTimer clock;
    clock.start();
    const qint64 total = qint64(framesPerSecond) * seconds;
    QTimer sender;
    sender.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sender, &QTimer::timeout, &sender, [&] {
        // Catch-up bursts: a timer cannot tick 3,000 times a second.
        const qint64 due = std::min(total, clock.elapsed() * framesPerSecond / 1000);
        for (; sent < due; ++sent)
            server->writeDatagram(numberedDatagram(sent, datagramSize), Loopback::programAddress(),
                receiver.localPort());
    });
    sender.start(std::chrono::milliseconds(1000 / std::min(framesPerSecond, 1000)));
    QTRY_VERIFY_WITH_TIMEOUT(sent == total || !device.PortOpen(), (seconds + 10) * 1000);
    sender.stop();
    // The last datagrams on their way still reach the device.
    QTest::qWait(200);
    QVERIFY(device.PortOpen());
    QCOMPARE(lost.count(), 0);
    // A line slower than the stream cannot carry it all; one that keeps up on average loses
    // nothing to a stall.
    if (losses == Losses::Some)
        QVERIFY(device.droppedDatagrams() > 0);
    if (losses == Losses::None)
        QCOMPARE(device.droppedDatagrams(), qint64(0));
    QVERIFY2(mostWaiting <= backlogBound(device, datagramSize),
        qPrintable(QString::number(mostWaiting)));

    // The far end catches up; what waits goes out whole.
    farEnd.speedUp();
    QTRY_VERIFY_WITH_TIMEOUT(device.backlogBytes() == 0, 10000);
    QDeadlineTimer settle(std::chrono::seconds(10));
    qint64 seen = -1;
    while (seen != farEnd.receivedBytes() && !settle.hasExpired()) {
        seen = farEnd.receivedBytes();
        QTest::qWait(100);
    }
    farEnd.finish();
    QVERIFY(device.PortOpen());
    const qint64 whole = wholeDatagramsInOrder(farEnd.received, sent, datagramSize);
    QVERIFY(whole > 0);
    QCOMPARE(whole + device.droppedDatagrams(), qint64(handed));
}

// Datagrams handed over with the event loop never running between them: the time the line had
// since the last one lets the waiting datagram go before the new one is judged, so none is
// dropped while the line keeps up, though the writer's own alarm never rang.
void TestSerialDevice::roomIsUsedBeforeItsNotification()
{
    LinkedLine linked;
    // 3,084 bytes take 7.7 ms on this line; one is handed over every 20 ms.
    QVERIFY(linked.setUp(8, QStringLiteral("4000000,n,8,1")));
    PseudoTerminal &line = linked.line;
    SerialDevice &device = linked.device;
    QVERIFY(device.setPortOpen(true));

    int sent = 0;
    while (device.backlogBytes() == 0 && sent < 100)
        QVERIFY(device.setOutput(numberedDatagram(sent++, kDatagramSize)));
    QVERIFY(device.backlogBytes() > 0);
    QByteArray received;
    // Far more than the backlog holds, each after the far end has read what the line carried.
    for (int round = 0; round < 40; ++round) {
        received += line.read(1 << 20, std::chrono::milliseconds(20));
        QVERIFY(device.setOutput(numberedDatagram(sent++, kDatagramSize)));
    }
    QCOMPARE(device.droppedDatagrams(), qint64(0));

    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (received.size() < sent * kDatagramSize && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        received += line.read(1 << 20, std::chrono::milliseconds(20));
    }
    QCOMPARE(wholeDatagramsInOrder(received, sent), qint64(sent));
}

QTEST_GUILESS_MAIN(TestSerialDevice)
#include "tst_serialdevice.moc"
