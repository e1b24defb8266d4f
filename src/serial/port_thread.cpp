/*
 * Runs a helper thread's body and ties its stop to the calls it makes into the main thread. A
 * thread-local pointer lets HandToMainThread find the calling PortThread and use its withdrawable
 * wait; other threads wait until the call is done.
 */
#include "serial/port_thread.h"

#include "threads/main_thread.h"

namespace klv05::serial {

namespace {
thread_local PortThread* tCurrentPortThread = nullptr;
} // namespace

PortThread* PortThread::Current()
{
    return tCurrentPortThread;
}

bool HandToMainThread(const std::function<void()>& fn)
{
    if (PortThread* self = PortThread::Current())
        return self->CallInMainThread(fn);
    threads::ForceMainThread(fn);
    return true;
}

PortThread::PortThread(Body body, std::function<void()> stopHook) : FStopHook(std::move(stopHook))
{
    // FThread is the last member, so the stop state and the hook exist before the body starts.
    FThread = std::thread([this, body = std::move(body)] {
        tCurrentPortThread = this;
        body(*this);
        FFinished.store(true, std::memory_order_release);
    });
}

PortThread::~PortThread()
{
    RequestStop();
    if (FThread.joinable())
        FThread.join();
}

void PortThread::RequestStop()
{
    FStop.Request();
    if (FStopHook)
        FStopHook();
}

bool PortThread::CallInMainThread(const std::function<void()>& fn)
{
    return threads::ForceMainThread(fn, FStop);
}

bool PortThread::TryJoin()
{
    if (!FThread.joinable())
        return true;
    // Requested before the refusals below, so the thread is told to stop even when false is
    // returned.
    RequestStop();
    if (IsCurrent())
        return false;
    if (threads::IsMainThread() && FStop.MainThreadRunsCall())
        return false;
    FThread.join();
    return true;
}

} // namespace klv05::serial
