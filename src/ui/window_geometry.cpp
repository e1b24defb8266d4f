#include "ui/window_geometry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <optional>
#include <utility>

namespace klv05::ui {
namespace {

// The frame's margins the window had when last seen framed in its normal state: those of a
// maximised window differ (no border, another title bar), and its place is stored as the
// normal frame's.
const char* const kNormalMarginsProperty = "klv05_normal_frame_margins";

void RememberNormalMargins(QWidget* window)
{
    const QMargins m = window->windowHandle()->frameMargins();
    window->setProperty(kNormalMarginsProperty,
                        QRect(QPoint(m.left(), m.top()), QPoint(m.right(), m.bottom())));
}

std::optional<QMargins> NormalMargins(const QWidget* window)
{
    const QVariant v = window->property(kNormalMarginsProperty);
    if (!v.isValid())
        return std::nullopt;
    const QRect r = v.toRect();
    return QMargins(r.left(), r.top(), r.right(), r.bottom());
}

bool IsFramed(const QWidget* window)
{
    const QWindow* h = window->windowHandle();
    return h && h->isExposed() && !h->frameMargins().isNull();
}

// Moves the client area there, keeping whether the window was sized (a window not sized
// before it shows takes the size its contents ask for).
void SetClientPlace(QWidget* window, QPoint client)
{
    if (window->geometry().topLeft() == client && window->testAttribute(Qt::WA_Moved))
        return;
    const bool sized = window->testAttribute(Qt::WA_Resized);
    window->setGeometry(QRect(client, window->size()));
    window->setAttribute(Qt::WA_Resized, sized);
}

// The frame's margins as the window system has them now: QWidget::frameGeometry() keeps those
// of the window's last move, which may have come before the window manager framed it.
void PlaceFramed(QWidget* window, QPoint topLeft)
{
    const QMargins m = window->windowHandle()->frameMargins();
    if (window->windowState() == Qt::WindowNoState)
        RememberNormalMargins(window);
    SetClientPlace(window, topLeft + QPoint(m.left(), m.top()));
}

// The frame a window not framed yet will get: as it had before, else as its owner's, else as
// any framed window's of the program; none when no window is framed (no window manager, or
// the program's first window).
QMargins KnownFrameMargins(const QWidget* window)
{
    const auto margins = [](const QWidget* w) {
        const QWindow* h = w ? w->windowHandle() : nullptr;
        return h ? h->frameMargins() : QMargins();
    };
    if (const QMargins own = margins(window); !own.isNull())
        return own;
    if (window->parentWidget() && IsFramed(window->parentWidget()->window()))
        return margins(window->parentWidget()->window());
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (IsFramed(w))
            return margins(w);
    }
    return {};
}

// Puts a created window's frame where asked once the window manager has framed it. Before
// that the window has no frame: Qt puts the client area at the point, and the window manager
// then hangs the frame (title bar, border) above and left of it; a window placed that way at
// every start would creep up by its title bar each time.
class FramePlacer : public QObject
{
public:
    // The window manager announces the frame when it maps the window, at times a moment
    // after the first exposure; without a window manager no frame comes at all.
    static constexpr int kFrameWaitMs = 1000;
    static constexpr int kFrameRetryMs = 20;

    static void Place(QWidget* window, QPoint topLeft)
    {
        FramePlacer* placer = Of(window);
        if (!placer) {
            placer = new FramePlacer(window);
            placer->setObjectName(kName);
        }
        placer->FTarget = topLeft;
        placer->FWait.start();
        window->windowHandle()->installEventFilter(placer);
    }

    // A window to be maximised while its place is still to be put right is maximised once
    // it was put there: the window manager keeps that place as the one it comes back to,
    // and the place stored at the end is that place again (a window maximised before its
    // frame was known comes back with its title bar where its client area was meant to be).
    static bool MaximiseWhenPlaced(QWidget* window)
    {
        // Windows of a platform without frames (offscreen) are never framed: nothing to wait for.
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1StringView("offscreen") || platform == QLatin1StringView("minimal"))
            return false;
        FramePlacer* placer = Of(window);
        if (!placer || !placer->FTarget)
            return false;
        placer->FMaximise = true;
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && FWindow->windowHandle() == watched
            && FWindow->windowHandle()->isExposed()) {
            watched->removeEventFilter(this);
            PlaceWhenFramed();
        }
        return false;
    }

