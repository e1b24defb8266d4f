#ifndef KLV05_UI_WINDOW_HOOKS_H
#define KLV05_UI_WINDOW_HOOKS_H

// InstallWindowHooks: the one place where the window layer plugs into the layers below
// it, once, when the program (or a window test) starts, by installing each layer's
// WindowHooks value (storage/, serial/, link/ and busmaster/window_hooks.h):
//   - storage: the window access (a TQVStorage created with a window as its owner reads
//     when the window is shown and saves when a close was allowed, a dialog when it
//     finished, and places, sizes and scales the window), the global window scale's
//     rescaling of every open window, the screen's dots per inch, the scale dialog;
//   - serial: the port's settings dialog (TComPort::Konfiguruj) and its error message box;
//   - link: its settings dialog, statistics window and protocol monitor (I/O window);
//   - busmaster: the bus status, search and device information windows and the device's
//     two edit dialogs; the device's warning box is left empty (see window_hooks.cpp).
// The wheel guard of spin boxes and drop-down lists (wheel_guard.h) comes with the window
// access: it is applied to a window with a settings store whenever it shows.

#include <QPoint>
#include <QRect>
#include <QString>

class QApplication;
class QWidget;

namespace klv05::storage {
class TQVDataStorageXml;
}

namespace klv05::ui {

void InstallWindowHooks();

// Loads Qt's own translation of its standard dialogs and buttons ("pl" by default), so
// they speak the program's language; false when it is not installed.
bool LoadQtTranslation(QApplication& app, const QString& language = QStringLiteral("pl"));

// Scales a window to `percent` of its designed size: the fonts of the window and of the
// controls that set their own, and the window's size. Going back to 100 gives the
// designed fonts again. Each window remembers its percent, so applying the same scale twice
// changes nothing.
void ScaleWindowTo(QWidget* window, int percent);
int WindowScale(const QWidget* window);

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

// The persistence component ("QVDS") of a window whose place is kept elsewhere (by its port
// or its link) or always worked out anew: it keeps only the window's scale.
storage::TQVDataStorageXml* NewScaleOnlyStorage(QWidget* window);

// The persistence component ("QVDS") of a window that comes back where the user left it:
// place, size and scale, moved onto the desktop when the stored place is off it.
storage::TQVDataStorageXml* NewPlacedStorage(QWidget* window);

// Marks a window that the global scale leaves alone (the scale dialog itself).
void ExcludeFromRescaling(QWidget* window);

} // namespace klv05::ui

#endif
