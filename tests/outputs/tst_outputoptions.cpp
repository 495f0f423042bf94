/*
 * Checks that one --output text, a device or network URL followed by comma-separated options,
 * becomes the right OutputSettings or is refused with an exact message. Except for
 * twoOutputsOnOneDevice, the tests take their rows from the slot of the same name ending in _data.
 * The calls under test return an empty string for success and the refusal otherwise. parseOutput
 * writes into settings the caller supplies, so values set earlier act as defaults; check then
 * judges the filled settings, and checkDevices compares several outputs with each other.
 */
#include "outputs/outputoptions.h"

#include <QTest>

// Lets the data tables below carry a LedRegion as a column, since Qt Test stores and fetches cells
// by meta type.
Q_DECLARE_METATYPE(LedRegion)

class TestOutputOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test links a test to its rows by name alone, so both halves of a pair have to be renamed
    // together.
    void refused_data();
    void refused();
    void outputs_data();
    void outputs();
    void twoOutputsOnOneDevice();
    void networkUrl_data();
    void networkUrl();
    void networkRefused_data();
    void networkRefused();
};

void TestOutputOptions::refused_data()
{
    // An output as --output takes it; every row is refused with one line naming the option and what
    // it allows.
    QTest::addColumn<QString>("described");
    // The whole text is compared, so a change to the allowed values, their order or the
    // punctuation has to be made here too.
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown format") << "/dev/a,format=ws2812"
                                    << "bad format 'ws2812' in --output '/dev/a,format=ws2812': "
                                       "want raw, adalight, tpm2 or glediator";
    QTest::newRow("unknown order")
        << "/dev/a,format=tpm2,order=rgbw"
        << "bad order 'rgbw' in --output '/dev/a,format=tpm2,order=rgbw': want rgb, rbg, grb, gbr, "
           "brg or bgr";
    // Each letter of rrg is a colour, so checking letters singly would let it through. Every
    // colour has to appear once, which leaves the six orders in the message.
    QTest::newRow("order naming a colour twice")
        << "/dev/a,order=rrg"
        << "bad order 'rrg' in --output '/dev/a,order=rrg': want rgb, rbg, grb, gbr, brg or bgr";
    // The commas inside a region do not separate options: the refusal quotes all four numbers as
    // one value. X and Y may be 0 but W and H may not, so the third number fails.
    QTest::newRow("region of zero width")
        << "/dev/a,region=0,0,0,24"
        << "bad region '0,0,0,24' in --output '/dev/a,region=0,0,0,24': want X,Y,W,H with X and Y "
           "0 to 32767, W and H 1 to 32767";
    QTest::newRow("region of three numbers")
        << "/dev/a,region=0,0,24"
        << "bad region '0,0,24' in --output '/dev/a,region=0,0,24': want X,Y,W,H with X and Y 0 to "
           "32767, W and H 1 to 32767";
    QTest::newRow("rotation of 45")
        << "/dev/a,rotate=45"
        << "bad rotate '45' in --output '/dev/a,rotate=45': want 0, 90, 180 or 270";
    // A full turn equals 0, yet it is refused: the value has to be one of the four listed and is
    // not reduced modulo 360.
    QTest::newRow("rotation of 360")
        << "/dev/a,rotate=360"
        << "bad rotate '360' in --output '/dev/a,rotate=360': want 0, 90, 180 or 270";
    QTest::newRow("flip z") << "/dev/a,flip=z"
                            << "bad flip 'z' in --output '/dev/a,flip=z': want none, x or y";
    // This row and the next lie one step outside either end of 1 to 100.
    QTest::newRow("brightness 0")
        << "/dev/a,brightness=0"
        << "bad brightness '0' in --output '/dev/a,brightness=0': want percent, 1 to 100";
    QTest::newRow("brightness 101")
        << "/dev/a,brightness=101"
        << "bad brightness '101' in --output '/dev/a,brightness=101': want percent, 1 to 100";
    QTest::newRow("idle off")
        << "/dev/a,idle=off"
        << "bad idle 'off' in --output '/dev/a,idle=off': want hold, blank or fade";
    QTest::newRow("idle-after too short")
        << "/dev/a,idle-after=0.05"
        << "bad idle-after '0.05' in --output '/dev/a,idle-after=0.05': want seconds, 0.1 to 3600";
    // The range has a gap: 0 turns repeating off, while a value between 0 and 0.1 is not allowed.
    QTest::newRow("repeat too long") << "/dev/a,repeat=3601"
                                     << "bad repeat '3601' in --output '/dev/a,repeat=3601': want "
                                        "seconds, 0 (off) or 0.1 to 3600";
    QTest::newRow("open-delay too long")
        << "/dev/a,open-delay=10001"
        << "bad open-delay '10001' in --output '/dev/a,open-delay=10001': want milliseconds, 0 to "
           "10000";
    QTest::newRow("dtr yes") << "/dev/a,dtr=yes"
                             << "bad dtr 'yes' in --output '/dev/a,dtr=yes': want on or off";
    QTest::newRow("speed too high")
        << "/dev/a,speed=5000000"
        << "bad speed '5000000' in --output '/dev/a,speed=5000000': want 50 to 4000000";
    QTest::newRow("framing 9n1") << "/dev/a,framing=9n1"
                                 << "bad framing '9n1' in --output '/dev/a,framing=9n1': want data "
                                    "bits 7 or 8, parity n e o m s, stop bits 1 or 2, as in 8n1";
    QTest::newRow("unknown name")
        << "/dev/a,colour=red"
        << "unknown name 'colour' in --output '/dev/a,colour=red': want speed, framing, format, "
           "order, region, rotate, flip, serpentine, brightness, idle, idle-after, repeat, "
           "open-delay, dtr, rts";
    // A name that needs a value gets its own message when the equals sign is absent. serpentine
    // may stand bare, as a row of outputs_data shows.
    QTest::newRow("name without its value")
        << "/dev/a,format"
        << "format in --output '/dev/a,format' needs a value: want format=VALUE";
    QTest::newRow("no device") << ",format=tpm2"
                               << "bad --output ',format=tpm2': want DEVICE[,name=value...]";
    QTest::newRow("device neither path nor port")
        << "ttyUSB0,format=tpm2"
        << "bad device 'ttyUSB0' in --output 'ttyUSB0,format=tpm2': want a device path or a port "
           "number 1 to 255 (5, COM5)";
    // The row names no format and refused() sets none, so the settings still have their starting
    // format, which the message shows to be raw. A region passes in outputs() because adalight is
    // set there first.
    QTest::newRow("raw with a region")
        << "/dev/a,region=0,0,2,2"
        << "--output '/dev/a,region=0,0,2,2': --region, --rotate, --flip, --serpentine, "
           "--brightness and --order want a format of LEDs (adalight, tpm2 or glediator), not raw";
    QTest::newRow("raw with brightness")
        << "/dev/a,brightness=50"
        << "--output '/dev/a,brightness=50': --region, --rotate, --flip, --serpentine, "
           "--brightness and --order want a format of LEDs (adalight, tpm2 or glediator), not raw";
    // 200 x 110 is 22000 LEDs, or 66000 bytes at three per LED. tpm2 gives its payload length in
    // 16 bits, at most 65535, and 65535 / 3 is the 21845 in the message.
    QTest::newRow("tpm2 beyond its payload")
        << "/dev/a,format=tpm2,region=0,0,200,110"
        << "--output '/dev/a,format=tpm2,region=0,0,200,110': a region of 22000 LEDs is more than "
           "tpm2 carries: want at most 21845";
    // Each side is far below the 32767 a region allows, but 256 x 256 is one LED past the limit,
    // so the product has to be checked as well as the sides.
    QTest::newRow("adalight beyond 65,535 LEDs")
        << "/dev/a,format=adalight,region=0,0,256,256"
        << "--output '/dev/a,format=adalight,region=0,0,256,256': a region of 65536 LEDs is more "
           "than adalight carries: want at most 65535";
}

