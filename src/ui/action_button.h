#ifndef KLV05_UI_ACTION_BUTTON_H
#define KLV05_UI_ACTION_BUTTON_H

class QAbstractButton;
class QAction;

namespace klv05::ui {

// Makes a push button show an action (a menu's command shown again as a button): the button
// takes the action's text and follows its enabling, and a click triggers the action. The
// button keeps its own look; only the action is enabled or disabled from then on.
void ShowAction(QAbstractButton* button, QAction* action);

} // namespace klv05::ui

#endif
