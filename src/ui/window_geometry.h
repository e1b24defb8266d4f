#ifndef KLV05_UI_WINDOW_GEOMETRY_H
#define KLV05_UI_WINDOW_GEOMETRY_H

// Where windows go: the desktop, a frame's corner (placed once the window manager has framed
// the window), centring over the owner, the window a command came from and the focus's way
// back to it.

#include <QPoint>
#include <QRect>

class QWidget;

namespace klv05::ui {

// The bounding rectangle of all screens.
QRect DesktopRect();

// Window places count by the frame's top-left corner (what the settings keep as Left/Top).
// The corner as the window system has it now (the client area's where there is no frame);
// for a hidden window, as Qt last had it.
QPoint FramePosition(const QWidget* window);
// Puts the frame's corner there. A window not framed yet is placed by its client area inside
// a frame as wide as the program's other windows have, and put right once the window manager
// has framed it (the program's first window, whose frame nobody knows yet, moves then).
void MoveFrameTo(QWidget* window, QPoint topLeft);
// Centres a window that is about to show over its owner's window (the middles of their
// client areas together), by its frame's corner, so that the place it is then saved with
// brings it back to the same spot.
void CentreOver(QWidget* window, const QWidget* owner);

// The window a command came from: the program's active window while the user acts in it
// (its menu, its button, its row's menu), else `fallback` (the window of the part that opens
// the new one). A dialog is owned by it, so it opens over it and stays in front of it.
QWidget* OpenerWindow(QWidget* fallback);
// When a dialog or window closed: the focus goes back to the window it was opened from.
void GiveFocusBack(QWidget* opener);

// The window's normal (restored) place as the settings keep it: the frame's corner and the
// client area's size; for a maximised or minimised window, those it comes back to.
QRect NormalFramePlacement(const QWidget* window);
// Notes the frame the window has while framed in its normal state, the first time it is seen
// so, for the place stored while it is maximised (a maximised frame's margins differ).
void NoteNormalFrame(QWidget* window);
// True when the window's place is still to be put right once it is framed: it is maximised
// then, so the window manager keeps that place as the one it comes back to. False when the
// caller should maximise it now.
bool MaximiseOncePlaced(QWidget* window);

} // namespace klv05::ui

#endif
