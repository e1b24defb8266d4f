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
// The window access itself is window_storage.h; the wheel guard of spin boxes and drop-down
// lists (wheel_guard.h) comes with it: it is applied to a window with a settings store
// whenever it shows.

namespace klv05::ui {

void InstallWindowHooks();

} // namespace klv05::ui

#endif
