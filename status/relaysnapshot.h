#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The relay's figures at one moment, as the status endpoint shows them. Plain values only, so the
// relay can hand a copy to another thread and every renderer is a pure function of it.
struct RelaySnapshot
{
    using Clock = std::chrono::steady_clock;

    // The last frame taken: its header and the whole datagram, pixels from byte 12.
    struct Frame
    {
        int width = 0;
        int height = 0;
        int channels = 1;
        int maxval = 0;
        QByteArray datagram;
        Clock::time_point at;
    };

    // One output the frames go to: a serial line, or a panel on the network.
    struct Output
    {
        // The output's name in metrics and on the page: the device path, or the network address.
        QString name;
        QString kind;
        bool up = false;
        // "ON", or why the output is off.
        QString state;
        // Line speed in baud and framing such as "8n1"; 0 and empty where there is no line.
        qint64 speed = 0;
        QString framing;
        QString format;
        qint64 framesWritten = 0;
        qint64 bytesWritten = 0;
        // Frames dropped for a newer one while the line was busy, while the output was off, and
        // as unfit for the output's format (not RGB, more LEDs than it takes).
        qint64 droppedNewer = 0;
        qint64 droppedAway = 0;
        qint64 droppedSkipped = 0;
        // How much older than the newest frame the picture at the far end is, estimated from what
        // still waits for the line.
        double lineAgeSeconds = 0;
    };

    // Datagrams from the server's port that the relay took no frame from, by why.
    struct Ignored
    {
        qint64 strangers = 0;
        qint64 notMcuf = 0;
        qint64 shortHeader = 0;
        qint64 channels = 0;
    };

    QString version;
    QString server;
    // The second address of the server, when latched.
    QString latched;
    // Null while not subscribed.
    QDateTime subscribedSince;
    qint64 framesReceived = 0;
    double framesPerSecond = 0;
    std::optional<Frame> lastFrame;
    Ignored ignored;
    QList<Output> outputs;
};
