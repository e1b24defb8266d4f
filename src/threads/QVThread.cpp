#include "threads/QVThread.h"

#include "threads/main_thread.h"
#include "threads/main_thread_p.h"

#include <algorithm>
#include <thread>

namespace klv05::threads {

struct TQVThread::Worker
{
    std::thread Thread;      // assigned under FLock once OnStart has run
    bool Terminated = false; // guarded by FLock
    bool Finished = false;   // guarded by FLock; set as the thread function's last step
};

TQVThread::TQVThread(QObject* Owner) : QObject(Owner) {}

TQVThread::~TQVThread()
{
    {
        std::lock_guard lock(FLock);
        FDestroying = true;
        // A worker blocked in a hand-over would wait for this (main) thread for ever.
        for (MainThreadCall* call : FPendingCalls)
            call->Cancel();
    }
    Terminate(true);

    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock(FLock);
        workers = std::move(FEnded);
        if (FThread)
            workers.push_back(std::move(FThread));
    }
    for (auto& worker : workers) {
        if (worker->Thread.joinable())
            worker->Thread.join();
    }
}

void TQVThread::Execute()
{
    JoinFinished();
    Worker* worker = nullptr;
    {
        std::lock_guard lock(FLock);
        if (FThread || FDestroying)
            return;
        FOnThreadEndEvent.Reset();
        FOnDoTerminateEvent.Reset();
        FThread = std::make_unique<Worker>();
        worker = FThread.get();
    }

    // Running() is already true here, so OnStart cannot start a second worker.
    try {
        if (OnStart)
            OnStart(this);
        std::lock_guard lock(FLock);
        worker->Thread = std::thread(&TQVThread::Body, this, worker);
    } catch (...) {
        {
            std::lock_guard lock(FLock);
            FThread.reset();
        }
        FOnThreadEndEvent.Set();
        throw;
    }
}

void TQVThread::Terminate(bool AWaitFor)
{
    if (!Running())
        return;
    if (OnBreak)
        OnBreak(this);
    {
        std::lock_guard lock(FLock);
        if (FThread)
            FThread->Terminated = true;
    }
    FOnDoTerminateEvent.Set();
    if (AWaitFor)
        WaitFor();
}

void TQVThread::WaitFor()
{
    {
        std::lock_guard lock(FLock);
        if (!FThread)
            return;
        // Not started yet (called from OnStart), or called by the worker itself: waiting
        // would never end.
        if (!FThread->Thread.joinable() || FThread->Thread.get_id() == std::this_thread::get_id())
            return;
    }
    FOnThreadEndEvent.Wait(WaitForever);
}

bool TQVThread::Terminated() const
{
    std::lock_guard lock(FLock);
    return !FThread || FThread->Terminated;
}

bool TQVThread::Running() const
{
    std::lock_guard lock(FLock);
    return FThread != nullptr;
}

void TQVThread::SynchProc(int32_t Data)
{
    if (!Running() || !OnSynchProc)
        return;
    HandOver([this, Data] { OnSynchProc(this, Data); });
}

void TQVThread::Body(Worker* worker)
{
    RunHandler();
    EndSequence(worker);
    std::lock_guard lock(FLock);
    worker->Finished = true;
}

void TQVThread::RunHandler()
{
    const TSynchProc synchProc = [this](int32_t Data) { SynchProc(Data); };
    try {
        if (OnExecute) {
            OnExecute(this, synchProc);
        } else if (OnExecute2) {
            const TTerminatedFunc terminated = [this] { return Terminated(); };
            OnExecute2(this, synchProc, terminated, OnDoTerminateEvent());
        }
    } catch (...) {
        // The handler's failure ends the worker like a return; the end sequence follows.
    }
}

void TQVThread::EndSequence(Worker* worker)
{
    bool report = false;
    {
        std::lock_guard lock(FLock);
        if (FThread.get() == worker)
            FEnded.push_back(std::move(FThread));
        report = !FDestroying && OnTerminate;
    }
    FOnThreadEndEvent.Set();
    if (!report)
        return;
    try {
        if (FOnTerminateSynch)
            HandOver([this] { OnTerminate(this); });
        else
            OnTerminate(this);
    } catch (...) {
        // Nobody is left in this thread to hear about it.
    }
}

void TQVThread::HandOver(const std::function<void()>& call)
{
    if (IsMainThread()) {
        call();
        return;
    }
    MainThreadCall handOver(call);
    bool posted = false;
    {
        std::lock_guard lock(FLock);
        if (FDestroying)
            return;
        posted = handOver.Post();
        if (posted)
            FPendingCalls.push_back(&handOver);
    }
    if (!posted) {
        call(); // no application object: no event loop to hand over to
        return;
    }
    struct Unregister
    {
        TQVThread* self;
        MainThreadCall* call;
        ~Unregister()
        {
            std::lock_guard lock(self->FLock);
            std::erase(self->FPendingCalls, call);
        }
    } unregister{this, &handOver};
    handOver.Wait();
}

void TQVThread::JoinFinished()
{
    std::vector<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard lock(FLock);
        for (auto it = FEnded.begin(); it != FEnded.end();) {
            if ((*it)->Finished) {
                finished.push_back(std::move(*it));
                it = FEnded.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: they have left their thread function and only need to exit.
    for (auto& worker : finished)
        worker->Thread.join();
}

} // namespace klv05::threads
