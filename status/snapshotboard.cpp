#include "status/snapshotboard.h"

#include <QMutexLocker>

void SnapshotBoard::publish(RelaySnapshot snapshot)
{
    auto next = std::make_shared<const RelaySnapshot>(std::move(snapshot));
    // The old snapshot is released outside the lock: a reader may still hold it.
    QMutexLocker locker(&mutex);
    current.swap(next);
    locker.unlock();
}

std::shared_ptr<const RelaySnapshot> SnapshotBoard::latest() const
{
    QMutexLocker locker(&mutex);
    return current;
}
