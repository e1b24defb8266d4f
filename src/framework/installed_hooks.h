#ifndef KLV05_FRAMEWORK_INSTALLED_HOOKS_H
#define KLV05_FRAMEWORK_INSTALLED_HOOKS_H

// The process-wide store behind a layer's WindowHooks::Install / WindowHooks::Installed.
// The window layer installs a whole hooks value at once; the layer reads a copy and calls
// the hook it needs outside the lock, so a hook may itself read the hooks again (a dialog
// that shows a warning) and a new value may be installed while an old hook still runs.

#include <mutex>
#include <utility>

namespace klv05::framework {

template <class Hooks>
class InstalledHooks
{
public:
    // The one store of a hooks type in the process (a layer's Install / Installed use it).
    static InstalledHooks& Global()
    {
        static InstalledHooks store;
        return store;
    }

    void Install(Hooks hooks)
    {
        std::lock_guard guard(FLock);
        FHooks = std::move(hooks);
    }
    Hooks Get() const
    {
        std::lock_guard guard(FLock);
        return FHooks;
    }

private:
    mutable std::mutex FLock;
    Hooks FHooks;
};

} // namespace klv05::framework

#endif
