#include "movie/recordingfile.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using RecordingDisk::kPage;

constexpr qsizetype pagesFor(qsizetype size)
{
    return (size + kPage - 1) / kPage * kPage;
}

// Room left in a block for the frame that fills it, so most frames never wait for a new one.
constexpr qsizetype kSlack = 256 * 1024;

// A copy into a block, which goes to the disk and is not read here again: where the processor
// can, the stores bypass its cache, so megabytes of text a second neither wait for the lines
// they land in nor push out what the relay uses between frames.
void streamCopy(char *to, const char *from, qsizetype size)
{
#if defined(__SSE2__)
    for (; size > 0 && (reinterpret_cast<quintptr>(to) & 15); --size)
        *to++ = *from++;
    for (; size >= 16; size -= 16, from += 16, to += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(to),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
#endif
    std::memcpy(to, from, size_t(size));
}

} // namespace

void RecordingFile::PageFree::operator()(char *data) const
{
    RecordingDisk::release(data);
}

RecordingFile::~RecordingFile()
{
    close();
}

bool RecordingFile::open(const QString &path, QString *error)
{
    close();
    QString reason;
    file = RecordingDisk::open(path, &reason);
    if (file == RecordingDisk::kNoHandle) {
        if (error)
            *error = reason;
        return false;
    }
    name = path;
    failure.clear();
    failedFlag = false;
    quit = false;
    current = newBlock(kBlock);
    writer = std::thread([this] { writeLoop(); });
    return true;
}

RecordingFile::Block RecordingFile::newBlock(qsizetype capacity)
{
    {
        const std::lock_guard lock(mutex);
        for (auto it = spare.begin(); it != spare.end(); ++it) {
            if (it->capacity >= capacity) {
                Block block = std::move(*it);
                spare.erase(it);
                block.size = 0;
                block.sync = false;
                block.length = -1;
                return block;
            }
        }
    }
    Block block;
    block.capacity = (capacity + RecordingDisk::kBlockGrain - 1) / RecordingDisk::kBlockGrain
        * RecordingDisk::kBlockGrain;
    block.data = Pages(RecordingDisk::allocate(block.capacity));
    return block;
}

char *RecordingFile::room(qsizetype size)
{
    if (current.capacity - current.size < size) {
        // A frame larger than the slack: a larger block, with what this one holds.
        Block larger = newBlock(current.size + size);
        std::memcpy(larger.data.get(), current.data.get(), size_t(current.size));
        larger.size = current.size;
        larger.offset = current.offset;
        current = std::move(larger);
    }
    return current.data.get() + current.size;
}

void RecordingFile::append(QByteArrayView bytes)
{
    streamCopy(room(bytes.size()), bytes.data(), bytes.size());
    current.size += bytes.size();
    if (current.size >= kBlock - kSlack)
        handOver(false, false);
}

void RecordingFile::handOver(bool padded, bool toDisk, qint64 length)
{
    const qsizetype whole = current.size / kPage * kPage;
    const qsizetype part = current.size - whole;
    Block next = newBlock(kBlock);
    next.offset = current.offset + whole;
    std::memcpy(next.data.get(), current.data.get() + whole, size_t(part));
    next.size = part;
    if (padded) {
        const qsizetype end = pagesFor(current.size);
        std::memset(current.data.get() + current.size, ' ', size_t(end - current.size));
        current.size = end;
    } else {
        current.size = whole;
    }
    current.sync = toDisk;
    current.length = length;
#if defined(__SSE2__)
    // The streamed stores reach memory before the writer is given the block.
    _mm_sfence();
#endif
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return int(queue.size()) < kQueued; });
        queue.push_back(std::move(current));
    }
    changed.notify_all();
    current = std::move(next);
}

void RecordingFile::sync()
{
    if (isOpen())
        handOver(true, true);
}

void RecordingFile::waitForWrites()
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queue.empty() && !writing; });
}

QString RecordingFile::error() const
{
    const std::lock_guard lock(mutex);
    return failure;
}

bool RecordingFile::close()
{
    if (!isOpen())
        return true;
    handOver(true, true, current.offset + current.size);
    {
        const std::lock_guard lock(mutex);
        quit = true;
    }
    changed.notify_all();
    writer.join();
    RecordingDisk::close(file);
    file = RecordingDisk::kNoHandle;
    current = Block{};
    spare.clear();
    return !hasFailed();
}

void RecordingFile::discard()
{
    close();
    QFile::remove(name);
}

void RecordingFile::writeLoop()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return quit || !queue.empty(); });
        if (queue.empty())
            return;
        Block block = std::move(queue.front());
        queue.pop_front();
        writing = true;
        const bool skip = failedFlag.load(std::memory_order_relaxed);
        lock.unlock();
        QString why;
        const bool done = skip
            || (RecordingDisk::writeAt(file, block.data.get(), block.size, block.offset, &why)
                && (block.length < 0 || RecordingDisk::truncate(file, block.length, &why))
                && (!block.sync || RecordingDisk::toDisk(file, &why)));
        lock.lock();
        if (!done && !failedFlag) {
            failure = why;
            failedFlag = true;
        }
        writing = false;
        spare.push_back(std::move(block));
        changed.notify_all();
    }
}
