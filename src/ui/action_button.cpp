/*
 * Ties a button to an action through two signal connections, keeping no state of its own.
 */
#include "ui/action_button.h"

#include <QAbstractButton>
#include <QAction>

namespace klv05::ui {

void ShowAction(QAbstractButton* button, QAction* action)
{
    const auto follow = [button, action] {
        button->setText(action->text());
        button->setEnabled(action->isEnabled());
    };
    follow();
    // Passing button as context drops this connection when the button is destroyed, so follow
    // never runs on a dead pointer.
    QObject::connect(action, &QAction::changed, button, follow);
    QObject::connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
}

} // namespace klv05::ui
