/*
 * Puts one shared event filter on the spin boxes and drop-down lists found under a window. The
 * filter lets wheel events through to a focused control; otherwise it keeps them from the control
 * and sends a copy to the nearest scroll area. Guarding a window again only adds the controls not
 * yet marked.
 */
#include "ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QWheelEvent>

namespace klv05::ui {
namespace {

const char* const kGuardedProperty = "klv05_wheel_guarded";

class WheelGuard : public QObject
{
public:
    using QObject::QObject;

    static WheelGuard* Get()
    {
        // The application owns the filter, and the QPointer turns null when it is destroyed, so a
        // later call never returns a dangling pointer.
        static QPointer<WheelGuard> guard;
        if (!guard)
            guard = new WheelGuard(QCoreApplication::instance());
        return guard;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (w->hasFocus())
            return false;
        return PassToScrollArea(w, static_cast<QWheelEvent*>(event));
    }

private:
    // Handed to the nearest scroll area, which scrolls; with none around, the event goes on
    // to the parents as an ignored one.
    static bool PassToScrollArea(QWidget* w, QWheelEvent* event)
    {
        // The search stops below the window itself, so a scroll area that is a window is not
        // considered.
        for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(p);
            if (!area)
                continue;
            QWidget* viewport = area->viewport();
            // The copy needs a position in the viewport's coordinates; the original's is relative
            // to the control.
            const QPointF at = viewport->mapFromGlobal(event->globalPosition());
            QWheelEvent passed(at, event->globalPosition(), event->pixelDelta(),
                               event->angleDelta(), event->buttons(), event->modifiers(),
                               event->phase(), event->inverted(), event->source(),
                               event->pointingDevice());
            QCoreApplication::sendEvent(viewport, &passed);
            event->accept();
            return true;
        }
        event->ignore();
        return true;
    }
};

void Guard(QWidget* control)
{
    // The mark keeps repeated calls from touching a control's focus policy again.
    if (control->property(kGuardedProperty).toBool())
        return;
    control->setProperty(kGuardedProperty, true);
    // The wheel would give them the focus first and then turn them.
    if (control->focusPolicy() == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(WheelGuard::Get());
}

} // namespace

void GuardWheelOf(QWidget* window)
{
    // Without an application the filter would have no owner.
    if (!window || !QCoreApplication::instance())
        return;
    for (QAbstractSpinBox* spin : window->findChildren<QAbstractSpinBox*>())
        Guard(spin);
    for (QComboBox* box : window->findChildren<QComboBox*>())
        Guard(box);
}

} // namespace klv05::ui
