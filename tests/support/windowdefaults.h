#pragma once

#include <QStringList>

// The window's nine text boxes and the texts they start with, in the order of the settings lines.
inline const QStringList kSettingsBoxes{
    "txtServer", "txtPort", "txtZoomW", "txtZoomH", "txtR", "txtG", "txtB", "txtCOM", "txtBaud"};
inline const QStringList kWindowDefaults{
    "127.0.0.2", "23231", "10", "20", "255", "0", "0", "1", "57600"};
