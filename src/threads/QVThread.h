#ifndef KLV05_THREADS_QVTHREAD_H
#define KLV05_THREADS_QVTHREAD_H

#include "threads/QVEventList.h"

#include <QObject>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace klv05::threads {

class MainThreadCall;

// A component that runs one handler in a worker thread and reports the end on the main
// thread. Execute() starts the worker (a std::thread owned by the component); the
// handler gets SynchProc to run OnSynchProc on the main thread, and OnExecute2 also gets
// Terminated and the do-terminate event's descriptor, which it can put into its own
// poll() next to whatever it blocks on so that Terminate() wakes it.
//
// Threads: OnStart runs in the thread that calls Execute(), OnExecute/OnExecute2 in the
// worker, OnSynchProc on the main thread, OnBreak in the thread that calls Terminate(),
// OnTerminate on the main thread when OnTerminateSynch (default), else in the worker.
// Set the handlers and UserData before Execute(); they are not guarded while a worker runs.
// An exception that escapes OnExecute/OnExecute2 ends the worker like a normal return:
// the end sequence still runs. OnSynchProc's exceptions come back to the handler.
//
// Ownership: the component owns its workers and joins every one of them before it is
// gone; Execute() may be called again from OnTerminate. The destructor breaks a running
// worker (OnBreak, terminated flag, do-terminate event), releases a SynchProc or an
// OnTerminate hand-over still waiting for the main thread (they are then not run) and
// joins. A handler that ignores both Terminated and the do-terminate event keeps the
// destructor waiting. Never destroy the component from its own handlers; use
// deleteLater(). Handlers that capture the owner run during the owner's destruction
// (OnBreak) only if the component is still alive then: terminate it first.
//
// Deadlock (the rule: threads/wait_serving.h): SynchProc and the synchronised OnTerminate
// need the main thread's event loop. Terminate(true) or WaitFor() on the main thread while
// the worker is inside SynchProc or ForceMainThread never returns: the main thread waits for
// the worker, the worker for the main thread. On the main thread prefer Terminate(false) and
// react in OnTerminate, wait with WaitServing until Running() is false, or
// make sure the handler does not hand calls over once it is terminated. (The destructor is
// safe against SynchProc and OnTerminate, not against the handler's own ForceMainThread.)
class TQVThread : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant UserData READ UserData WRITE SetUserData)
    Q_PROPERTY(bool OnTerminateSynch READ OnTerminateSynch WRITE SetOnTerminateSynch)

public:
    using TNotifyEvent = std::function<void(TQVThread* Sender)>;
    using TSynchProc = std::function<void(int32_t Data)>;
    using TTerminatedFunc = std::function<bool()>;
    using TOnSynchProc = std::function<void(TQVThread* Sender, int32_t Data)>;
    using TOnExecute = std::function<void(TQVThread* Sender, const TSynchProc& SynchProc)>;
    using TOnExecute2 =
        std::function<void(TQVThread* Sender, const TSynchProc& SynchProc,
                           const TTerminatedFunc& Terminated, int DoTerminateEvent)>;

    explicit TQVThread(QObject* Owner = nullptr);
    ~TQVThread() override;

    // Starts the worker unless one is running (then nothing happens, OnStart included).
    void Execute();
    // When running: OnBreak, marks the worker terminated, signals the do-terminate event,
    // and with AWaitFor waits for the end (see the deadlock note above).
    void Terminate(bool AWaitFor);
    // When running: waits without limit for the handler's end (not for OnTerminate). From
    // the worker itself it returns at once.
    void WaitFor();
    // Runs OnSynchProc(this, Data) on the main thread while the worker waits; does nothing
    // without a worker.
    void SynchProc(int32_t Data);

    // The worker's terminated flag; true when no worker runs.
    bool Terminated() const;
    bool Running() const;
    // The do-terminate event's descriptor (readable once Terminate() was called).
    int OnDoTerminateEvent() const { return FOnDoTerminateEvent.Handle(); }

    QVariant UserData() const { return FUserData; }
    void SetUserData(const QVariant& value) { FUserData = value; }
    bool OnTerminateSynch() const { return FOnTerminateSynch; }
    void SetOnTerminateSynch(bool value) { FOnTerminateSynch = value; }

    TNotifyEvent OnStart;
    TOnExecute OnExecute;
    TOnExecute2 OnExecute2;
    TOnSynchProc OnSynchProc;
    TNotifyEvent OnTerminate;
    TNotifyEvent OnBreak;

private:
    struct Worker;

    void Body(Worker* worker);
    void RunHandler();
    void EndSequence(Worker* worker);
    // Runs call on the main thread unless the component is being destroyed; the hand-over
    // can then be cancelled by the destructor.
    void HandOver(const std::function<void()>& call);
    // Joins workers that have left their thread function.
    void JoinFinished();

    mutable std::mutex FLock;
    std::unique_ptr<Worker> FThread;              // the running worker, or none
    std::vector<std::unique_ptr<Worker>> FEnded;  // past their handler, not yet joined
    std::vector<MainThreadCall*> FPendingCalls;   // hand-overs waiting for the main thread
    bool FDestroying = false;

    ManualResetEvent FOnThreadEndEvent;
    ManualResetEvent FOnDoTerminateEvent;
    QVariant FUserData;
    bool FOnTerminateSynch = true;
};

} // namespace klv05::threads

#endif
