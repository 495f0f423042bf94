#pragma once

#include "net/directtaker.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <functional>
#include <memory>

// A thread that waits on a datagram socket and reads each datagram as it comes, for a
// DirectTaker: no event loop wakes for it. Where the system has no such reader, start() fails and
// the socket is read as before.
class DatagramReader
{
public:
    // On the reader's thread, for each datagram read; false pauses the reading until resume().
    using Handler = std::function<bool(QByteArrayView datagram, const SenderKey &sender)>;

    DatagramReader();
    ~DatagramReader();
    DatagramReader(const DatagramReader &) = delete;
    DatagramReader &operator=(const DatagramReader &) = delete;

    // The socket stays the caller's and open until stop() has returned.
    bool start(qintptr socket, Handler handler);
    // Reading again after the handler paused it.
    void resume();
    // Returns once the thread has ended; nothing is read after it.
    void stop();
    bool isRunning() const;

private:
    struct Thread;
    std::unique_ptr<Thread> thread;
};
