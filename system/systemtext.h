#pragma once

#include <QString>

// The words of help texts that differ from system to system: where things are and how a program
// is stopped there.
namespace SystemText {

// The keys or signals that stop a console program.
QString stopRequests();
// Where a serial port number leads when no comN entry names the device.
QString builtInPortName();
// Where the settings are kept when the program's own folder is not used.
QString settingsHome();

} // namespace SystemText
