#pragma once

#include "movie/movierecorder.h"

#include <QObject>
#include <QString>

#include <functional>

class PictureBox;
class QAction;
class QImage;
class QMenu;
class QPoint;
class QWidget;

// The picture's context menu: "Save picture..." (a PNG of the box's inside as drawn), "Copy
// picture", and "Record..." / "Stop recording" (the stream the window takes, as an XML movie).
class PictureMenu : public QObject
{
    Q_OBJECT

public:
    // Asks for a file to write, "" when the user cancels; the window's own dialog unless a test
    // puts another in, so no test waits on a modal dialog.
    using FileChooser = std::function<QString(const QString &caption, const QString &filter)>;
    // Says what went wrong with a file.
    using ErrorPresenter = std::function<void(const QString &text)>;

    PictureMenu(QWidget &window, PictureBox &picture, QObject *parent = nullptr);
    ~PictureMenu() override;

    void setFileChooser(FileChooser chooser);
    void setErrorPresenter(ErrorPresenter presenter);

    QMenu &menu() const;
    // At a place in the picture's own coordinates.
    void popUp(const QPoint &at);

    // The inside of the picture box, cell for cell as it is drawn.
    QImage picture() const;
    bool savePicture(const QString &path);
    void copyPicture();

    bool startRecording(const QString &path);
    void stopRecording();
    bool isRecording() const;
    void record(const QByteArray &datagram);

Q_SIGNALS:
    void recordingChanged(bool recording);

private:
    void chooseAndSave();
    void chooseAndRecord();
    void updateActions();

    PictureBox &pictureBox;
    QMenu *contextMenu;
    QAction *saveAction;
    QAction *copyAction;
    QAction *recordAction;
    QAction *stopAction;
    MovieRecorder recorder;
    FileChooser chooseFile;
    ErrorPresenter presentError;
};
