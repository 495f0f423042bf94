/*
 * Turns a stream of frame datagrams into XML movie text, appended to a RecordingFile as it
 * arrives. Opening a file writes no text; its first frame fixes the shape and brings the head.
 * Each frame goes in behind a provisional start tag, which the next frame, a change of shape or
 * the stop replaces with the measured duration. A write failure found on the way clears
 * `recording`, so callers check it again after each step that can end in fail().
 */
#include "movie/movierecorder.h"

#include "movie/moviedatagram.h"
#include "movie/xmlmovie.h"

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>

namespace {

// A start tag with any duration fits.
constexpr qsizetype kStartTagRoom = 48;

} // namespace

MovieRecorder::MovieRecorder(QObject *parent)
    : QObject(parent)
{
    // Runs from construction, not from start(), so times from clock() stay comparable across
    // recordings.
    monotonic.start();
    syncTimer.setInterval(kSyncInterval);
    connect(&syncTimer, &QTimer::timeout, this, &MovieRecorder::sync);
}

MovieRecorder::~MovieRecorder()
{
    stop();
}

bool MovieRecorder::start(const QString &path, QString *error)
{
    stop();
    // Later names are built from this one, not from the file before: FILE-3, never FILE-2-3.
    basePath = path;
    fileNumber = 1;
    if (!openFile(path, error))
        return false;
    recording = true;
    syncTimer.start();
    return true;
}

std::chrono::nanoseconds MovieRecorder::clock() const
{
    return std::chrono::nanoseconds(monotonic.nsecsElapsed());
}

void MovieRecorder::record(QByteArrayView datagram)
{
    record(datagram, clock());
}

void MovieRecorder::record(QByteArrayView datagram, std::chrono::nanoseconds at)
{
    if (!recording)
        return;
    // Writes fail on the file's own thread, so a failure is noticed at a later frame or sync().
    if (file.hasFailed()) {
        fail();
        return;
    }
    std::optional<MovieDatagram::Picture> picture = MovieDatagram::pictureOf(datagram);
    if (!picture)
        return;
    // Width 0 means the open file has no frame yet. A new maxval alone does not end the file: its
    // values are scaled further down.
    if (shape.width
        && (picture->width != shape.width || picture->height != shape.height
            || picture->channels != shape.channels)) {
        // The old file's last frame lasts until this one arrived. openFile() then clears the
        // shape, so this frame takes the first-frame branch below.
        finishFile(at);
        if (!recording)
            return;
        const QString name = nextName();
        QString error;
        if (!openFile(name, &error)) {
            Q_EMIT failed(u"recording stopped: " + error);
            recording = false;
            syncTimer.stop();
            Q_EMIT stopped();
            return;
        }
        Q_EMIT logged(QStringLiteral("the frame size changed to %1x%2, %3 channels: recording "
                                     "goes on in %4")
                          .arg(picture->width)
                          .arg(picture->height)
                          .arg(picture->channels)
                          .arg(name));
    }
    if (!shape.width) {
        Movie next;
        next.width = picture->width;
        next.height = picture->height;
        next.channels = picture->channels;
        // A maxval of 100 needs 7 bits, which hold up to 127, so 0..100 is stretched to 0..127 and
        // the description says so.
        next.bits = MovieDatagram::bitsFor(picture->maxval);
        next.header.creator = QStringLiteral("Vexilo");
        if (picture->maxval != next.maxval())
            next.header.description = QStringLiteral("values scaled from maxval %1 to %2")
                                          .arg(picture->maxval)
                                          .arg(next.maxval());
        sourceMaxval = picture->maxval;
        beginFile(next);
        fileStart = at;
        if (!recording)
            return;
    } else {
        writePending(at);
        if (!recording)
            return;
    }
    // The frame's text is made now, while its datagram is in the processor's cache, and goes
    // straight to the file; only its start tag waits for the duration.
    QByteArrayView values = picture->pixels;
    // Compared for each frame, since the file keeps the depth of its first frame while the
    // stream's maxval may change.
    if (picture->maxval != shape.maxval()) {
        scaledValues = MovieDatagram::scaled(values, picture->maxval, shape.maxval());
        values = scaledValues;
    }
    std::array<char, kStartTagRoom> start;
    file.appendProvisional(
        QByteArrayView(start.data(), XmlMovie::writeFrameStart(start.data(), lastDuration)));
    const qsizetype rowValues = qsizetype(shape.width) * shape.channels;
    for (int row = 0; row < shape.height; row += rowsPerPiece) {
        const int rows = std::min(rowsPerPiece, shape.height - row);
        char *end = XmlMovie::writeRows(piece.data(), shape, values.data() + row * rowValues, rows);
        if (row + rows == shape.height)
            end = XmlMovie::writeFrameEnd(end);
        file.append(QByteArrayView(piece.data(), end));
    }
    waiting = true;
}

