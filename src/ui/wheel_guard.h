#ifndef KLV05_UI_WHEEL_GUARD_H
#define KLV05_UI_WHEEL_GUARD_H

// Spin boxes and drop-down lists take the mouse wheel only while they have the focus (a click
// or Tab gives it, the wheel does not). A wheel turn over one that has no focus goes to the
// scroll area around it, so scrolling a long table never edits the values it passes over.

class QApplication;
class QWidget;

namespace klv05::ui {

// Once per program, for every window (part of InstallWindowHooks).
void InstallWheelGuard(QApplication& app);

// Spin boxes (QAbstractSpinBox) and drop-down lists (QComboBox) are guarded.
bool IsWheelGuarded(const QWidget* w);

} // namespace klv05::ui

#endif
