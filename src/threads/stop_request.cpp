#include "threads/stop_request.h"

#include "threads/main_thread_p.h"

#include <QCoreApplication>

namespace klv05::threads {

StopRequest::StopRequest() = default;
StopRequest::~StopRequest() = default;

void StopRequest::Request()
{
    std::lock_guard guard(FLock);
    FEvent.Set();
    if (FCall)
        FCall->Cancel();
}

bool StopRequest::MainThreadRunsCall() const
{
    std::lock_guard guard(FLock);
    return FCall && FCall->IsRunning();
}

bool ForceMainThread(const TProcedureRef& Proc, StopRequest& Stop)
{
    if (!Proc)
        return false;
    // On the main thread, and without an application (no event loop to hand over to), the
    // call runs at once, stop or not, as ForceMainThread's does.
    if (IsMainThread() || !QCoreApplication::instance()) {
        Proc();
        return true;
    }
    MainThreadCall call(Proc);
    {
        std::lock_guard guard(Stop.FLock);
        if (Stop.Requested())
            return false;
        Stop.FCall = &call;
    }
    const auto forget = [&Stop] {
        std::lock_guard guard(Stop.FLock);
        Stop.FCall = nullptr;
    };
    if (!call.Post()) {
        forget();
        Proc(); // the application went away meanwhile
        return true;
    }
    bool ran = false;
    try {
        ran = call.Wait();
    } catch (...) {
        forget();
        throw;
    }
    forget();
    return ran;
}

} // namespace klv05::threads
