#include "ui/window_hooks.h"

#include "busmaster/window_hooks.h"
#include "link/window_hooks.h"
#include "serial/window_hooks.h"
#include "storage/QVDataStorageXML.h"
#include "storage/window_hooks.h"
#include "ui/CommForm.h"
#include "ui/QVAdrISDebugForm.h"
#include "ui/QVAdrISDiagForm.h"
#include "ui/QVAdrISFormKonf.h"
#include "ui/QVAdrISServerInfoForm.h"
#include "ui/QVAdrISServerSzukUrzForm.h"
#include "ui/QVStorageSkalaFormyEditForm.h"
#include "ui/UrzInfoForm.h"
#include "ui/UserDataForm.h"
#include "ui/message_boxes.h"
#include "ui/wheel_guard.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <optional>
#include <utility>

namespace klv05::ui {
namespace {

const char* const kScaleProperty = "klv05_scale";
const char* const kBaseFontProperty = "klv05_base_point_size";
const char* const kNoRescaleProperty = "klv05_no_rescale";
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

// A window as the settings store sees it, and the hooks on its showing and closing.
class WidgetFormAccess : public QObject, public storage::TFormAccess
{
public:
    WidgetFormAccess(QWidget* window, storage::TQVStorage& storage)
        : FWindow(window), FStorage(storage)
    {
        window->installEventFilter(this);
        // A dialog closed by accept()/reject() gets no close event of its own; its end is
        // the moment to save.
        if (auto* dialog = qobject_cast<QDialog*>(window))
            connect(dialog, &QDialog::finished, this, [this] { FStorage.FormCloseQuery(true); });
    }

    QRect Placement() const override
    {
        if (!FWindow)
            return {};
        if (FWindow->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
            // The normal client area inside the normal frame, whose margins are not those
            // the window has now.
            const QRect normal = FWindow->normalGeometry();
            if (normal.isValid()) {
                const std::optional<QMargins> m = NormalMargins(FWindow);
                const QPoint corner = m ? QPoint(m->left(), m->top())
                                        : FWindow->geometry().topLeft() - FramePosition(FWindow);
                return QRect(normal.topLeft() - corner, normal.size());
            }
        }
        return QRect(FramePosition(FWindow), FWindow->size());
    }
    void SetSize(const QSize& size) override
    {
        if (FWindow)
            FWindow->resize(size);
    }
    void MoveFrameTo(const QPoint& topLeft) override
    {
        if (FWindow)
            ui::MoveFrameTo(FWindow, topLeft);
    }
    int State() const override
    {
        if (!FWindow)
            return 0;
        const Qt::WindowStates s = FWindow->windowState();
        return s & Qt::WindowMinimized ? 1 : s & (Qt::WindowMaximized | Qt::WindowFullScreen) ? 2 : 0;
    }
    void SetState(int state) override
    {
        if (!FWindow)
            return;
        if (state == 2 && FramePlacer::MaximiseWhenPlaced(FWindow))
            return;
        Qt::WindowStates s = FWindow->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
        if (state == 1)
            s |= Qt::WindowMinimized;
        else if (state == 2)
            s |= Qt::WindowMaximized;
        FWindow->setWindowState(s);
    }
    bool Sizeable() const override
    {
        return FWindow && FWindow->minimumSize() != FWindow->maximumSize();
    }
    QRect Desktop() const override { return DesktopRect(); }
    void ApplyScale(int percent) override { ScaleWindowTo(FWindow, percent); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != FWindow)
            return false;
        // The first time the window is seen framed in its normal state, its frame is known
        // for a place stored while it is maximised.
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize)
            && FWindow->windowState() == Qt::WindowNoState && IsFramed(FWindow)
            && !NormalMargins(FWindow))
            RememberNormalMargins(FWindow);
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            GuardWheelOf(FWindow);
            try {
                FStorage.FormShow();
            } catch (const std::exception& e) {
                // Qt carries no exception through an event handler: the window shows with
                // what was read before the bad value, and the user is told.
                ShowWarningLater(FWindow, QString::fromUtf8(e.what()));
            }
            return false;
        }
        if (event->type() == QEvent::Close && !qobject_cast<QDialog*>(FWindow.data())) {
            // The window's own close handler decides first; only an allowed close saves.
            static_cast<QObject*>(FWindow.data())->event(event);
            FStorage.FormCloseQuery(event->isAccepted());
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> FWindow;
    storage::TQVStorage& FStorage;
};

void ScaleFont(QWidget* w, double factor)
{
    QVariant base = w->property(kBaseFontProperty);
    if (!base.isValid()) {
        base = w->font().pointSizeF();
        w->setProperty(kBaseFontProperty, base);
    }
    QFont f = w->font();
    f.setPointSizeF(base.toDouble() * factor);
    w->setFont(f);
}

void RescaleOpenWindows(int percent)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        QWidget* w = *it;
        if (!w->isVisible() || w->property(kNoRescaleProperty).toBool())
            continue;
        ScaleWindowTo(w, percent);
        for (auto* s : w->findChildren<storage::TQVStorage*>(Qt::FindDirectChildrenOnly))
            s->ZmianaSkali();
    }
}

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

