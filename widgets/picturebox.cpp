#include "widgets/picturebox.h"

#include "widgets/surface.h"
#include "widgets/twips.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBorderWidth = 2;
// A screen that tells no refresh rate is taken to refresh 60 times a second.
constexpr std::chrono::milliseconds kDefaultRefresh{17};

} // namespace

PictureBox::PictureBox(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kBorderWidth);
    // Every pixel of the box is painted by the box, so nothing beneath it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    refresh.setTimerType(Qt::PreciseTimer);
    connect(&refresh, &QTimer::timeout, this, [this] {
        if (pending)
            showNewest();
        else
            refresh.stop();
    });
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
    if (!pixels || !fits(*pixels, height()))
        return;
    const QMargins border = contentsMargins();
    setFixedSize(std::max(*pixels, border.left() + border.right()), height());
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
    if (kept)
        kept->flatten(persistent);
    return persistent;
}

void PictureBox::setDrawing(Drawing *drawing)
{
    kept = drawing;
}

void PictureBox::releaseImage()
{
    drawing = false;
    persistent = QImage();
}

void PictureBox::setPicture(const QImage *picture)
{
    wholeBox = wholeBox || picture != shown || shownBox;
    shown = picture;
    shownBox = nullptr;
    requestShow();
}

void PictureBox::setPicture(const PictureBox &source)
{
    wholeBox = wholeBox || shownBox != &source;
    shown = nullptr;
    shownBox = &source;
    requestShow();
}

void PictureBox::requestShow()
{
    if (refresh.isActive()) {
        pending = true;
        return;
    }
    const std::chrono::milliseconds interval = refreshInterval();
    if (!sinceShown.isValid() || sinceShown.elapsed() >= interval.count()) {
        showNewest();
        return;
    }
    pending = true;
    refresh.start(interval);
}

const QImage *PictureBox::picture() const
{
    return shownBox ? &shownBox->persistent : shown;
}

std::chrono::milliseconds PictureBox::refreshInterval() const
{
    const QScreen *shownOn = screen();
    const qreal hertz = shownOn ? shownOn->refreshRate() : 0;
    if (!(hertz >= 1))
        return kDefaultRefresh;
    return std::chrono::milliseconds(std::max(qRound(1000 / hertz), 1));
}

// A new picture repaints the inner area only: the border stays as the last resize drew it. Of a
// drawing only what changed is repainted, so the window system copies no more than that.
void PictureBox::showNewest()
{
    pending = false;
    sinceShown.start();
    const QRect inner = contentsRect();
    if (shownBox && shownBox->kept) {
        bool whole = false;
        const QRegion changed = shownBox->kept->takeChanged(whole);
        if (!whole && !wholeBox) {
            update(changed.translated(inner.topLeft()) & inner);
            return;
        }
    }
    wholeBox = false;
    update(inner);
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    const QRect inner = contentsRect();
    QRect image;
    if (shownBox && shownBox->kept) {
        image = QRect(inner.topLeft(), QSize(shownBox->scaleWidth(), shownBox->scaleHeight()))
            & inner;
        const QRegion region = event->region() & image;
        if (!region.isEmpty()) {
            paintDrawing(painter, region, inner.topLeft());
            // A grab paints into a pixmap of its own and leaves the window as it was.
            const QPaintEngine *engine = painter.paintEngine();
            QBackingStore *store = backingStore();
            if (engine && store && engine->paintDevice() == store->paintDevice())
                shownBox->kept->markShown(region.translated(-inner.topLeft()));
        }
    } else if (shown && !shown->isNull()) {
        image = QRect(inner.topLeft(), shown->size()) & inner;
        const QRect target = area & image;
        if (!target.isEmpty())
            painter.drawImage(target, *shown, target.translated(-inner.topLeft()));
    }
    // Black only where no image lies: right of it, and below it.
    if (image.isEmpty()) {
        painter.fillRect(area & inner, Qt::black);
    } else {
        const QRect right(QPoint(image.right() + 1, inner.top()), inner.bottomRight());
        const QRect below(
            QPoint(inner.left(), image.bottom() + 1), QPoint(image.right(), inner.bottom()));
        painter.fillRect(area & right, Qt::black);
        painter.fillRect(area & below, Qt::black);
    }
    if (!inner.contains(area))
        drawFrame(&painter);
}

// Straight into the window's backing store where it is a plain 32-bit image at one device pixel
// per pixel, as on X11 and the offscreen platform: one write per shown pixel, no copy between.
void PictureBox::paintDrawing(QPainter &painter, const QRegion &region, const QPoint &origin)
{
    const QRegion area = region.translated(-origin);
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    const QTransform transform = painter.deviceTransform();
    if (device && device->devType() == QInternal::Image
        && transform.type() <= QTransform::TxTranslate) {
        auto *store = static_cast<QImage *>(device);
        const QImage::Format format = store->format();
        if (store->devicePixelRatio() == 1 && store->isDetached()
            && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied
                || format == QImage::Format_ARGB32)) {
            shownBox->kept->paint(*store, transform.map(origin), area, shownBox->persistent);
            return;
        }
    }
    // Anywhere else (a grab into a pixmap, a scaled screen) through an image of the area.
    const QRect bounds = region.boundingRect();
    QImage part(bounds.size(), QImage::Format_RGB32);
    if (part.isNull())
        return;
    shownBox->kept->paint(part, origin - bounds.topLeft(), area, shownBox->persistent);
    painter.drawImage(bounds.topLeft(), part);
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
    if (resized.isNull() && !inner.isEmpty())
        return;
    resized.fill(Qt::black);
    const int rows = std::min(resized.height(), persistent.height());
    const qsizetype rowBytes = qsizetype(std::min(resized.width(), persistent.width())) * 4;
    for (int y = 0; y < rows; ++y)
        std::memcpy(resized.scanLine(y), persistent.constScanLine(y), size_t(rowBytes));
    persistent = std::move(resized);
}
