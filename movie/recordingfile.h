#pragma once

#include "movie/recordingdisk.h"

#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A recording's file, written by a thread of its own, so the stream never waits on the disk.
// What is appended gathers into blocks of whole pages, which go to the disk past the system's
// cache where the file system allows it: a recording is seldom read back soon, and the cache
// would copy every byte of it. A push to the disk writes the last page filled with blanks after
// the text, so until close() the file may end in a few, which an XML reader skips.
class RecordingFile
{
public:
    // Gathered bytes go to the writer in blocks of this size, each handed over at the
    // once-a-second push or when the next frame might not fit: the cost of a write to the disk
    // is mostly per write, and most streams push less than this in a second (96 x 32 RGB at
    // 1,000 frames/s, some 19 MB a second, fills one in about 0.9 s). Only the pages written,
    // and 4 MiB ahead of them, take memory.
    static constexpr qsizetype kBlock = 8 * RecordingDisk::kBlockGrain;
    // At most this many pieces wait for the disk; past them, append waits too.
    static constexpr int kQueued = 2;

    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    // Creates or empties the file; false, with the system's reason, when it cannot be written.
    bool open(const QString &path, QString *error);
    bool isOpen() const { return file != RecordingDisk::kNoHandle; }
    QString fileName() const { return name; }

    void append(QByteArrayView bytes);
    // Bytes that change once more, in size too (a frame's start tag, which waits for its
    // duration): they and all appended after them wait in memory, and no push writes them, until
    // replaceProvisional() gives their final form. One at a time.
    void appendProvisional(QByteArrayView bytes);
    void replaceProvisional(QByteArrayView bytes);

    // What is appended goes to the file and then to the disk, in the background.
    void sync();
    // Waits until every write handed over so far is done.
    void waitForWrites();
    // A write has failed; error() says why, and nothing more is written.
    bool hasFailed() const { return failedFlag.load(std::memory_order_relaxed); }
    QString error() const;
    // The rest written, the file cut to what was appended (before any provisional bytes), pushed
    // to the disk and closed; false when any write failed.
    bool close();
    // Closed and deleted.
    void discard();

private:
    struct PageFree
    {
        void operator()(char *data) const;
    };
    using Pages = std::unique_ptr<char[], PageFree>;
    struct Block
    {
        Pages data;
        qsizetype capacity = 0;
        // Bytes of text in it; once handed over, the bytes to write. While the writer fills it,
        // the last part line's bytes may be only in `line`.
        qsizetype size = 0;
        // Where data[0] goes in the file: a multiple of the page size.
        qint64 offset = 0;
        bool sync = false;
        // The file's length after this block, when it is the last.
        qint64 length = -1;
        // Bytes from the start whose memory the writer has been asked to prepare.
        qsizetype prepared = 0;
    };
    struct Preparation
    {
        char *data;
        qsizetype size;
    };

    Block newBlock(qsizetype capacity);
    // Room for `size` bytes after what is appended so far.
    void makeRoom(qsizetype size);
    // The block holds every byte appended, `line`'s too.
    void settleLine();
    // Asks the writer to prepare the block's memory some way ahead of what is appended, so the
    // stream never waits for fresh pages.
    void prepareAhead(Block &block);
    // Where in the block the bytes that may go to the disk end: at the provisional ones.
    qsizetype finalSize() const;
    // Hands the block's whole pages of final bytes (and, when padded, their last part filled
    // with blanks) to the writer; the next block starts with the part page that follows them.
    void handOver(bool padded, bool toDisk, qint64 length = -1);
    void writeLoop();

    QString name;
    RecordingDisk::Handle file = RecordingDisk::kNoHandle;
    Block current;
    // The last part line of the block, kept here until it is whole: the block is filled with
    // stores that bypass the cache, and those write whole lines only.
    static constexpr qsizetype kLine = 64;
    char line[kLine];
    qsizetype lineSize = 0;
    // Where in the file the provisional bytes begin, and how many there are; -1 when none.
    qint64 provisionalAt = -1;
    qsizetype provisionalSize = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Block> queue;
    std::vector<Block> spare;
    std::vector<Preparation> preparations;
    bool writing = false;
    bool quit = false;
    QString failure;
    std::atomic<bool> failedFlag{false};
    std::thread writer;
};