int WindowScale(const QWidget* window)
{
    const QVariant v = window ? window->property(kScaleProperty) : QVariant();
    return v.isValid() ? v.toInt() : 100;
}

void ScaleWindowTo(QWidget* window, int percent)
{
    if (!window || percent <= 0 || percent == WindowScale(window))
        return;
    const double ratio = double(percent) / WindowScale(window);
    const double factor = percent / 100.0;
    window->setProperty(kScaleProperty, percent);
    // The window's font reaches every control that does not set its own; those that do
    // (bold captions, fixed-pitch fields) are scaled one by one.
    ScaleFont(window, factor);
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->isWindow())
            continue;
        if (child->property(kBaseFontProperty).isValid()
            || (child->testAttribute(Qt::WA_SetFont)
                && (child->font().resolveMask() & QFont::SizeResolved)))
            ScaleFont(child, factor);
    }
    const QSize size(int(std::lround(window->width() * ratio)),
                     int(std::lround(window->height() * ratio)));
    window->resize(size.expandedTo(window->minimumSizeHint()));
}

storage::TQVDataStorageXml* NewScaleOnlyStorage(QWidget* window)
{
    auto* storage = new storage::TQVDataStorageXml(window);
    storage->setObjectName(QStringLiteral("QVDS"));
    storage->SetZachowajPozFormy(false);
    storage->SetZachowajSizeFormy(false);
    storage->SetZachowajSkaleFormy(true);
    return storage;
}

storage::TQVDataStorageXml* NewPlacedStorage(QWidget* window)
{
    auto* storage = new storage::TQVDataStorageXml(window);
    storage->setObjectName(QStringLiteral("QVDS"));
    storage->SetAktywny(true);
    storage->SetZachowajPozFormy(true);
    storage->SetZachowajSizeFormy(true);
    storage->SetZachowajSkaleFormy(true);
    storage->SetPrzesunOknoJesliZaEkranem(true);
    return storage;
}

void ExcludeFromRescaling(QWidget* window)
{
    window->setProperty(kNoRescaleProperty, true);
}

void InstallWindowHooks()
{
    // Every layer's whole value is built here and installed at once. A hook left out is
    // empty on purpose, and the layer behaves as without that window. There is one:
    //   busmaster: Ostrzezenie (the device's warning box: the configurator has never shown
    //              it, and a box popping up over the main window would change its behaviour)
    // tests/ui/window_hooks_test.cpp keeps the same list.
    storage::WindowHooks storageHooks;
    storageHooks.FormAccess =
        [](QObject* owner, storage::TQVStorage& storage) -> std::unique_ptr<storage::TFormAccess> {
        auto* window = qobject_cast<QWidget*>(owner);
        if (!window || !window->isWindow())
            return nullptr;
        return std::make_unique<WidgetFormAccess>(window, storage);
    };
    storageHooks.Rescaler = RescaleOpenWindows;
    storageHooks.ScreenDpi = [] {
        const QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->logicalDotsPerInch() : 96.0;
    };
    storageHooks.ScaleDialog = [](storage::TQVStorage& storage) {
        TSkalaFormyEditForm dialog(storage, qobject_cast<QWidget*>(storage.parent()));
        dialog.exec();
    };
    storage::WindowHooks::Install(std::move(storageHooks));

    serial::WindowHooks serialHooks;
    serialHooks.SettingsDialog = [](serial::TComPort& port) { return TCommFrm::Konfiguruj(port); };
    serialHooks.ErrorMessageBox = [](const QString& text) { ShowError(nullptr, text); };
    serial::WindowHooks::Install(std::move(serialHooks));

    klv05::link::WindowHooks linkHooks;
    linkHooks.Konfiguruj = [](klv05::link::TQVAdrIS& l) { return TQVAdrISFormKonf::Konfiguruj(l); };
    linkHooks.DiagPokaz = [](klv05::link::TQVAdrIS& l) { TQVAdrISDiagForm::Pokaz(l); };
    linkHooks.DebugPokaz = [](klv05::link::TQVAdrIS& l) { TQVAdrISDebugForm::Pokaz(l); };
    klv05::link::WindowHooks::Install(std::move(linkHooks));
    busmaster::WindowHooks busmasterHooks;
    busmasterHooks.InfoOkno = &TQVAdrISServerInfoForm::Okno;
    busmasterHooks.SzukanieOkno = &TQVAdrISServerSzukUrzForm::Utworz;
    busmasterHooks.UrzInfoOkno = &TUrzInfoForm::Pokaz;
    busmasterHooks.UserDataEditor = [](protocol::TAdrISRec_UserData& rec) { return Edytuj(rec); };
    busmasterHooks.MyDataEditor = [](protocol::TAdrISRec_AdrIS_MyData& rec) { return Edytuj(rec); };
    busmaster::WindowHooks::Install(std::move(busmasterHooks));
}

bool LoadQtTranslation(QApplication& app, const QString& language)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_") + language,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace klv05::ui
