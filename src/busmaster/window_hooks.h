#ifndef KLV05_BUSMASTER_WINDOW_HOOKS_H
#define KLV05_BUSMASTER_WINDOW_HOOKS_H

// The windows the bus master and the device base open, as the window layer provides them.
// An empty hook means the window does not exist in this program: no box is shown, no
// window opens, and the edit operations (UserData_Edytuj, MyData_Edytuj) return false.
//
// Who installs: ui::InstallWindowHooks (src/ui/window_hooks.cpp), once at start, before
// any master or device exists; a test may install its own value and put the previous one
// back. Reading (Installed) is thread-safe and returns a copy; the hooks are called in the
// main thread (the master and the device hand over to it where they run elsewhere).

#include "framework/installed_hooks.h"
#include "busmaster/device_base.h"

namespace klv05::busmaster {

struct WindowHooks
{
    // The master's bus status window: Pokaz true brings it up, false closes it
    // (TQVAdrISServer::Info_Pokaz / Info_Zamknij).
    TInfoWindowHook InfoWindow;
    // Makes the search window for one search (see TSearchWindow).
    TSearchWindowFactory SearchWindow;
    // The device's warning box (an unsupported device, old firmware).
    TQVZentUrz::TWarningBoxHook WarningBox;
    // The device's user-data and own-data edit dialogs, modal; true when confirmed.
    TQVZentUrz::TUserDataEditor UserDataEditor;
    TQVZentUrz::TMyDataEditor MyDataEditor;
    // The device information window (TQVZentUrz::UrzInfo_Pokaz).
    TQVZentUrz::TDeviceInfoWindowHook DeviceInfoWindow;

    static void Install(WindowHooks hooks)
    {
        framework::InstalledHooks<WindowHooks>::Global().Install(std::move(hooks));
    }
    static WindowHooks Installed() { return framework::InstalledHooks<WindowHooks>::Global().Get(); }
};

} // namespace klv05::busmaster

#endif
