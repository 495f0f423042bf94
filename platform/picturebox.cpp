/*
 * Converts sizes in twips to pixels for a bordered box, and either paints a picture owned
 * elsewhere or keeps an image of its own to draw into. The setters check a size before applying
 * it. fitImage() then brings the own image to the inner size, but only after image() has been
 * called once.
 */
#include "platform/picturebox.h"

#include "platform/surface.h"
#include "platform/twips.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBorderWidth = 2;

} // namespace

PictureBox::PictureBox(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kBorderWidth);
}

float PictureBox::twipsWidth() const
{
    return float(width() * kTwipsPerPixel);
}

float PictureBox::twipsHeight() const
{
    return float(height() * kTwipsPerPixel);
}

// A size below the border leaves the border alone: a box squeezed inside its own border would
// measure a smaller border, and every later layout would be off by the difference.
void PictureBox::setTwipsWidth(float twips)
{
    const auto pixels = pixelsFromTwips(twips);
    // The new width is tested with the present height, since the two together decide the surface.
    if (!pixels || !fits(*pixels, height()))
        return;
    const QMargins border = contentsMargins();
    // With a border of 2 on each side, a request for 1 pixel gives 4.
    setFixedSize(std::max(*pixels, border.left() + border.right()), height());
    // Qt holds back the resize event of a hidden widget, so the image is fitted here without
    // waiting for it.
    fitImage();
}

void PictureBox::setTwipsHeight(float twips)
{
    const auto pixels = pixelsFromTwips(twips);
    if (!pixels || !fits(width(), *pixels))
        return;
    const QMargins border = contentsMargins();
    setFixedSize(width(), std::max(*pixels, border.top() + border.bottom()));
    fitImage();
}

int PictureBox::scaleWidth() const
{
    // Clamped because the border can exceed a very small box.
    return std::max(contentsRect().width(), 0);
}

int PictureBox::scaleHeight() const
{
    return std::max(contentsRect().height(), 0);
}

QImage &PictureBox::image()
{
    drawing = true;
    fitImage();
    return persistent;
}

void PictureBox::setPicture(const QImage *picture)
{
    // Only the pointer is kept: the image must outlive its use here, or be replaced by nullptr
    // first.
    shown = picture;
    update();
}

const QImage *PictureBox::picture() const
{
    return shown;
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    if (shown && !shown->isNull()) {
        const QRect inner = contentsRect();
        // Limits drawing to what needs repainting, lies inside the border and is covered by the
        // picture. With the inner area at (2,2), box point (10,10) shows picture point (8,8).
        const QRect target = event->rect() & inner & QRect(inner.topLeft(), shown->size());
        if (!target.isEmpty())
            painter.drawImage(target, *shown, target.translated(-inner.topLeft()));
    }
    // The frame goes last, over the black fill that also covered its area.
    drawFrame(&painter);
}

void PictureBox::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitImage();
}

bool PictureBox::fits(int outerWidth, int outerHeight) const
{
    const QMargins border = contentsMargins();
    const qint64 innerWidth = std::max(outerWidth - border.left() - border.right(), 0);
    const qint64 innerHeight = std::max(outerHeight - border.top() - border.bottom(), 0);
    return surfaceFits(innerWidth, innerHeight);
}

void PictureBox::fitImage()
{
    const QSize inner(scaleWidth(), scaleHeight());
    if (!drawing || persistent.size() == inner)
        return;
    // Keep what was drawn at the top-left; the newly uncovered area is black.
    QImage resized(inner, QImage::Format_RGB32);
    // A null image for a non-empty size means the allocation failed, so the old image is kept.
    if (resized.isNull() && !inner.isEmpty())
        return;
    resized.fill(Qt::black);
    const int rows = std::min(resized.height(), persistent.height());
    // RGB32 takes 4 bytes a pixel: going from 100x50 to 80x60 copies 50 rows of 320 bytes. Rows
    // are copied singly because the two images' strides may differ.
    const qsizetype rowBytes = qsizetype(std::min(resized.width(), persistent.width())) * 4;
    for (int y = 0; y < rows; ++y)
        std::memcpy(resized.scanLine(y), persistent.constScanLine(y), size_t(rowBytes));
    persistent = std::move(resized);
}
