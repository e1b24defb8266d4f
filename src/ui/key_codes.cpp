/*
 * Watches key presses through a filter on the whole application and keeps those meant for widgets
 * of one window. Printable characters gather in a buffer, which the stop key hands to OnCode and
 * empties. The filter returns false on every path, so the controls still receive their keys.
 */
#include "ui/key_codes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace klv05::ui {

TQVKody::TQVKody(QWidget* window) : QObject(window), FWindow(window), FStopKey(Qt::Key_F4)
{
    qApp->installEventFilter(this);
}

bool TQVKody::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !FWindow)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != FWindow)
        return false;
    // The same event seen again at an ancestor of the last receiver is one key press passed
    // upwards. The address alone would not do, as a later event may reuse it.
    const bool passedUp = event == FLastEvent && FLastReceiver && FLastReceiver != watched
                          && widget->isAncestorOf(qobject_cast<QWidget*>(FLastReceiver.data()));
    FLastEvent = event;
    FLastReceiver = watched;
    if (passedUp)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == FStopKey) {
        const QString code = FTyped;
        // Emptied before the call, so that keys typed while OnCode runs start a new code.
        FTyped.clear();
        if (OnCode)
            OnCode(code);
        return false;
    }
    const QString text = key->text();
    if (text.size() == 1 && text[0].isPrint()) {
        FTyped += text;
        if (FTyped.size() > kMaxLength)
            FTyped.remove(0, FTyped.size() - kMaxLength);
    }
    return false;
}

} // namespace klv05::ui
