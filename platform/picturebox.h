#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QTimer>

#include <chrono>

// A box with a sunken border and a black background, sized in twips. It either shows a picture
// from the top-left corner of its inner area (the visible output box), or keeps a persistent
// image of its inner size to draw into (the hidden drawing surface). Sizes whose surfaces would
// not fit in memory are refused and leave the old size.
class PictureBox : public QFrame
{
    Q_OBJECT

public:
    explicit PictureBox(QWidget *parent = nullptr);

    // Outer size in twips, as single-precision numbers. A set that is refused keeps the old size;
    // one smaller than the border gives the border alone.
    float twipsWidth() const;
    float twipsHeight() const;
    void setTwipsWidth(float twips);
    void setTwipsHeight(float twips);

    // Inner (drawable) area in pixels.
    int scaleWidth() const;
    int scaleHeight() const;

    // The persistent image, black where nothing was drawn; always the inner size.
    QImage &image();

    // Shows another box's image without copying it; nullptr shows only the background. Pictures
    // set faster than the screen refreshes are shown at its pace, the newest one each time.
    void setPicture(const QImage *picture);
    const QImage *picture() const;

    // How long a new picture may wait before it is shown: one refresh of the box's screen.
    std::chrono::milliseconds refreshInterval() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool fits(int outerWidth, int outerHeight) const;
    void fitImage();
    void showNewest();

    // Only a box that is drawn into keeps an image, so the visible box costs no second surface.
    bool drawing = false;
    QImage persistent;
    const QImage *shown = nullptr;

    // While pictures keep coming the timer runs and shows the newest once a tick; a tick with
    // nothing new stops it, so that the next lone picture is shown at once.
    QTimer refresh;
    QElapsedTimer sinceShown;
    bool pending = false;
};
