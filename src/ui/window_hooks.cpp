#include "ui/window_hooks.h"

#include "serial/Comms.h"
#include "storage/QVStorage.h"
#include "ui/CommForm.h"
#include "ui/QVStorageSkalaFormyEditForm.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLibraryInfo>
#include <QPointer>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

#include <cmath>

namespace klv05::ui {
namespace {

const char* const kScaleProperty = "klv05_scale";
const char* const kBaseFontProperty = "klv05_base_point_size";
const char* const kNoRescaleProperty = "klv05_no_rescale";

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
            const QRect normal = FWindow->normalGeometry();
            if (normal.isValid())
                return QRect(normal.topLeft() - (FWindow->geometry().topLeft() - FWindow->pos()),
                             normal.size());
        }
        return QRect(FWindow->pos(), FWindow->size());
    }
    void SetPlacement(const QRect& r) override
    {
        if (!FWindow)
            return;
        FWindow->move(r.topLeft());
        FWindow->resize(r.size());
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
        if (event->type() == QEvent::Show && !event->spontaneous()) {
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

void ExcludeFromRescaling(QWidget* window)
{
    window->setProperty(kNoRescaleProperty, true);
}

void InstallWindowHooks()
{
    storage::SetFormAccessFactory(
        [](QObject* owner, storage::TQVStorage& storage) -> std::unique_ptr<storage::TFormAccess> {
            auto* window = qobject_cast<QWidget*>(owner);
            if (!window || !window->isWindow())
                return nullptr;
            return std::make_unique<WidgetFormAccess>(window, storage);
        });
    storage::GlobalnaSkalaFormy().SetRescaler(RescaleOpenWindows);
    storage::GlobalnaSkalaFormy().SetScreenDpi([] {
        const QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->logicalDotsPerInch() : 96.0;
    });
    storage::TQVStorage::SetScaleDialog([](storage::TQVStorage& storage) {
        TSkalaFormyEditForm dialog(storage, qobject_cast<QWidget*>(storage.parent()));
        dialog.exec();
    });
    serial::TComPort::SetSettingsDialog([](serial::TComPort& port) { return TCommFrm::Konfiguruj(port); });
    serial::TComPort::SetErrorMessageBox([](const QString& text) { ShowError(nullptr, text); });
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
