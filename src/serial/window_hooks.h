#ifndef KLV05_SERIAL_WINDOW_HOOKS_H
#define KLV05_SERIAL_WINDOW_HOOKS_H

// The windows the port opens, as the window layer provides them. An empty hook means the
// window does not exist in this program: Konfiguruj returns false (nothing confirmed) and
// errors are not shown in a box (ComPortError still reports them).
//
// Who installs: ui::InstallWindowHooks (src/ui/window_hooks.cpp), once at start, before
// any port opens; a test may install its own value and put the previous one back. Reading
// (Installed) is thread-safe and returns a copy.

#include "framework/installed_hooks.h"
#include "serial/Comms.h"

namespace klv05::serial {

struct WindowHooks
{
    // The port settings dialog that TComPort::Konfiguruj shows, modal; true when the user
    // confirmed. Main thread.
    TComPort::SettingsDialog SettingsDialog;
    // The error message box (a port error with ErrMessageOn). Called in the main thread.
    TComPort::ErrorMessageBox ErrorMessageBox;

    static void Install(WindowHooks hooks)
    {
        framework::InstalledHooks<WindowHooks>::Global().Install(std::move(hooks));
    }
    static WindowHooks Installed() { return framework::InstalledHooks<WindowHooks>::Global().Get(); }
};

} // namespace klv05::serial

#endif
