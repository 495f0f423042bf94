/*
 * Presents a QLabel to screen readers as read-only text, both as a name and by character and
 * position. The text queries fetch the label's text anew through shown(), so there is no cached
 * copy to keep in step. Code that changes the label calls announceChange() with the text it
 * replaced.
 */
#include "widgets/accessiblelabel.h"

#include <QFontMetrics>
#include <QLabel>

AccessibleLabel::AccessibleLabel(QLabel *label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{ }

QLabel *AccessibleLabel::label() const
{
    return static_cast<QLabel *>(widget());
}

QString AccessibleLabel::shown() const
{
    return label()->text();
}

QString AccessibleLabel::text(QAccessible::Text t) const
{
    // A name set on the label wins; its text stands in only while that is empty.
    if (t == QAccessible::Name && label()->accessibleName().isEmpty())
        return shown();
    return QAccessibleWidget::text(t);
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>> AccessibleLabel::relations(
    QAccessible::Relation match) const
{
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> found
        = QAccessibleWidget::relations(match);
    if (match & QAccessible::Labelled) {
        if (QWidget *buddy = label()->buddy())
            found.append({QAccessible::queryAccessibleInterface(buddy), QAccessible::Labelled});
    }
    return found;
}

void *AccessibleLabel::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is the second base, at another address than this, and a void pointer
    // cannot be adjusted later, so the cast is needed here.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void AccessibleLabel::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
}

int AccessibleLabel::selectionCount() const
{
    return 0;
}

void AccessibleLabel::addSelection(int, int) { }

void AccessibleLabel::removeSelection(int) { }

void AccessibleLabel::setSelection(int, int, int) { }

int AccessibleLabel::cursorPosition() const
{
    return 0;
}

void AccessibleLabel::setCursorPosition(int) { }

QString AccessibleLabel::text(int startOffset, int endOffset) const
{
    const QString all = shown();
    // Offsets are clamped, and a negative end means the end of the text: in "Speed", (-2, 3) gives
    // "Spe", (3, -1) gives "ed" and (4, 2) nothing.
    startOffset = qBound(0, startOffset, int(all.size()));
    if (endOffset < 0 || endOffset > all.size())
        endOffset = int(all.size());
    return startOffset < endOffset ? all.mid(startOffset, endOffset - startOffset) : QString();
}

int AccessibleLabel::characterCount() const
{
    return int(shown().size());
}

// Labels here are one line, drawn from the top-left corner of their contents (or centred).
QRect AccessibleLabel::characterRect(int offset) const
{
    const QString all = shown();
    if (offset < 0 || offset >= all.size())
        return {};
    const QFontMetrics metrics(label()->font());
    const QRect contents = label()->contentsRect();
    // Centred text starts after half the spare width: 40 pixels of text in contents 100 wide begin
    // 30 pixels in. The width of the text before offset is then added.
    int left = contents.left();
    if (label()->alignment() & Qt::AlignHCenter)
        left += (contents.width() - metrics.horizontalAdvance(all)) / 2;
    const QRect local(left + metrics.horizontalAdvance(all.left(offset)), contents.top(),
        metrics.horizontalAdvance(all.at(offset)), metrics.height());
    return QRect(label()->mapToGlobal(local.topLeft()), local.size());
}

int AccessibleLabel::offsetAtPoint(const QPoint &point) const
{
    // The point is in screen coordinates, as characterRect() returns them; one that hits no
    // character gives -1.
    for (int k = 0; k < characterCount(); ++k) {
        if (characterRect(k).contains(point))
            return k;
    }
    return -1;
}

void AccessibleLabel::scrollToSubstring(int, int) { }

QString AccessibleLabel::attributes(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

void AccessibleLabel::announceChange(QLabel *label, const QString &oldText)
{
    // Call this after the label has its new text, because the event reads it from there.
    if (!QAccessible::isActive())
        return;
    // QLabel itself reports the change of its name, which is its text while it has no name of
    // its own; a reader of the text interface is told what was replaced.
    QAccessibleTextUpdateEvent textChanged(label, 0, oldText, label->text());
    QAccessible::updateAccessibility(&textChanged);
}
