#ifndef KLV05_THREADS_CALLBACK_SLOT_H
#define KLV05_THREADS_CALLBACK_SLOT_H

// The one way a handler is hooked and unhooked across threads: once Set() or Reset() has
// returned, the handler that was in the slot is no longer running on any other thread, and
// no call of it starts any more. The owner can then let go of what the handler uses.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace klv05::threads {

// The part of a slot that does not depend on the handler's type: the lock, the handlers'
// numbers and the calls in progress of each.
class CallbackGate
{
public:
    CallbackGate() = default;
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

protected:
    ~CallbackGate() = default;

    // Under FLock: a call of the handler in the slot begins; the result names it for Leave.
    uint64_t EnterLocked();
    // Takes FLock: the call ends.
    void Leave(uint64_t handler);
    // Under FLock: the slot gets a new handler; the result is the new one's number.
    uint64_t ReplaceLocked() { return ++FHandler; }
    // Returns once no call of a handler numbered below `handler` runs, except calls further
    // up the calling thread's own stack (a handler that unhooks itself). Waits through
    // WaitServing, so on the main thread hand-overs of the running calls still get through.
    void WaitForCallsBefore(uint64_t handler);

    mutable std::mutex FLock;

private:
    int CallsBeforeLocked(uint64_t handler) const;

    std::condition_variable FEnded;
    uint64_t FHandler = 0;
    // Handler number and how many of its calls are in progress; almost always one entry.
    std::vector<std::pair<uint64_t, int>> FCalls;
};

// Holds one handler (a std::function or anything copyable that tests as bool). Invoke()
// copies the handler out under the lock and calls the copy without it, counting the call
// as in progress; Set() and Reset() swap the handler and wait for the calls of the one they
// replaced (see WaitForCallsBefore). Every operation may come from any thread. The slot's
// lock is held only inside these operations, never while a handler runs or a wait lasts,
// so it may be taken under any lock of the owner.
//
// A handler may set or reset its own slot from inside its call: the wait skips the calls
// on the calling thread. Deadlock: a thread that resets a slot while it holds a lock that a
// running handler is waiting for, or while a running handler waits for that thread (a
// hand-over to the main thread that the main thread is not serving), waits for ever; the
// rule is in threads/wait_serving.h. Destroy a slot only when no call can be in progress.
template <class F>
class CallbackSlot : private CallbackGate
{
public:
    CallbackSlot() = default;
    explicit CallbackSlot(F fn) : FFn(std::move(fn)) {}

    // What Swap took out of the slot. Wait() returns once the old handler's calls on other
    // threads have ended; the old handler is let go with this object.
    class Replaced
    {
    public:
        void Wait() { FSlot->WaitForCallsBefore(FNumber); }

    private:
        friend class CallbackSlot;
        Replaced(CallbackSlot* slot, uint64_t number, F old) : FSlot(slot), FNumber(number), FOld(std::move(old)) {}
        CallbackSlot* FSlot;
        uint64_t FNumber;
        F FOld;
    };

    // Puts fn in the slot without waiting: no call of the old handler starts any more. For a
    // caller that swaps under a lock of its own and waits (or not) once it is released.
    [[nodiscard]] Replaced Swap(F fn)
    {
        std::lock_guard lock(FLock);
        F old = std::exchange(FFn, std::move(fn));
        return Replaced(this, ReplaceLocked(), std::move(old));
    }
    // Swaps and waits; the old handler's captures die after its last call, outside the lock.
    void Set(F fn) { Swap(std::move(fn)).Wait(); }
    void Reset() { Set(F{}); }

    F Get() const
    {
        std::lock_guard lock(FLock);
        return FFn;
    }
    bool Assigned() const
    {
        std::lock_guard lock(FLock);
        return static_cast<bool>(FFn);
    }

    // Calls the handler when one is set; false when none is. An exception of the handler
    // reaches the caller, and the call no longer counts as in progress.
    template <class... Args>
    bool Invoke(Args&&... args)
    {
        std::unique_lock lock(FLock);
        if (!FFn)
            return false;
        Running running(*this, FFn);
        lock.unlock();
        running.fn(std::forward<Args>(args)...);
        return true;
    }

private:
    // The copy being called; it is destroyed before the call stops counting, so nothing
    // of the handler outlives a Reset that waited for it.
    struct Running
    {
        Running(CallbackSlot& s, const F& f) : slot(s), fn(f), number(s.EnterLocked()) {}
        ~Running()
        {
            fn = F{};
            slot.Leave(number);
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

        CallbackSlot& slot;
        F fn;
        uint64_t number;
    };

    F FFn;
};

} // namespace klv05::threads

#endif
