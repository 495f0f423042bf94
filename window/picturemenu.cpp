#include "window/picturemenu.h"

#include "widgets/picturebox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QPixmap>

PictureMenu::PictureMenu(QWidget &window, PictureBox &picture, QObject *parent)
    : QObject(parent)
    , pictureBox(picture)
    , contextMenu(new QMenu(&window))
    , saveAction(contextMenu->addAction(QStringLiteral("Save picture…")))
    , copyAction(contextMenu->addAction(QStringLiteral("Copy picture")))
    , recordAction(contextMenu->addAction(QStringLiteral("Record…")))
    , stopAction(contextMenu->addAction(QStringLiteral("Stop recording")))
    , chooseFile([&window](const QString &caption, const QString &filter) {
        return QFileDialog::getSaveFileName(&window, caption, QString(), filter);
    })
{
    contextMenu->setObjectName(QStringLiteral("pictureMenu"));
    contextMenu->setAccessibleName(QStringLiteral("Picture"));
    connect(saveAction, &QAction::triggered, this, &PictureMenu::chooseAndSave);
    connect(copyAction, &QAction::triggered, this, &PictureMenu::copyPicture);
    connect(recordAction, &QAction::triggered, this, &PictureMenu::chooseAndRecord);
    connect(stopAction, &QAction::triggered, this, &PictureMenu::stopRecording);
    // A write that fails ends the recording; the menu and the title follow.
    connect(&recorder, &MovieRecorder::failed, this, [this](const QString &line) {
        if (presentError)
            presentError(line);
    });
    connect(&recorder, &MovieRecorder::stopped, this, [this] {
        updateActions();
        Q_EMIT recordingChanged(false);
    });
    updateActions();
}

PictureMenu::~PictureMenu() = default;

void PictureMenu::setFileChooser(FileChooser chooser)
{
    chooseFile = std::move(chooser);
}

void PictureMenu::setErrorPresenter(ErrorPresenter presenter)
{
    presentError = std::move(presenter);
}

QMenu &PictureMenu::menu() const
{
    return *contextMenu;
}

void PictureMenu::popUp(const QPoint &at)
{
    // A window system may ask twice for one press of the menu key.
    if (contextMenu->isVisible())
        return;
    contextMenu->popup(pictureBox.mapToGlobal(at));
}

QImage PictureMenu::picture() const
{
    return pictureBox.grab(pictureBox.contentsRect()).toImage();
}

bool PictureMenu::savePicture(const QString &path)
{
    if (picture().save(path, "PNG"))
        return true;
    if (presentError)
        presentError(QStringLiteral("The picture could not be saved as %1").arg(path));
    return false;
}

void PictureMenu::copyPicture()
{
    QApplication::clipboard()->setImage(picture());
}

bool PictureMenu::startRecording(const QString &path)
{
    QString error;
    if (!recorder.start(path, &error)) {
        if (presentError)
            presentError(u"The recording could not be started: " + error);
        return false;
    }
    updateActions();
    Q_EMIT recordingChanged(true);
    return true;
}

void PictureMenu::stopRecording()
{
    recorder.stop();
}

bool PictureMenu::isRecording() const
{
    return recorder.isRecording();
}

void PictureMenu::record(const QByteArray &datagram)
{
    recorder.record(datagram);
}

void PictureMenu::chooseAndSave()
{
    QString path
        = chooseFile(QStringLiteral("Save picture"), QStringLiteral("PNG pictures (*.png)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(u".png", Qt::CaseInsensitive))
        path += u".png";
    savePicture(path);
}

void PictureMenu::chooseAndRecord()
{
    QString path = chooseFile(QStringLiteral("Record"), QStringLiteral("XML movies (*.bml)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(u".bml", Qt::CaseInsensitive))
        path += u".bml";
    startRecording(path);
}

void PictureMenu::updateActions()
{
    recordAction->setVisible(!recorder.isRecording());
    stopAction->setVisible(recorder.isRecording());
}