void TestOutputOptions::refused()
{
    QFETCH(QString, described);
    QFETCH(QString, message);
    OutputSettings settings;
    QString refusal = OutputOptions::parseOutput(described, settings);
    // check is asked only when parsing found nothing to refuse. Rules that join options, such as
    // region with format, can be judged only after the whole text is read.
    if (refusal.isEmpty())
        refusal = OutputOptions::check(settings, QStringLiteral("--output '%1'").arg(described));
    QCOMPARE(refusal, message);
}

void TestOutputOptions::outputs_data()
{
    QTest::addColumn<QString>("described");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("format");
    QTest::addColumn<LedRegion>("region");
    // outputs() sets 40 beforehand, so 40 in a row shows the default surviving and 70 shows the
    // row's own option winning.
    QTest::addColumn<int>("brightness");
    QTest::addColumn<bool>("serpentine");
    // Speed is compared as text. outputs() sets none, so 57600 is the value OutputSettings starts
    // with.
    QTest::addColumn<QString>("speed");
    // Stands for no region given: outputs() reads an unset region as a default LedRegion, which
    // equals this one.
    const LedRegion whole;
    QTest::newRow("device alone, the defaults") << "/dev/ttyUSB0"
                                                << "/dev/ttyUSB0"
                                                << "adalight" << whole << 40 << false << "57600";
    // The region takes the four numbers 48,0,48,24, and the comma after them starts the next
    // option, brightness.
    QTest::newRow("region with its commas, then more")
        << "/dev/ttyUSB1,region=48,0,48,24,brightness=70"
        << "/dev/ttyUSB1"
        << "adalight" << LedRegion{48, 0, 48, 24} << 70 << false << "57600";
    QTest::newRow("region last") << "/dev/ttyUSB1,speed=115200,region=0,8,16,8"
                                 << "/dev/ttyUSB1"
                                 << "adalight" << LedRegion{0, 8, 16, 8} << 40 << false << "115200";
    QTest::newRow("serpentine as a switch and as on/off")
        << "3,serpentine,format=glediator"
        << "3"
        << "glediator" << whole << 40 << true << "57600";
    // The device is kept as written: COM5 is not cut to 5, nor is the 3 of the row above expanded
    // to COM3.
    QTest::newRow("a port number as Windows writes it")
        << "COM5,format=tpm2"
        << "COM5"
        << "tpm2" << whole << 40 << false << "57600";
    QTest::newRow("serpentine off over the default")
        << "/dev/a,serpentine=off"
        << "/dev/a"
        << "adalight" << whole << 40 << false << "57600";
}

