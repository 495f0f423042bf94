#include "serial/serialrelay.h"

#include "controls/numerictext.h"
#include "controls/textbox.h"
#include "line/serialdevice.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <cstdint>

namespace {

const QString kPortOn = QStringLiteral("ON");
const QString kPortOff = QStringLiteral("off");
const QString kFraming = QStringLiteral(",n,8,1");

// The box shows its own numeric reading: plain digits for a whole number, otherwise the
// shortest text that reads back the same (3.7 stays 3.7). A reading too large for any number
// leaves the box as it was, as a conversion that overflows would.
void showReading(TextBox &box)
{
    const double reading = NumericText::val(box.text());
    if (!std::isfinite(reading))
        return;
    constexpr double kInt64Bound = 9223372036854775808.0;
    if (reading == std::trunc(reading) && reading > -kInt64Bound && reading < kInt64Bound)
        box.setText(NumericText::numberText(std::int64_t(reading)));
    else
        box.setText(QString::number(reading, 'g', QLocale::FloatingPointShortest));
}

} // namespace

SerialRelay::SerialRelay(SerialDevice &device, TextBox &txtCOM, TextBox &txtBaud, Label &lblPort)
    : device(device)
    , txtCOM(txtCOM)
    , txtBaud(txtBaud)
    , lblPort(lblPort)
{
    // A lost device shows "off" at once, whether or not a tick follows, and says what happened.
    lineLostConnection = QObject::connect(&device, &SerialDevice::lineLost, &device, [this] {
        this->lblPort.setCaption(kPortOff);
        describeFault();
    });
}

SerialRelay::~SerialRelay()
{
    QObject::disconnect(lineLostConnection);
}

void SerialRelay::OpenSerialPort()
{
    CloseSerialPort();
    // Events waiting now run once, with the port closed: a datagram among them is drawn but not
    // relayed, a click among them runs to its end.
    QCoreApplication::processEvents();

    showReading(txtCOM);
    showReading(txtBaud);

    // A number outside 16 bits, or one the device refuses, leaves the number in force.
    if (const auto number = NumericText::toInt16(NumericText::val(txtCOM.text())))
        device.setCommPort(*number);
    txtCOM.setText(NumericText::numberText(device.CommPort()));

    device.setSettings(txtBaud.text() + kFraming);
    const QString settings = device.Settings();
    if (const qsizetype comma = settings.indexOf(u','); comma >= 0)
        txtBaud.setText(settings.left(comma));

    device.setPortOpen(true);
    lblPort.setCaption(device.PortOpen() ? kPortOn : kPortOff);
    describeFault();
}

void SerialRelay::CloseSerialPort()
{
    if (device.PortOpen())
        device.setPortOpen(false);
    lblPort.setCaption(kPortOff);
    lblPort.setDescription(QString());
}

void SerialRelay::RelayDatagram(QByteArrayView datagram)
{
    // A write the line cannot take is lost to the line only; the caller draws the datagram anyway.
    if (device.PortOpen())
        device.setOutput(datagram);
}

// The indicator only says "ON" or "off"; why a port is off rests beside it.
void SerialRelay::describeFault()
{
    const QString fault = device.errorString();
    lblPort.setDescription(fault.isEmpty() ? QString()
                                           : QStringLiteral("Serial port %1 (%2): %3")
                                                 .arg(device.CommPort())
                                                 .arg(device.devicePath(device.CommPort()), fault));
}

void SerialRelay::RefreshPortLabel()
{
    lblPort.setCaption(device.PortOpen() ? kPortOn : kPortOff);
}
