#include "movie/movierecorder.h"

#include "movie/moviedatagram.h"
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
    if (file.hasFailed()) {
        fail();
        return;
    }
    std::optional<MovieDatagram::Picture> picture = MovieDatagram::pictureOf(datagram);
    if (!picture)
        return;
    if (shape.width
        && (picture->width != shape.width || picture->height != shape.height
            || picture->channels != shape.channels)) {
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
    // The frame's text is made now, while its datagram is in the processor's cache, into a buffer
    // kept from frame to frame; the start tag goes in front once the next frame gives the duration.
    QByteArrayView values = picture->pixels;
    if (picture->maxval != shape.maxval()) {
        scaledValues = MovieDatagram::scaled(values, picture->maxval, shape.maxval());
        values = scaledValues;
    }
    text.resize(kStartRoom + XmlMovie::rowsSize(shape) + XmlMovie::kFrameEndSize);
    XmlMovie::writeFrameEnd(XmlMovie::writeRows(text.data() + kStartRoom, shape, values.data()));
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
    writtenMs = 0;
    return true;
}

void MovieRecorder::beginFile(const Movie &next)
{
    shape = next;
    file.append(XmlMovie::head(shape));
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
    const int duration = int(std::max<qint64>(1, elapsedMs - writtenMs));
    writtenMs += duration;
    char *const start = text.data() + kStartRoom - XmlMovie::frameStartSize(duration);
    XmlMovie::writeFrameStart(start, duration);
    file.append(QByteArrayView(start, text.constEnd()));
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
    writePending(until);
    // A failed write has said so and closed the file.
    if (!recording)
        return;
    file.append(XmlMovie::tail());
    if (!file.close())
        fail();
}

void MovieRecorder::fail()
{
    const QString why = file.error();
    file.close();
    Q_EMIT failed(u"recording stopped: cannot write " + file.fileName() + u": " + why);
    recording = false;
    syncTimer.stop();
    waiting = false;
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
