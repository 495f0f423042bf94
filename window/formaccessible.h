#pragma once

#include <QAccessibleWidget>

// The window as a screen reader meets it: a window rather than a bare filler, whose children are
// the controls a user reads or works; the separator lines and the hidden drawing surface, which
// show nothing of their own, are left out.
class FormAccessible : public QAccessibleWidget
{
public:
    explicit FormAccessible(QWidget *window);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

    // The interfaces of the window, its labels and its picture box; installed once, before the
    // window's first control exists, since an interface once made is kept for its object.
    static void install();

private:
    QList<QWidget *> shownChildren() const;
};
