#pragma once

#include <QWidget>

#include <memory>

class FrameRenderer;
class Palette;
class PictureMenu;
class QLineEdit;
class SettingsFile;
class StreamConnection;
class UdpEndpoint;

// The program's one window: every control at its place, the subsystems composed and wired to
// them, select-all on focus for the text boxes, and the start-up and shut-down sequences.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    // The settings are kept beside the executable unless another folder is given (tests).
    explicit Form1(const QString &settingsFolder = QString(), QWidget *parent = nullptr);
    ~Form1() override;

    // The composed subsystems, for tests.
    Palette &palette() const;
    FrameRenderer &renderer() const;
    StreamConnection &connection() const;
    UdpEndpoint &endpoint() const;
    SettingsFile &settingsFile() const;
    PictureMenu &pictureMenu() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Parts;

    void Sel(QLineEdit *box);
    void showError(const QString &text);

    std::unique_ptr<Parts> parts;
    // The box that the mouse has just given the focus to, until that click's release.
    QLineEdit *focusClick = nullptr;
    bool shutDown = false;
};
