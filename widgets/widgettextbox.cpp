/*
 * Passes text between the TextBox and Label interfaces and the Qt widgets behind them, which hold
 * the only copy.
 */
#include "widgets/widgettextbox.h"

#include "widgets/accessiblelabel.h"

#include <QLabel>
#include <QLineEdit>

QString LineEditTextBox::text() const
{
    return edit->text();
}

void LineEditTextBox::setText(const QString &text)
{
    edit->setText(text);
}

QString WidgetLabel::caption() const
{
    return label->text();
}

void WidgetLabel::setCaption(const QString &caption)
{
    // Frames set the same captions many times a second; an unchanged text needs no relayout.
    const QString old = label->text();
    if (old == caption)
        return;
    // The order matters: old was read before this call, and announceChange() takes the new text
    // from the label.
    label->setText(caption);
    AccessibleLabel::announceChange(label, old);
}

QString WidgetLabel::description() const
{
    return label->toolTip();
}

void WidgetLabel::setDescription(const QString &description)
{
    // description() reads back the tooltip alone, so both are set together.
    label->setToolTip(description);
    label->setAccessibleDescription(description);
}
