#pragma once

#include "status/relaysnapshot.h"

#include <QMutex>

#include <memory>

// Where the relay leaves its latest figures for the status server's thread: a pointer to an
// immutable snapshot, swapped under a lock held only for the swap, so the datagram path never
// waits for a client that is still rendering an older one.
class SnapshotBoard
{
public:
    void publish(RelaySnapshot snapshot);
    // Null until the first publish.
    std::shared_ptr<const RelaySnapshot> latest() const;

private:
    mutable QMutex mutex;
    std::shared_ptr<const RelaySnapshot> current;
};
