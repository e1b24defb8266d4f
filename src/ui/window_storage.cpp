#include "ui/window_storage.h"

#include "storage/QVDataStorageXML.h"
#include "storage/QVStorage.h"
#include "ui/message_boxes.h"
#include "ui/wheel_guard.h"
#include "ui/window_geometry.h"
#include "ui/window_scale.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <exception>

namespace klv05::ui {
namespace {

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

    QRect Placement() const override { return FWindow ? NormalFramePlacement(FWindow) : QRect(); }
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
        if (state == 2 && MaximiseOncePlaced(FWindow))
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
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            NoteNormalFrame(FWindow);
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

} // namespace

std::unique_ptr<storage::TFormAccess> NewWindowFormAccess(QObject* owner, storage::TQVStorage& storage)
{
    auto* window = qobject_cast<QWidget*>(owner);
    if (!window || !window->isWindow())
        return nullptr;
    return std::make_unique<WidgetFormAccess>(window, storage);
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

} // namespace klv05::ui
