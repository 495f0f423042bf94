#pragma once

#include <QByteArrayView>
#include <QMetaObject>

class Label;
class SerialDevice;
class TextBox;

// The "On"/"Off" buttons of the serial output, its indicator, and the raw relay of every
// received datagram to the open port.
class SerialRelay
{
public:
    SerialRelay(SerialDevice &device, TextBox &txtCOM, TextBox &txtBaud, Label &lblPort);
    ~SerialRelay();
    SerialRelay(const SerialRelay &) = delete;
    SerialRelay &operator=(const SerialRelay &) = delete;

    void OpenSerialPort();
    void CloseSerialPort();
    void RelayDatagram(QByteArrayView datagram);
    void RefreshPortLabel();

private:
    void describeFault();

    SerialDevice &device;
    TextBox &txtCOM;
    TextBox &txtBaud;
    Label &lblPort;
    QMetaObject::Connection lineLostConnection;
};
