#pragma once

#include "movie/movie.h"
#include "movie/recordingfile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QByteArrayView;

// A live stream recorded to XML movies as it goes: each frame is appended when it arrives, its
// start tag final once the next one gives its duration (the time until then); what is final is
// written and pushed to the disk every second by a thread of the file's, and the closing tags
// come at the stop, so a cut loses at most the last second. A frame of another size or channel
// count closes the file and continues in FILE-2.bml, FILE-3.bml, ...
class MovieRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSyncInterval{1000};

    explicit MovieRecorder(QObject *parent = nullptr);
    ~MovieRecorder() override;

    // Creates (or empties) the file; false, with the reason, when it cannot be written.
    bool start(const QString &path, QString *error);
    bool isRecording() const { return recording; }
    QString path() const { return file.fileName(); }

    // A datagram taken now, or at a time on clock(); what is no frame is left out.
    void record(QByteArrayView datagram);
    void record(QByteArrayView datagram, std::chrono::nanoseconds at);
    void stop();
    void stop(std::chrono::nanoseconds at);

    // The time on the recorder's monotonic clock.
    std::chrono::nanoseconds clock() const;

    // The once-a-second push to the disk, in the background; the timer calls it, tests may too.
    void sync();
    // Until what sync() handed over is on the disk, for a reader of the file as it stands.
    void waitForWrites() { file.waitForWrites(); }

Q_SIGNALS:
    // A file continued in the next one, or a recording ended.
    void logged(const QString &line);
    // The file could not be written: the recording has stopped.
    void failed(const QString &line);
    void stopped();

private:
    bool openFile(const QString &name, QString *error);
    void beginFile(const Movie &shape);
    void writePending(std::chrono::nanoseconds until);
    void finishFile(std::chrono::nanoseconds until);
    void fail();
    QString nextName();

    QString basePath;
    int fileNumber = 1;
    RecordingFile file;
    bool recording = false;
    // The current file's size, channels and bits; width 0 until its first frame.
    Movie shape;
    int sourceMaxval = 0;
    // The last frame taken is in the file, its start tag provisional until the next frame gives
    // its duration; written with the duration before, which it usually equals in size.
    bool waiting = false;
    int lastDuration = 1;
    // The rows' text goes to the file through this buffer, small enough to stay in the cache.
    static constexpr qsizetype kPieceSize = 4096;
    QByteArray piece;
    int rowsPerPiece = 1;
    QByteArray scaledValues;
    // The current file's first frame, and the durations written since, in whole milliseconds,
    // so each rounding is carried into the next duration.
    std::chrono::nanoseconds fileStart{0};
    qint64 writtenMs = 0;
    QElapsedTimer monotonic;
    QTimer syncTimer;
};
