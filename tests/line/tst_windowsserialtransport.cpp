#include "line/serialdevice.h"
#include "line/serialtransport_win.h"

#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

// The serial device on Windows, under Wine: COM7 and COM8 are the two ends of one pseudo-terminal
// pair that scripts/test-windows.sh links into the Wine prefix, so what the device writes to
// COM7 is read back on COM8.
class TestWindowsSerialTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deviceName_data();
    void deviceName();
    void datagramsReachTheLineWholeAndInOrder();
    void missingPortSaysSo();
};

namespace {

constexpr qint16 kWritten = 7;
const QString kReadBack = QStringLiteral("COM8");

// Datagram k: its number, then a run of bytes of a size that changes from one to the next.
QByteArray datagram(int k)
{
    QByteArray bytes = QByteArray::number(k) + ':';
    bytes += QByteArray((k * 397) % 1500 + 1, char('a' + k % 26));
    return bytes;
}

} // namespace

void TestWindowsSerialTransport::deviceName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("COM1") << "COM1"
                          << "\\\\.\\COM1";
    QTest::newRow("COM10 and up only open by the device name") << "COM10"
                                                               << "\\\\.\\COM10";
    QTest::newRow("lower case") << "com255"
                                << "\\\\.\\com255";
    QTest::newRow("a path beside the program") << "C:/Vexilo/com3"
                                               << "C:\\Vexilo\\com3";
}

void TestWindowsSerialTransport::deviceName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(WindowsSerialTransport::deviceName(path), name);
}

// Datagrams handed over at a pace the line carries arrive whole, in order, none lost; the
// reader on Wine's port is served only by its blocking wait.
void TestWindowsSerialTransport::datagramsReachTheLineWholeAndInOrder()
{
    QSerialPort reader(kReadBack);
    QVERIFY2(reader.open(QIODevice::ReadWrite), qPrintable(reader.errorString()));

    QTemporaryDir noLinks;
    SerialDevice device;
    device.setApplicationFolder(noLinks.path());
    QVERIFY(device.setCommPort(kWritten));
    QVERIFY(device.setSettings(QStringLiteral("921600,n,8,1")));
    QVERIFY2(device.setPortOpen(true), qPrintable(device.errorString()));
    QVERIFY(device.PortOpen());

    QByteArray sent;
    QByteArray received;
    for (int k = 0; k < 60; ++k) {
        const QByteArray bytes = datagram(k);
        QVERIFY(device.setOutput(bytes));
        sent += bytes;
        // Well below the line's speed: the line keeps up, so nothing is to be dropped.
        QTest::qWait(20);
        received += reader.readAll();
    }
    QDeadlineTimer deadline(15000);
    while (received.size() < sent.size() && !deadline.hasExpired()) {
        reader.waitForReadyRead(100);
        received += reader.readAll();
    }
    QCOMPARE(device.droppedDatagrams(), 0);
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
    QVERIFY(device.setPortOpen(false));
    QVERIFY(!device.PortOpen());
}

void TestWindowsSerialTransport::missingPortSaysSo()
{
    QTemporaryDir noLinks;
    SerialDevice device;
    device.setApplicationFolder(noLinks.path());
    QVERIFY(device.setCommPort(199));
    QVERIFY(!device.setPortOpen(true));
    QVERIFY(!device.PortOpen());
    QCOMPARE(device.errorString(), QStringLiteral("no such device"));
}

QTEST_GUILESS_MAIN(TestWindowsSerialTransport)
#include "tst_windowsserialtransport.moc"
