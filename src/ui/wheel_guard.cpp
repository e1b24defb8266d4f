#include "ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace klv05::ui {
namespace {

class WheelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !IsWheelGuarded(w))
            return false;
        if (event->type() == QEvent::Polish) {
            // The wheel would give them the focus first and then turn them.
            if (w->focusPolicy() == Qt::WheelFocus)
                w->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (w->hasFocus())
            return false;
        return PassToScrollArea(w, static_cast<QWheelEvent*>(event));
    }

private:
    // Handed to the nearest scroll area, which scrolls; with none around, the event goes on
    // to the parents as an ignored one.
    static bool PassToScrollArea(QWidget* w, QWheelEvent* event)
    {
        for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(p);
            if (!area)
                continue;
            QWidget* viewport = area->viewport();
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

} // namespace

bool IsWheelGuarded(const QWidget* w)
{
    return qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w);
}

void InstallWheelGuard(QApplication& app)
{
    const QString name = QStringLiteral("klv05_wheel_guard");
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* guard = new WheelGuard(&app);
    guard->setObjectName(name);
    app.installEventFilter(guard);
}

} // namespace klv05::ui