private:
    static constexpr const char* kName = "klv05_frame_placer";

    explicit FramePlacer(QWidget* window) : QObject(window), FWindow(window) {}

    static FramePlacer* Of(QWidget* window)
    {
        return static_cast<FramePlacer*>(
            window->findChild<QObject*>(QLatin1StringView(kName), Qt::FindDirectChildrenOnly));
    }

    void PlaceWhenFramed()
    {
        if (!FTarget || !FWindow->windowHandle())
            return;
        if (FWindow->windowState() != Qt::WindowNoState) {
            Done();
            return;
        }
        if (IsFramed(FWindow)) {
            PlaceFramed(FWindow, *FTarget);
            Done();
            return;
        }
        if (FWait.hasExpired(kFrameWaitMs)) {
            Done();
            return;
        }
        QTimer::singleShot(kFrameRetryMs, this, [this] { PlaceWhenFramed(); });
    }

    void Done()
    {
        FTarget.reset();
        if (std::exchange(FMaximise, false))
            FWindow->setWindowState((FWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    }

    QWidget* FWindow;
    std::optional<QPoint> FTarget;
    bool FMaximise = false;
    QElapsedTimer FWait;
};

} // namespace

QRect DesktopRect()
{
    QRect all;
    for (const QScreen* s : QGuiApplication::screens())
        all |= s->geometry();
    return all;
}

QPoint FramePosition(const QWidget* window)
{
    // A hidden window's native data may be gone or reset; Qt's own record is kept.
    const QWindow* h = window->windowHandle();
    return h && window->isVisible() ? h->framePosition() : window->pos();
}

void MoveFrameTo(QWidget* window, QPoint topLeft)
{
    if (IsFramed(window)) {
        PlaceFramed(window, topLeft);
        return;
    }
    // Not framed yet. Qt passes a corner given before the window exists on to the window
    // manager as the frame's only until something resizes the window after it was created
    // (its own first sizing, the window scale), so the window is created here and placed by
    // its client area, inside a frame as wide as the other windows' frames; once framed it
    // is put right.
    window->winId();
    const QMargins m = KnownFrameMargins(window);
    SetClientPlace(window, topLeft + QPoint(m.left(), m.top()));
    FramePlacer::Place(window, topLeft);
}

QWidget* OpenerWindow(QWidget* fallback)
{
    QWidget* active = QApplication::activeWindow();
    if (active && active->isVisible() && active->windowType() != Qt::Popup)
        return active;
    return fallback ? fallback->window() : nullptr;
}

void GiveFocusBack(QWidget* opener)
{
    if (!opener || !opener->isVisible())
        return;
    // The window manager would pick a window of its own choosing: the main window for a
    // dialog of the bus status window, whichever lies under it for a window of its own.
    opener->raise();
    opener->activateWindow();
}

void CentreOver(QWidget* window, const QWidget* owner)
{
    if (!owner || !owner->window()->isVisible())
        return;
    const QWidget* o = owner->window();
    // A window sized on purpose keeps its size; the others take what their contents ask.
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    // The window's own frame is not known before it shows: taken as wide as its owner's.
    QMargins m;
    if (const QWindow* h = o->windowHandle())
        m = h->frameMargins();
    QRect client(QPoint(), window->size());
    client.moveCenter(o->geometry().center());
    MoveFrameTo(window, client.topLeft() - QPoint(m.left(), m.top()));
}

QRect NormalFramePlacement(const QWidget* window)
{
    if (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // The normal client area inside the normal frame, whose margins are not those the
        // window has now.
        const QRect normal = window->normalGeometry();
        if (normal.isValid()) {
            const std::optional<QMargins> m = NormalMargins(window);
            const QPoint corner = m ? QPoint(m->left(), m->top())
                                    : window->geometry().topLeft() - FramePosition(window);
            return QRect(normal.topLeft() - corner, normal.size());
        }
    }
    return QRect(FramePosition(window), window->size());
}

void NoteNormalFrame(QWidget* window)
{
    if (window->windowState() == Qt::WindowNoState && IsFramed(window) && !NormalMargins(window))
        RememberNormalMargins(window);
}

bool MaximiseOncePlaced(QWidget* window)
{
    return FramePlacer::MaximiseWhenPlaced(window);
}

} // namespace klv05::ui
