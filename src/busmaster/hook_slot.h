#ifndef KLV05_BUSMASTER_HOOK_SLOT_H
#define KLV05_BUSMASTER_HOOK_SLOT_H

// Module-internal: a hook that the windows library sets once for every object of a class
// (the search window, the information windows, the data dialogs, the warning box).

#include <mutex>
#include <utility>

namespace klv05::busmaster {

template <class F>
class HookSlot
{
public:
    void Set(F fn)
    {
        std::lock_guard guard(FLock);
        FFn = std::move(fn);
    }
    // A copy, called by the caller outside the lock.
    F Get() const
    {
        std::lock_guard guard(FLock);
        return FFn;
    }

private:
    mutable std::mutex FLock;
    F FFn;
};

} // namespace klv05::busmaster

#endif
