#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QTimer>

#include <chrono>

class Drawing;
class QPainter;
class QRegion;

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

    // The persistent image, black where nothing was drawn; always the inner size. A box that
    // keeps a drawing of its own writes it into the image first.
    QImage &image();

    // A drawing kept in a form of its own (the renderer's cells), over the image; nullptr for
    // none. The box does not own it.
    void setDrawing(Drawing *kept);
    bool hasImage() const { return drawing; }
    // The drawing covers the whole box again, so the image is dropped until it is asked for.
    void releaseImage();

    // Shows another box's image without copying it; nullptr shows only the background. Pictures
    // set faster than the screen refreshes are shown at its pace, the newest one each time.
    void setPicture(const QImage *picture);
    // Shows another box's drawing: what changed in it since it was last shown is repainted, at
    // the screen's pace, straight from the drawing.
    void setPicture(const PictureBox &source);
    const QImage *picture() const;

    // How long a new picture may wait before it is shown: one refresh of the box's screen.
    std::chrono::milliseconds refreshInterval() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool fits(int outerWidth, int outerHeight) const;
    void fitImage();
    void requestShow();
    void showNewest();
    void paintDrawing(QPainter &painter, const QRegion &region, const QPoint &origin);

    // Only a box that is drawn into keeps an image, so the visible box costs no second surface.
    bool drawing = false;
    QImage persistent;
    Drawing *kept = nullptr;
    const QImage *shown = nullptr;
    const PictureBox *shownBox = nullptr;
    // A new picture, or one shown anew, is repainted whole once.
    bool wholeBox = true;

    // While pictures keep coming the timer runs and shows the newest once a tick; a tick with
    // nothing new stops it, so that the next lone picture is shown at once.
    QTimer refresh;
    QElapsedTimer sinceShown;
    bool pending = false;
};
