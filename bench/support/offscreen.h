#pragma once

#include <QByteArray>
#include <QtGlobal>

// The offscreen platform unless QT_QPA_PLATFORM asks for another (xcb under xvfb-run), set before
// the application is made.
inline void useOffscreenUnlessSet()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
