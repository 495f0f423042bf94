#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

// An X server of a test's own (Xvfb), so that the windows of the programs it starts can be seen,
// clicked and placed without a desktop.
class VirtualScreen
{
public:
    VirtualScreen() = default;
    ~VirtualScreen();

    // Starts the server with one screen of this size; false when it does not start or names no
    // display within 10 s.
    bool start(QSize size);
    void stop();
    // ":N" once started.
    QString display() const { return name; }

private:
    QProcess xserver;
    QString name;
};
