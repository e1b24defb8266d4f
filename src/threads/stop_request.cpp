#include "threads/stop_request.h"

#include "threads/pf_inne_p.h"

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
    if (IsMainThread()) {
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
        Proc(); // no application: no event loop to hand over to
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