void MovieRecorder::stop()
{
    stop(clock());
}

void MovieRecorder::stop(std::chrono::nanoseconds at)
{
    if (!recording)
        return;
    syncTimer.stop();
    // Without a frame finishFile() deletes the file, so the log must not name it.
    const bool anyFrame = shape.width != 0;
    finishFile(at);
    // A failed last write has said so and stopped already.
    if (!recording)
        return;
    recording = false;
    if (anyFrame)
        Q_EMIT logged(u"recording stopped: " + QFileInfo(file.fileName()).fileName());
    Q_EMIT stopped();
}

void MovieRecorder::sync()
{
    if (!recording || !file.isOpen())
        return;
    file.sync();
    // The push has only been queued, so its own failure may show only at the next tick or frame.
    if (file.hasFailed())
        fail();
}

bool MovieRecorder::openFile(const QString &name, QString *error)
{
    QString reason;
    if (!file.open(name, &reason)) {
        if (error)
            *error = name + u": " + reason;
        return false;
    }
    shape = Movie{};
    waiting = false;
    lastDuration = 1;
    writtenMs = 0;
    return true;
}

void MovieRecorder::beginFile(const Movie &next)
{
    shape = next;
    file.append(XmlMovie::head(shape));
    const qsizetype rowSize = XmlMovie::rowSize(shape);
    // Rows of 1,000 bytes go 4 to a piece, so a height of 10 is written as 4, 4 and 2; a row
    // longer than kPieceSize goes alone. The buffer has extra room for the frame's end, which
    // follows the last rows.
    rowsPerPiece = int(std::max<qsizetype>(1, kPieceSize / rowSize));
    piece.resize(rowsPerPiece * rowSize + XmlMovie::kFrameEndSize);
}

void MovieRecorder::writePending(std::chrono::nanoseconds until)
{
    if (!waiting)
        return;
    // The durations so far add up to the time since the file's first frame, rounded; a frame
    // that arrived within the same millisecond still lasts one, and the next one makes up.
    const qint64 elapsedMs
        = (std::chrono::duration_cast<std::chrono::microseconds>(until - fileStart).count() + 500)
        / 1000;
    // Frames at 0, 16.7 and 33.3 ms give elapsed times of 17 and 33, so durations of 17 and 16,
    // and the rounding never adds up.
    const int duration = int(std::max<qint64>(1, elapsedMs - writtenMs));
    writtenMs += duration;
    std::array<char, kStartTagRoom> start;
    file.replaceProvisional(
        QByteArrayView(start.data(), XmlMovie::writeFrameStart(start.data(), duration)));
    lastDuration = duration;
    waiting = false;
    if (file.hasFailed())
        fail();
}

void MovieRecorder::finishFile(std::chrono::nanoseconds until)
{
    if (!file.isOpen())
        return;
    // Nothing came: no file with no movie in it.
    if (!shape.width) {
        file.discard();
        return;
    }
    // The last start tag must be final before the tail goes in, because close() cuts the file
    // where provisional bytes begin.
    writePending(until);
    // A failed write has said so and closed the file.
    if (!recording)
        return;
    file.append(XmlMovie::tail());
    // Waits for the writer thread to finish, so failures of the last writes are known here.
    if (!file.close())
        fail();
}

void MovieRecorder::fail()
{
    const QString why = file.error();
    // Once a write has failed the writer skips the blocks still queued, so this adds nothing to
    // the file, which stays without its closing tags.
    file.close();
    Q_EMIT failed(u"recording stopped: cannot write " + file.fileName() + u": " + why);
    recording = false;
    syncTimer.stop();
    waiting = false;
    Q_EMIT stopped();
}

// For "a.b.bml" the second file is "a.b-2.bml", in the same directory; without a suffix, "take"
// becomes "take-2". A file already there is emptied when opened.
QString MovieRecorder::nextName()
{
    ++fileNumber;
    const QFileInfo base(basePath);
    const QString suffix = base.suffix().isEmpty() ? QString() : u'.' + base.suffix();
    const QString stem = base.suffix().isEmpty() ? base.fileName() : base.completeBaseName();
    return base.dir().filePath(stem + QStringLiteral("-%1").arg(fileNumber) + suffix);
}
