/*
 * Captures a window's pixels through its screen and records paint events by filtering them.
 */
#include "tests/support/onscreen.h"

#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

QImage onScreen(QWidget &window)
{
    return window.screen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

PaintCounter::PaintCounter(QWidget *widget)
    : QObject(widget)
{
    widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject *watched, QEvent *event)
{
    // Only recorded, not consumed: the base filter returns false, so the widget still paints.
    if (event->type() == QEvent::Paint)
        rects.push_back(static_cast<QPaintEvent *>(event)->rect());
    return QObject::eventFilter(watched, event);
}
