/*
 * Keeps one set of window hooks behind a function-local static: Install replaces the set, and
 * Installed reads it back from the same store.
 */
#include "link/window_hooks.h"

#include "framework/installed_hooks.h"

namespace klv05::link {
namespace {

framework::InstalledHooks<WindowHooks>& Store()
{
    static framework::InstalledHooks<WindowHooks> store;
    return store;
}

} // namespace

void WindowHooks::Install(WindowHooks hooks)
{
    Store().Install(std::move(hooks));
}

WindowHooks WindowHooks::Installed()
{
    return Store().Get();
}

} // namespace klv05::link
