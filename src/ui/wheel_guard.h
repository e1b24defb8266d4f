#ifndef KLV05_UI_WHEEL_GUARD_H
#define KLV05_UI_WHEEL_GUARD_H

// Spin boxes and drop-down lists take the mouse wheel only while they have the focus (a click
// or Tab gives it, the wheel does not). A wheel turn over one that has no focus goes to the
// scroll area around it, so scrolling a long table never edits the values it passes over.

class QWidget;

namespace klv05::ui {

// Guards the spin boxes (QAbstractSpinBox) and drop-down lists (QComboBox) of a window. The
// window hooks do it for every window with a settings store each time it shows, so controls
// added later are guarded too. Each control is watched by itself: a filter on the whole
// application would see every event of every thread, and Qt's hand-over of events posted by
// other threads is invisible to the thread checker.
void GuardWheelOf(QWidget* window);

} // namespace klv05::ui

#endif
