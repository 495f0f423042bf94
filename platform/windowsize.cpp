/*
 * Sizes windows in twips while limiting how often they really change. A setter converts and checks
 * the new side, then stores the full target size in a PendingResize child of the window; its timer
 * applies the latest target, or applyPending() does so at once. The getters report a waiting
 * target as if already taken, so setting width and then height ends in one resize with both. After
 * each resize the window is also moved back onto its screen if needed.
 */
#include "platform/windowsize.h"

#include "platform/surface.h"
#include "platform/twips.h"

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

    QSize size() const { return waiting ? target : window.size(); }

    void request(const QSize &size)
    {
        target = size;
        waiting = true;
        // The running timer will pick up the new target, even if it was started only for the
        // second placement check. Restarting it would let a steady stream of requests postpone the
        // resize forever.
        if (timer.isActive())
            return;
        // A window not yet resized here counts as having waited the full interval, so its delay is
        // 0 and the resize happens once control returns to the event loop.
        const qint64 since
            = applied.isValid() ? applied.elapsed() : WindowSize::kResizeInterval.count();
        timer.start(std::chrono::milliseconds(
            std::max<qint64>(WindowSize::kResizeInterval.count() - since, 0)));
    }

    void apply()
    {
        if (!waiting)
            return;
        // Cleared before the resize so that code run by the resize event sees the window's real
        // size, and a request it makes is not lost.
        waiting = false;
        window.setFixedSize(target);
        applied.start();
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

    void keepOnScreen()
    {
        if (!window.isVisible() || window.isMinimized())
            return;
        const QScreen *screen = window.screen();
        if (!screen)
            return;
        const QRect room = screen->availableGeometry();
        const QRect frame = window.frameGeometry();
        // QRect::right() is the last pixel inside, hence the + 1. On a screen from 0 to 1919, a
        // frame 400 wide at 1700 moves to 1920 - 400 = 1520. One 2000 wide would get -80, and the
        // outer max puts it at 0, keeping its left edge visible.
        const int x
            = std::max(std::min(frame.left(), room.right() + 1 - frame.width()), room.left());
        const int y
            = std::max(std::min(frame.top(), room.bottom() + 1 - frame.height()), room.top());
        if (QPoint(x, y) != frame.topLeft())
            window.move(x, y);
    }

    QWidget &window;
    QSize target;
    bool waiting = false;
    QTimer timer;
    QElapsedTimer applied;
};

PendingResize *pendingOf(const QWidget &window)
{
    // Direct children only, so a resize pending for a nested widget is not taken for this
    // window's.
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
    // The new width is judged with the height that is waiting, not the one on screen. At a height
    // of 800 a width of 20000 passes (16,000,000 pixels); at 900 it makes 18,000,000, over the
    // limit of 16,777,216, and the call changes nothing.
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
