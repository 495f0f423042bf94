#include "movie/movierecorder.h"

#include "movie/moviedatagram.h"
#include "movie/recordingsync.h"
#include "movie/xmlmovie.h"

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>

MovieRecorder::MovieRecorder(QObject *parent)
    : QObject(parent)
{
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
    std::optional<MovieDatagram::Picture> picture = MovieDatagram::pictureOf(datagram);
    if (!picture)
        return;
    if (shape.width
        && (picture->width != shape.width || picture->height != shape.height
            || picture->channels != shape.channels)) {
        finishFile(at);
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
    MovieFrame frame;
    frame.pixels = picture->maxval == shape.maxval()
        ? std::move(picture->pixels)
        : MovieDatagram::scaled(picture->pixels, picture->maxval, shape.maxval());
    pending = Pending{std::move(frame), at};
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
    if (!recording || !file.isOpen() || !writeGathered())
        return;
    if (!RecordingSync::toDisk(file.handle()))
        fail();
}

bool MovieRecorder::writeGathered()
{
    if (gathered.isEmpty())
        return true;
    const bool written = file.write(gathered) == gathered.size();
    gathered.clear();
    if (!written)
        fail();
    return written;
}

bool MovieRecorder::openFile(const QString &name, QString *error)
{
    file.close();
    file.setFileName(name);
    // Unbuffered: each frame goes to the system whole, with no copy of our own in between.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = name + u": " + file.errorString();
        return false;
    }
    shape = Movie{};
    pending.reset();
    gathered.clear();
    writtenMs = 0;
    return true;
}

void MovieRecorder::beginFile(const Movie &next)
{
    shape = next;
    append(XmlMovie::head(shape));
}

void MovieRecorder::writePending(std::chrono::nanoseconds until)
{
    if (!pending)
        return;
    // The durations so far add up to the time since the file's first frame, rounded; a frame
    // that arrived within the same millisecond still lasts one, and the next one makes up.
    const qint64 elapsedMs
        = (std::chrono::duration_cast<std::chrono::microseconds>(until - fileStart).count() + 500)
        / 1000;
    pending->frame.duration = int(std::max<qint64>(1, elapsedMs - writtenMs));
    writtenMs += pending->frame.duration;
    XmlMovie::appendFrame(gathered, shape, pending->frame);
    pending.reset();
    if (gathered.size() >= kWriteBatch)
        writeGathered();
}

void MovieRecorder::finishFile(std::chrono::nanoseconds until)
{
    if (file.isOpen() && shape.width) {
        writePending(until);
        if (recording)
            append(XmlMovie::tail());
        if (recording)
            sync();
    }
    const bool empty = file.isOpen() && !shape.width;
    file.close();
    // Nothing came: no file with no movie in it.
    if (empty)
        file.remove();
}

bool MovieRecorder::append(const QByteArray &bytes)
{
    if (!recording || !file.isOpen())
        return false;
    gathered += bytes;
    return true;
}

void MovieRecorder::fail()
{
    Q_EMIT failed(
        u"recording stopped: cannot write " + file.fileName() + u": " + file.errorString());
    recording = false;
    syncTimer.stop();
    file.close();
    pending.reset();
    gathered.clear();
    Q_EMIT stopped();
}

QString MovieRecorder::nextName()
{
    ++fileNumber;
    const QFileInfo base(basePath);
    const QString suffix = base.suffix().isEmpty() ? QString() : u'.' + base.suffix();
    const QString stem = base.suffix().isEmpty() ? base.fileName() : base.completeBaseName();
    return base.dir().filePath(stem + QStringLiteral("-%1").arg(fileNumber) + suffix);
}
