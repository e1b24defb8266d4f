#ifndef KLV05_STORAGE_WINDOW_HOOKS_H
#define KLV05_STORAGE_WINDOW_HOOKS_H

// What the settings store needs of the windows, as the window layer provides it. An empty
// hook means there are no windows (a command-line program, a test without widgets): a
// storage owned by anything keeps no window place, the global scale rescales nothing, the
// screen counts as 96 dots per inch and SkalaFormy_Edytuj shows nothing.
//
// Who installs: ui::InstallWindowHooks (src/ui/window_hooks.cpp), once at start, before
// any storage is created; a test may install its own value and put the previous one back.
// Reading (Installed) is thread-safe and returns a copy; the hooks run in the main thread.

#include "framework/installed_hooks.h"
#include "storage/QVStorage.h"

namespace klv05::storage {

struct WindowHooks
{
    // Window access for a storage's owner (see TFormAccess); nullptr when the owner is
    // not a window. It also hooks the window's show and close (FormShow, FormCloseQuery).
    FormAccessFactory FormAccess;
    // Rescales the open windows to the new percent and fires their storages' scale events.
    std::function<void(int percent)> Rescaler;
    // The screen's dots per inch.
    std::function<double()> ScreenDpi;
    // The scale dialog (TQVStorage::SkalaFormy_Edytuj), modal.
    TQVStorage::ScaleDialog ScaleDialog;

    static void Install(WindowHooks hooks)
    {
        framework::InstalledHooks<WindowHooks>::Global().Install(std::move(hooks));
    }
    static WindowHooks Installed() { return framework::InstalledHooks<WindowHooks>::Global().Get(); }
};

} // namespace klv05::storage

#endif
