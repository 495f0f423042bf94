#include "widgets/windowsize.h"

#include "widgets/surface.h"
#include "widgets/twips.h"

#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

// The size the program last gave a window and when the window last took one; a child of the
// window, so it goes with it.
class PendingResize : public QObject
{
    Q_OBJECT

public:
    explicit PendingResize(QWidget &window)
        : QObject(&window)
        , window(window)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &PendingResize::handleTimeout);
    }

    // The size taken, even where the window shows less of it (see fitted()).
    QSize size() const { return requested ? target : window.size(); }

    void request(const QSize &size)
    {
        target = size;
        requested = true;
        waiting = true;
        if (timer.isActive())
            return;
        const qint64 since
            = applied.isValid() ? applied.elapsed() : WindowSize::kResizeInterval.count();
        timer.start(std::chrono::milliseconds(
            std::max<qint64>(WindowSize::kResizeInterval.count() - since, 0)));
    }

    void apply()
    {
        if (!waiting)
            return;
        waiting = false;
        window.setFixedSize(fitted());
        applied.start();
        moves = 0;
        keepOnScreen();
        // The window manager may place the window after it took the size: look once more.
        timer.start(WindowSize::kResizeInterval);
    }

private:
    void handleTimeout()
    {
        if (waiting)
            apply();
        else
            keepOnScreen();
    }

    // Some window managers (openbox) keep a window much taller than the screen at a place of
    // their own above its top, refusing every move, so its title bar cannot be reached. Once a
    // move has been refused like that, such a window is shown only as tall as the screen: the
    // picture's bottom is cut off, the title bar and the controls stay in reach.
    QSize fitted() const
    {
        const QScreen *screen = window.screen();
        if (!tallRefused || !screen)
            return target;
        const int decoration = window.frameGeometry().height() - window.height();
        const int room = screen->availableGeometry().height() - std::max(decoration, 0);
        return QSize(target.width(), std::max(std::min(target.height(), room), 1));
    }

    void keepOnScreen()
    {
        if (!window.isVisible() || window.isMinimized())
            return;
        const QScreen *screen = window.screen();
        if (!screen)
            return;
        const QRect room = screen->availableGeometry();
        const QRect frame = window.frameGeometry();
        const int x
            = std::max(std::min(frame.left(), room.right() + 1 - frame.width()), room.left());
        const int y
            = std::max(std::min(frame.top(), room.bottom() + 1 - frame.height()), room.top());
        if (QPoint(x, y) == frame.topLeft())
            return;
        if (moves > 0 && frame.top() < room.top() && frame.height() > room.height()
            && !tallRefused) {
            tallRefused = true;
            window.setFixedSize(fitted());
        } else if (moves >= kMovesTried) {
            return;
        } else {
            window.move(x, y);
        }
        // Whether the window manager let it move is seen a little later.
        ++moves;
        timer.start(WindowSize::kResizeInterval);
    }

    static constexpr int kMovesTried = 3;

    QWidget &window;
    QSize target;
    bool requested = false;
    bool waiting = false;
    // Moves asked for since the last size was taken.
    int moves = 0;
    bool tallRefused = false;
    QTimer timer;
    QElapsedTimer applied;
};

PendingResize *pendingOf(const QWidget &window)
{
    return window.findChild<PendingResize *>(QString(), Qt::FindDirectChildrenOnly);
}

QSize takenSize(const QWidget &window)
{
    const PendingResize *pending = pendingOf(window);
    return pending ? pending->size() : window.size();
}

void request(QWidget &window, const QSize &size)
{
    PendingResize *pending = pendingOf(window);
    if (!pending)
        pending = new PendingResize(window);
    pending->request(size);
}

} // namespace

namespace WindowSize {

float twipsWidth(const QWidget &window)
{
    return float(takenSize(window).width() * kTwipsPerPixel);
}

float twipsHeight(const QWidget &window)
{
    return float(takenSize(window).height() * kTwipsPerPixel);
}

void setTwipsWidth(QWidget &window, float twips)
{
    const auto client = pixelsFromTwips(twips);
    const QSize taken = takenSize(window);
    if (!client || !surfaceFits(*client, taken.height()))
        return;
    request(window, QSize(*client, taken.height()));
}

void setTwipsHeight(QWidget &window, float twips)
{
    const auto client = pixelsFromTwips(twips);
    const QSize taken = takenSize(window);
    if (!client || !surfaceFits(taken.width(), *client))
        return;
    request(window, QSize(taken.width(), *client));
}

void applyPending(QWidget &window)
{
    if (PendingResize *pending = pendingOf(window))
        pending->apply();
}

} // namespace WindowSize

#include "windowsize.moc"
