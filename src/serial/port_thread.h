#ifndef KLV05_SERIAL_PORT_THREAD_H
#define KLV05_SERIAL_PORT_THREAD_H

// Module-internal: the port's helper threads (event thread, reopening thread). Their
// hand-overs to the main thread are the thread library's (threads/stop_request.h).

#include "threads/stop_request.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace klv05::serial {

// Runs fn in the main thread and waits for it (inline there and without a
// QCoreApplication); on a PortThread the wait is withdrawn when that thread is stopped.
// False when withdrawn.
bool HandToMainThread(const std::function<void()>& fn);

// A helper thread with a stop request. Its body runs at once; the owner stops it with
// RequestStop() and collects it with TryJoin().
class PortThread
{
public:
    using Body = std::function<void(PortThread&)>;
    // `stopHook` runs in RequestStop (on the stopping thread), for a body whose waits cannot
    // watch StopFd().
    explicit PortThread(Body body, std::function<void()> stopHook = {});
    // Stops and joins; must not run on the thread itself.
    ~PortThread();
    PortThread(const PortThread&) = delete;
    PortThread& operator=(const PortThread&) = delete;

    // Sets the stop event, withdraws a main-thread call that has not started yet and runs
    // the stop hook.
    void RequestStop();
    bool StopRequested() const { return FStop.Requested(); }
    int StopFd() const { return FStop.Handle(); }
    // Waits up to `timeout` for the stop event; true when stopping.
    bool WaitStop(std::chrono::milliseconds timeout) const
    {
        return FStop.Wait(static_cast<uint32_t>(timeout.count()));
    }
    // Runs fn in the main thread and waits for it; false, without running it, when the
    // thread is asked to stop before the main thread took the call.
    bool CallInMainThread(const std::function<void()>& fn);

    bool IsCurrent() const { return std::this_thread::get_id() == FThread.get_id(); }
    // The PortThread running the caller; null on any other thread.
    static PortThread* Current();
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // Joins the thread after RequestStop. Refuses (false) where joining would wait for the
    // caller itself: on the thread itself, or on the main thread while the thread waits for
    // a call that the main thread is running (a handler further up the main thread's stack).
    // The owner then keeps the object and joins it later.
    bool TryJoin();

private:
    threads::StopRequest FStop;
    std::function<void()> FStopHook;
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

} // namespace klv05::serial

#endif
