#ifndef KLV05_SERIAL_PORT_THREAD_H
#define KLV05_SERIAL_PORT_THREAD_H

// Module-internal: the port's helper threads (event thread, reopening thread) and the
// hand-over of a call to the main thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace klv05::serial {

// True on the thread of the QCoreApplication (and when there is no application at all, so
// that code without one runs everything where it is).
bool IsMainThread();

// Runs fn in the main thread and waits for it to return; inline when already there or when
// no QCoreApplication exists. For threads that are not PortThreads (callers of TComPort).
void RunInMainThread(const std::function<void()>& fn);

// Runs fn in the main thread and waits for it, like RunInMainThread; on a PortThread the
// wait is that thread's own (withdrawn when it is stopped). False when withdrawn.
bool HandToMainThread(const std::function<void()>& fn);

// Sets up the main thread's end of the hand-over (at once on the main thread, else queued to
// it). Ports call it when they are created.
void EnsureMainThreadHandOver();

// A manual-reset event on an eventfd, so that it can be waited for together with other fds.
class EventFd
{
public:
    EventFd();
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    void Set();
    void Reset();
    bool IsSet() const;
    // True when set within the time (never negative; a negative time waits without limit).
    bool Wait(std::chrono::milliseconds timeout) const;
    int fd() const { return FFd; }

private:
    int FFd = -1;
};

// A helper thread with a stop event. Its body runs at once; the owner stops it with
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
    bool StopRequested() const { return FStop.IsSet(); }
    int StopFd() const { return FStop.fd(); }
    // Waits up to `timeout` for the stop event; true when stopping.
    bool WaitStop(std::chrono::milliseconds timeout) const { return FStop.Wait(timeout); }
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
    struct MainCall;
    EventFd FStop;
    std::mutex FMutex;
    std::shared_ptr<MainCall> FCall; // the main-thread call being waited for
    std::function<void()> FStopHook;
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

} // namespace klv05::serial

#endif
