#ifndef KLV05_UI_MESSAGE_BOXES_H
#define KLV05_UI_MESSAGE_BOXES_H

// The program's message boxes: modal to the given window, or to the active window when none
// is given. Captions "Ostrzeżenie", "Informacja", "Potwierdzenie" (Tak / Nie).

#include <QString>

class QWidget;

namespace klv05::ui {

void ShowWarning(QWidget* parent, const QString& text);
void ShowInformation(QWidget* parent, const QString& text);
// With details the user may unfold (a list too long for the box itself).
void ShowInformation(QWidget* parent, const QString& text, const QString& details);
// True for "Tak".
bool AskConfirmation(QWidget* parent, const QString& text);
// A port error, with the error icon.
void ShowError(QWidget* parent, const QString& text);
// A warning that does not wait for the user (from places that cannot block).
void ShowWarningLater(QWidget* parent, const QString& text);

} // namespace klv05::ui

#endif
