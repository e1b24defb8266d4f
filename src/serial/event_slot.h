#ifndef KLV05_SERIAL_EVENT_SLOT_H
#define KLV05_SERIAL_EVENT_SLOT_H

// Module-internal: one event handler of the port, set from the main thread and called from
// the port's helper threads.

#include <mutex>
#include <utility>

namespace klv05::serial {

// Holds a std::function handler. Invoke() keeps the slot locked while the handler runs, so
// once Set() has returned the previous handler is no longer running on another thread (a
// link worker unhooking its OnRxChar can then go away safely). The handler itself may set
// the slot again (the lock is recursive).
template <class F>
class EventSlot
{
public:
    void Set(F fn)
    {
        std::lock_guard lock(FMutex);
        FFn = std::move(fn);
    }
    F Get() const
    {
        std::lock_guard lock(FMutex);
        return FFn;
    }
    bool Assigned() const
    {
        std::lock_guard lock(FMutex);
        return static_cast<bool>(FFn);
    }
    // Calls the handler when one is set; false when none is.
    template <class... Args>
    bool Invoke(Args&&... args)
    {
        std::lock_guard lock(FMutex);
        if (!FFn)
            return false;
        FFn(std::forward<Args>(args)...);
        return true;
    }

private:
    mutable std::recursive_mutex FMutex;
    F FFn;
};

} // namespace klv05::serial

#endif
