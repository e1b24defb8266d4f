#ifndef KLV05_UI_WINDOW_SCALE_H
#define KLV05_UI_WINDOW_SCALE_H

// The window scale: a window's fonts and size as a percent of its design.

class QWidget;

namespace klv05::ui {

// Scales a window to `percent` of its designed size: the fonts of the window and of the
// controls that set their own, and the window's size. Going back to 100 gives the
// designed fonts again. Each window remembers its percent, so applying the same scale twice
// changes nothing.
void ScaleWindowTo(QWidget* window, int percent);
int WindowScale(const QWidget* window);

// Marks a window that the global scale leaves alone (the scale dialog itself).
void ExcludeFromRescaling(QWidget* window);

// The global window scale changed: every open window that is not excluded is scaled to it,
// and its settings stores are told.
void RescaleOpenWindows(int percent);

} // namespace klv05::ui

#endif