void TestOutputOptions::outputs()
{
    QFETCH(QString, described);
    // The options outside any --output are every output's defaults.
    OutputSettings settings;
    // Both defaults have to be set before parseOutput; set afterwards, they would undo a row's
    // format=tpm2 or brightness=70.
    QCOMPARE(OutputOptions::set(settings, QStringLiteral("format"), QStringLiteral("adalight"),
                 QStringLiteral("--format")),
        QString());
    QCOMPARE(OutputOptions::set(settings, QStringLiteral("brightness"), QStringLiteral("40"),
                 QStringLiteral("--brightness")),
        QString());
    QCOMPARE(OutputOptions::parseOutput(described, settings), QString());
    QTEST(settings.device, "device");
    QTEST(LedOptions::formatName(settings.leds.format), "format");
    QFETCH(LedRegion, region);
    QCOMPARE(settings.leds.region.value_or(LedRegion{}), region);
    QTEST(settings.leds.brightness, "brightness");
    QTEST(settings.leds.serpentine, "serpentine");
    QTEST(settings.speed, "speed");
}

void TestOutputOptions::twoOutputsOnOneDevice()
{
    OutputSettings first;
    first.device = QStringLiteral("/dev/ttyUSB0");
    OutputSettings second;
    second.device = QStringLiteral("/dev/ttyUSB1");
    QCOMPARE(OutputOptions::checkDevices({first, second}), QString());
    // The repeated device is found although another output stands between the two, so comparing
    // neighbours would not be enough.
    QCOMPARE(OutputOptions::checkDevices({first, second, first}),
        QStringLiteral("two outputs on device '/dev/ttyUSB0': want one --output per device"));
}

