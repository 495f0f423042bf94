#include "window/formaccessible.h"

#include "widgets/accessiblelabel.h"
#include "widgets/picturebox.h"
#include "window/form1.h"

#include <QFrame>
#include <QLabel>

namespace {

// The picture's context menu is one of its actions, for a screen reader that cannot right-click.
class AccessiblePicture : public QAccessibleWidget
{
public:
    explicit AccessiblePicture(QWidget *picture)
        : QAccessibleWidget(picture, QAccessible::Graphic)
    { }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }
    void doAction(const QString &name) override
    {
        if (name != showMenuAction())
            return QAccessibleWidget::doAction(name);
        Q_EMIT widget()->customContextMenuRequested(widget()->contentsRect().center());
    }
};

bool isSeparator(const QWidget *widget)
{
    const auto *frame = qobject_cast<const QFrame *>(widget);
    return frame && (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine);
}

QAccessibleInterface *createInterface(const QString &, QObject *object)
{
    if (auto *window = qobject_cast<Form1 *>(object))
        return new FormAccessible(window);
    if (!qobject_cast<Form1 *>(object->parent()))
        return nullptr;
    if (auto *label = qobject_cast<QLabel *>(object))
        return new AccessibleLabel(label);
    if (auto *picture = qobject_cast<PictureBox *>(object))
        return new AccessiblePicture(picture);
    return nullptr;
}

} // namespace

FormAccessible::FormAccessible(QWidget *window)
    : QAccessibleWidget(window, QAccessible::Window)
{ }

QList<QWidget *> FormAccessible::shownChildren() const
{
    QList<QWidget *> shown;
    for (QObject *object : widget()->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && !child->isHidden() && !isSeparator(child))
            shown.append(child);
    }
    return shown;
}

int FormAccessible::childCount() const
{
    return int(shownChildren().size());
}

QAccessibleInterface *FormAccessible::child(int index) const
{
    const QList<QWidget *> shown = shownChildren();
    return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index])
                                              : nullptr;
}

int FormAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    return int(shownChildren().indexOf(qobject_cast<QWidget *>(child->object())));
}

void FormAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(createInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
