#ifndef KLV05_LINK_WINDOW_HOOKS_H
#define KLV05_LINK_WINDOW_HOOKS_H

// The windows the link opens, as the window layer provides them. The link itself has no
// windows: TQVAdrIS::Konfiguruj, Diag_Pokaz and Debug_Pokaz call these hooks, and an
// empty hook means the window does not exist in this program (Konfiguruj then returns
// false, the others do nothing). An open statistics or monitor window then binds itself
// to its link through Diag_Attach / Debug_Attach (adris_link.h).
//
// Who installs: ui::InstallWindowHooks (src/ui/window_hooks.cpp), once at start, before
// any link exists; a test may install its own value and put the previous one back.
// Reading (Installed) is thread-safe and returns a copy; the hooks are called in the main
// thread.

#include "framework/installed_hooks.h"

#include <functional>

namespace klv05::link {

class TQVAdrIS;

struct WindowHooks
{
    // The link settings dialog, modal; true when the user confirmed (the dialog has then
    // written the settings into the link).
    std::function<bool(TQVAdrIS& Link)> Konfiguruj;
    // Brings the link's statistics window to the front, or creates, binds and shows it.
    std::function<void(TQVAdrIS& Link)> ShowDiag;
    // The same for the protocol monitor (the I/O window).
    std::function<void(TQVAdrIS& Link)> ShowDebug;

    static void Install(WindowHooks hooks)
    {
        framework::InstalledHooks<WindowHooks>::Global().Install(std::move(hooks));
    }
    static WindowHooks Installed() { return framework::InstalledHooks<WindowHooks>::Global().Get(); }
};

} // namespace klv05::link

#endif