void TestOutputOptions::networkUrl_data()
{
    QTest::addColumn<QString>("described");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("channels");
    QTest::addColumn<LedRegion>("region");
    QTest::addColumn<QString>("source");
    // Without a port in the URL the protocol's own is expected, 4048 here and 5568 for e131 below.
    // No universe is given, which reads as 0.
    QTest::newRow("ddp alone, the defaults")
        << "ddp://10.0.0.9"
        << "10.0.0.9" << 4048 << 0 << 60 << 510 << LedRegion{} << "Vexilo relay";
    // The colon introduces the port and the slash the universe, so node:6455/3 splits into node,
    // 6455 and 3.
    QTest::newRow("artnet with region and pace")
        << "artnet://node:6455/3,region=0,0,32,16,fps=30"
        << "node" << 6455 << 3 << 30 << 510 << LedRegion{0, 0, 32, 16} << "Vexilo relay";
    // The word multicast in the host's place gives an empty host. The default of 510 channels
    // holds 170 whole LEDs of three channels, while 512 leaves two over.
    QTest::newRow("e131 packed, named")
        << "e131://multicast/2,channels=512,source=Stage,priority=120,idle=blank"
        << "" << 5568 << 2 << 60 << 512 << LedRegion{} << "Stage";
}

void TestOutputOptions::networkUrl()
{
    QFETCH(QString, described);
    OutputSettings settings;
    QCOMPARE(OutputOptions::parseOutput(described, settings), QString());
    QVERIFY(settings.isNetwork());
    // The artnet row has a region but no format, which is refused for a serial device left at raw;
    // for a network output check has to accept it.
    QCOMPARE(
        OutputOptions::check(settings, QStringLiteral("--output '%1'").arg(described)), QString());
    QCOMPARE(settings.device, described.section(u',', 0, 0));
    QTEST(settings.net.target.host, "host");
    // QTEST fetches the cell with the type of its first argument, so the port is cast to match the
    // int column.
    QTEST(int(settings.net.target.port), "port");
    QTEST(settings.net.target.universe, "universe");
    QTEST(settings.net.fps, "fps");
    QTEST(settings.net.channels, "channels");
    QFETCH(LedRegion, region);
    QCOMPARE(settings.leds.region.value_or(LedRegion{}), region);
    QTEST(settings.net.source, "source");
}

void TestOutputOptions::networkRefused_data()
{
    QTest::addColumn<QString>("described");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown scheme")
        << "udp://node"
        << "bad output 'udp://node': unknown scheme 'udp', want ddp, artnet or e131";
    // A fault in the URL quotes the URL alone, without ,fps=30, while a fault in an option quotes
    // the whole --output text, as the fps 0 row shows.
    QTest::newRow("universe out of range")
        << "e131://node/64000,fps=30"
        << "bad output 'e131://node/64000': universe '64000' out of range: want 1 to 63999";
    QTest::newRow("port 0") << "artnet://node:0"
                            << "bad output 'artnet://node:0': port 0: want 1 to 65535";
    QTest::newRow("fps 0") << "ddp://node,fps=0"
                           << "bad fps '0' in --output 'ddp://node,fps=0': want 1 to 1000";
    // A network panel has no line, and its URL says its format.
    QTest::newRow("a line's speed")
        << "ddp://node,speed=115200"
        << "unknown name 'speed' in --output 'ddp://node,speed=115200': want order, region, "
           "rotate, flip, serpentine, brightness, idle, idle-after, repeat, fps, channels, "
           "source, priority";
    // The reverse of the row above: which names are known depends on whether the text starts with
    // a device or a URL.
    QTest::newRow("fps on a serial line")
        << "/dev/a,fps=30"
        << "unknown name 'fps' in --output '/dev/a,fps=30': want speed, framing, format, order, "
           "region, rotate, flip, serpentine, brightness, idle, idle-after, repeat, open-delay, "
           "dtr, rts";
}

void TestOutputOptions::networkRefused()
{
    QFETCH(QString, described);
    OutputSettings settings;
    // check is not called here, so unlike in refused() these messages have to come from parsing
    // itself.
    QTEST(OutputOptions::parseOutput(described, settings), "message");
}

QTEST_GUILESS_MAIN(TestOutputOptions)
#include "tst_outputoptions.moc"
