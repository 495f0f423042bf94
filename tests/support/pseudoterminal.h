#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal pair standing in for a serial line: the device under test opens the slave
// (through a "comN" link), the test reads what arrives at the master. The test keeps its own
// slave descriptor so the line survives the device closing and reopening it.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            master = slave = -1;
            return;
        }
        slaveName = QString::fromLocal8Bit(name);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // A program the test starts must not hold the line open: closing the master would not
        // hang it up.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~PseudoTerminal()
    {
        closeMaster();
        if (slave >= 0)
            ::close(slave);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return master >= 0; }
    QString slavePath() const { return slaveName; }
    // The master's descriptor (non-blocking), for a reader of the far end's own pace.
    int masterDescriptor() const { return master; }

    // Makes "comN" in the folder point at this line.
    bool linkAs(const QString &folder, int port) const
    {
        const QString entry = QDir(folder).filePath(QStringLiteral("com%1").arg(port));
        QFile::remove(entry);
        return QFile::link(slaveName, entry);
    }

    // The device going away, as an unplugged adapter does.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    // What has reached the master so far, without waiting and without the event loop.
    QByteArray readAvailable()
    {
        QByteArray received;
        char chunk[4096];
        qint64 n;
        while ((n = ::read(master, chunk, sizeof chunk)) > 0)
            received.append(chunk, n);
        return received;
    }

    // Up to count bytes, waiting at most a while for them; the event loop never runs, so only
    // bytes already written to the line can arrive.
    QByteArray read(qsizetype count, std::chrono::milliseconds wait = std::chrono::seconds(5))
    {
        QByteArray received;
        const QDeadlineTimer deadline(wait);
        while (received.size() < count) {
            pollfd line{master, POLLIN, 0};
            if (::poll(&line, 1, int(deadline.remainingTime())) != 1)
                break;
            char chunk[4096];
            const qint64 n
                = ::read(master, chunk, std::min<qint64>(sizeof chunk, count - received.size()));
            if (n <= 0)
                break;
            received.append(chunk, n);
        }
        return received;
    }

    termios lineSettings() const
    {
        termios settings{};
        ::tcgetattr(slave, &settings);
        return settings;
    }

private:
    int master = -1;
    int slave = -1;
    QString slaveName;
};
