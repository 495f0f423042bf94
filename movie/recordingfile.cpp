#include "movie/recordingfile.h"

#include "movie/avx2.h"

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
// How far ahead of the text the memory is prepared: at 19 MB of text a second, a fifth of a
// second.
constexpr qsizetype kPrepareAhead = 2 * RecordingDisk::kBlockGrain;

#if defined(VEXILO_AVX2)
// Half the stores of SSE2's: with the relay waking for each frame, the processor drains them
// between frames, and a frame's text goes out in about half the time.
VEXILO_AVX2_FUNCTION void streamLinesAvx2(char *to, const char *from, qsizetype lines)
{
    for (qsizetype i = 0; i < lines * 2; ++i, from += 32, to += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i *>(to),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
}
#endif

// Whole lines into the block, which goes to the disk and is not read here again: where the
// processor can, the stores bypass its cache, so megabytes of text a second neither wait for the
// lines they land in nor push out what the relay uses between frames.
void streamLines(char *to, const char *from, qsizetype lines)
{
#if defined(VEXILO_AVX2)
    if (hasAvx2()) {
        streamLinesAvx2(to, from, lines);
        return;
    }
#endif
#if defined(__SSE2__)
    for (qsizetype i = 0; i < lines * 4; ++i, from += 16, to += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(to),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
#else
    std::memcpy(to, from, size_t(lines) * 64);
#endif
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
    prepareAhead(current);
    // A block ready for the first hand-over, while the writer still has the first.
    Block next = newBlock(kBlock);
    prepareAhead(next);
    spare.push_back(std::move(next));
    lineSize = 0;
    provisionalAt = -1;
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

void RecordingFile::makeRoom(qsizetype size)
{
    if (current.capacity - current.size >= size)
        return;
    // A frame larger than the slack: a larger block, with what this one holds.
    settleLine();
    Block larger = newBlock(current.size + size);
    std::memcpy(larger.data.get(), current.data.get(), size_t(current.size));
    larger.size = current.size;
    larger.offset = current.offset;
    std::swap(current, larger);
    // Kept, as the writer may still be preparing it.
    const std::lock_guard lock(mutex);
    spare.push_back(std::move(larger));
}

void RecordingFile::prepareAhead(Block &block)
{
    if (block.prepared >= block.capacity || block.size + kPrepareAhead <= block.prepared)
        return;
    const qsizetype size = std::min(kPrepareAhead, block.capacity - block.prepared);
    {
        const std::lock_guard lock(mutex);
        preparations.push_back({block.data.get() + block.prepared, size});
    }
    block.prepared += size;
    changed.notify_all();
}

void RecordingFile::settleLine()
{
    std::memcpy(current.data.get() + current.size - lineSize, line, size_t(lineSize));
}

qsizetype RecordingFile::finalSize() const
{
    return provisionalAt < 0 ? current.size : qsizetype(provisionalAt - current.offset);
}

void RecordingFile::append(QByteArrayView bytes)
{
    static_assert(kLine == 64);
    makeRoom(bytes.size());
    prepareAhead(current);
    const char *from = bytes.data();
    qsizetype left = bytes.size();
    // Blocks begin on a page, so the part line is the last size % kLine bytes.
    char *lineStart = current.data.get() + current.size - lineSize;
    current.size += left;
    if (lineSize + left < kLine) {
        std::memcpy(line + lineSize, from, size_t(left));
        lineSize += left;
    } else {
        if (lineSize) {
            const qsizetype fill = kLine - lineSize;
            std::memcpy(line + lineSize, from, size_t(fill));
            streamLines(lineStart, line, 1);
            lineStart += kLine;
            from += fill;
            left -= fill;
        }
        const qsizetype lines = left / kLine;
        streamLines(lineStart, from, lines);
        from += lines * kLine;
        left -= lines * kLine;
        std::memcpy(line, from, size_t(left));
        lineSize = left;
    }
    if (provisionalAt < 0 && current.size >= kBlock - kSlack)
        handOver(false, false);
}

void RecordingFile::appendProvisional(QByteArrayView bytes)
{
    Q_ASSERT(provisionalAt < 0);
    provisionalAt = current.offset + current.size;
    provisionalSize = bytes.size();
    append(bytes);
}

void RecordingFile::replaceProvisional(QByteArrayView bytes)
{
    Q_ASSERT(provisionalAt >= 0);
    const qsizetype at = qsizetype(provisionalAt - current.offset);
    provisionalAt = -1;
    if (bytes.size() == provisionalSize && at + bytes.size() <= current.size - lineSize) {
        // The usual case: the same size, long out of the part line.
        std::memcpy(current.data.get() + at, bytes.data(), size_t(bytes.size()));
    } else {
        settleLine();
        makeRoom(bytes.size() - provisionalSize);
        char *data = current.data.get();
        std::memmove(data + at + bytes.size(), data + at + provisionalSize,
            size_t(current.size - at - provisionalSize));
        std::memcpy(data + at, bytes.data(), size_t(bytes.size()));
        current.size += bytes.size() - provisionalSize;
        lineSize = current.size % kLine;
        std::memcpy(line, data + current.size - lineSize, size_t(lineSize));
    }
    if (current.size >= kBlock - kSlack)
        handOver(false, false);
}

void RecordingFile::handOver(bool padded, bool toDisk, qint64 length)
{
    settleLine();
    const qsizetype cut = finalSize();
    const qsizetype whole = cut / kPage * kPage;
    // The next block takes the part page and what waits after it; the part line stays as it is,
    // since both blocks begin on a page.
    Block next = newBlock(std::max(kBlock, current.size - whole));
    next.offset = current.offset + whole;
    next.size = current.size - whole;
    std::memcpy(next.data.get(), current.data.get() + whole, size_t(next.size));
    if (padded) {
        const qsizetype end = pagesFor(cut);
        std::memset(current.data.get() + cut, ' ', size_t(end - cut));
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
    // Provisional bytes never took their final form: they are left out.
    handOver(true, true, current.offset + finalSize());
    provisionalAt = -1;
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
    preparations.clear();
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
        changed.wait(lock, [this] { return quit || !queue.empty() || !preparations.empty(); });
        if (!preparations.empty()) {
            std::vector<Preparation> now;
            now.swap(preparations);
            lock.unlock();
            for (const Preparation &each : now)
                RecordingDisk::prepare(each.data, each.size);
            lock.lock();
            continue;
        }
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
