#pragma once

#include <QImage>
#include <QObject>
#include <QRect>

#include <vector>

class QWidget;

// What the window system last received of a shown window: the pixels of its last flush, without
// painting anything anew (grab() would paint the widget afresh and hide a repaint that never came).
QImage onScreen(QWidget &window);

// Counts the paint events a widget receives and keeps the rectangle of each.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget);

    int count() const { return int(rects.size()); }
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
