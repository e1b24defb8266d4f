#ifndef KLV05_THREADS_STOP_REQUEST_H
#define KLV05_THREADS_STOP_REQUEST_H

// A helper thread's stop request, and the main-thread hand-over that it withdraws.

#include "threads/QVEventList.h"
#include "threads/main_thread.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace klv05::threads {

class MainThreadCall;

// A stop request for one helper thread: an event (its descriptor can sit in the thread's
// own poll()) and the hand-over the thread is waiting on, if any. Request() withdraws that
// hand-over when the main thread has not started it, so a main thread that stops and then
// joins a helper thread never waits for itself. Every operation may come from any thread.
class StopRequest
{
public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Sets the event and withdraws a hand-over the main thread has not started.
    void Request();
    bool Requested() const { return FEvent.IsSet(); }
    // Readable once requested.
    int Handle() const { return FEvent.Handle(); }
    // True when requested within `ms` (WaitForever: no limit).
    bool Wait(uint32_t ms) const { return FEvent.Wait(ms); }
    // The main thread is running a call handed over through this request right now.
    bool MainThreadRunsCall() const;

private:
    friend bool ForceMainThread(const TProcedureRef& Proc, StopRequest& Stop);

    ManualResetEvent FEvent;
    mutable std::mutex FLock;
    MainThreadCall* FCall = nullptr; // the hand-over being waited for
};

// Runs Proc on the main thread like ForceMainThread(Proc) and waits for it (at once on the
// main thread and without an application); false, without running it, when Stop is (or
// gets) requested before the main thread took the call. Meant for the thread that Stop
// belongs to; one hand-over at a time per request.
bool ForceMainThread(const TProcedureRef& Proc, StopRequest& Stop);

} // namespace klv05::threads

#endif
