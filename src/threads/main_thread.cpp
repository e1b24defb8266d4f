#include "threads/main_thread.h"

#include "threads/main_thread_p.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>

namespace klv05::threads {

// --- poll loop ---------------------------------------------------------------------------

int PollUntil(pollfd* fds, size_t count, const framework::Deadline& deadline)
{
    for (;;) {
        const int ready = ::poll(fds, count, deadline.RemainingMs());
        if (ready > 0)
            return ready;
        if (ready == 0) {
            if (deadline.Expired())
                return 0;
            continue;
        }
        if (errno != EINTR)
            return -1;
    }
}

bool WaitReadable(int fd, uint32_t ms)
{
    if (fd < 0)
        return false; // poll() would skip it and sleep the whole time
    pollfd p{fd, POLLIN, 0};
    if (PollUntil(&p, 1, framework::Deadline::FromMs(ms)) <= 0)
        return false;
    return (p.revents & POLLNVAL) == 0;
}

// --- main-thread hand-over -----------------------------------------------------------------

struct MainThreadCall::State
{
    enum class Phase { Queued, Running, Done };

    std::function<void()> call;
    std::mutex lock;
    std::condition_variable changed;
    Phase phase = Phase::Queued;
    bool ran = false;
    std::exception_ptr error;

    // On the main thread.
    void Run()
    {
        {
            std::lock_guard guard(lock);
            if (phase != Phase::Queued)
                return; // cancelled
            phase = Phase::Running;
        }
        // An exception must not unwind through the event loop: it goes back to the waiter.
        std::exception_ptr thrown;
        try {
            call();
        } catch (...) {
            thrown = std::current_exception();
        }
        std::lock_guard guard(lock);
        phase = Phase::Done;
        ran = true;
        error = std::move(thrown);
        changed.notify_all();
    }

    void Drop()
    {
        std::lock_guard guard(lock);
        if (phase != Phase::Queued)
            return;
        phase = Phase::Done;
        changed.notify_all();
    }
};

namespace {

// Queued calls travel in our own list; the application's event loop only gets a
// parameterless "run the next one" for an object that lives in the main thread. So no
// object of ours is shared with Qt's internals across threads (whose atomics a thread
// sanitizer cannot see), and calls that the loop never reaches can still be released.
std::mutex gQueueLock;
std::deque<std::shared_ptr<MainThreadCall::State>> gQueue;
QObject* gDispatcher = nullptr;
QCoreApplication* gDispatcherApp = nullptr;

// Called by the application's destructor on the main thread: its event loop is over, so
// the queued calls will never run; release their callers.
void DropQueuedCalls()
{
    std::deque<std::shared_ptr<MainThreadCall::State>> dropped;
    {
        std::lock_guard guard(gQueueLock);
        dropped.swap(gQueue);
        delete gDispatcher;
        gDispatcher = nullptr;
        gDispatcherApp = nullptr;
    }
    for (const auto& state : dropped)
        state->Drop();
}

// Makes the dispatcher for the current application; gQueueLock held.
void EnsureDispatcherLocked(QCoreApplication* app)
{
    if (gDispatcher && gDispatcherApp == app)
        return;
    gDispatcher = new MainThreadDispatcher;
    gDispatcher->moveToThread(app->thread());
    gDispatcherApp = app;
    qAddPostRoutine(DropQueuedCalls);
}

// The dispatcher is made by the application's constructor, on the main thread, so the
// object is never created by a worker and then touched by the main thread.
void CreateDispatcherWithTheApplication()
{
    std::lock_guard guard(gQueueLock);
    EnsureDispatcherLocked(QCoreApplication::instance());
}
Q_COREAPP_STARTUP_FUNCTION(CreateDispatcherWithTheApplication)

} // namespace

void MainThreadDispatcher::RunNext()
{
    std::shared_ptr<MainThreadCall::State> next;
    {
        std::lock_guard guard(gQueueLock);
        if (gQueue.empty())
            return;
        next = std::move(gQueue.front());
        gQueue.pop_front();
    }
    next->Run();
}

MainThreadCall::MainThreadCall(std::function<void()> call) : FState(std::make_shared<State>())
{
    FState->call = std::move(call);
}

MainThreadCall::~MainThreadCall()
{
    Cancel();
    std::unique_lock guard(FState->lock);
    FState->changed.wait(guard, [this] { return FState->phase != State::Phase::Running; });
    // The caller's captures die in the caller's thread.
    FState->call = nullptr;
}

bool MainThreadCall::Post()
{
    std::lock_guard guard(gQueueLock);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    EnsureDispatcherLocked(app);
    gQueue.push_back(FState);
    QMetaObject::invokeMethod(gDispatcher, "RunNext", Qt::QueuedConnection);
    return true;
}

bool MainThreadCall::Wait()
{
    std::unique_lock guard(FState->lock);
    FState->changed.wait(guard, [this] { return FState->phase == State::Phase::Done; });
    if (FState->error)
        std::rethrow_exception(std::exchange(FState->error, nullptr));
    return FState->ran;
}

void MainThreadCall::Cancel()
{
    FState->Drop();
}

bool MainThreadCall::IsRunning() const
{
    std::lock_guard guard(FState->lock);
    return FState->phase == State::Phase::Running;
}

// --- free routines -------------------------------------------------------------------------

bool IsMainThread()
{
    if (const QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return ::syscall(SYS_gettid) == ::getpid();
}

bool ForceMainThread(const TProcedureRef& Proc)
{
    if (!Proc)
        return false;
    if (IsMainThread()) {
        Proc();
        return true;
    }
    MainThreadCall call(Proc);
    if (!call.Post()) {
        Proc(); // no application: no event loop to hand over to
        return true;
    }
    return call.Wait();
}

bool ForceMainThread(const TVariantProc& Proc, const QVariant& Data)
{
    if (!Proc)
        return false;
    return ForceMainThread(TProcedureRef([&Proc, &Data] { Proc(Data); }));
}

bool WaitForHandle(uint32_t ms, int Handle)
{
    return WaitReadable(Handle, ms);
}

bool SleepMs(uint32_t ms)
{
    PollUntil(nullptr, 0, framework::Deadline::FromMs(ms));
    return false;
}

// --- MaskMatch -----------------------------------------------------------------------------

namespace {

QString CollapseRuns(const QString& mask, QChar anyRun)
{
    QString out;
    out.reserve(mask.size());
    for (QChar c : mask) {
        if (c == anyRun && !out.isEmpty() && out.back() == anyRun)
            continue;
        out.append(c);
    }
    return out;
}

bool MatchFrom(QStringView text, QStringView mask, QChar anyChar, QChar anyRun)
{
    if (text.isEmpty() || mask.isEmpty())
        return false;
    const qsizetype run = mask.indexOf(anyRun);
    if (run < 0 && text.size() != mask.size())
        return false;
    const qsizetype fixed = run < 0 ? mask.size() : run;
    for (qsizetype i = 0; i < fixed; ++i) {
        if (i >= text.size())
            return false;
        if (mask[i] != anyChar && mask[i] != text[i])
            return false;
    }
    if (run < 0 || run == mask.size() - 1)
        return true;
    // The run takes 0, 1, 2... characters; the rest of the mask must match what follows.
    const QStringView rest = mask.mid(run + 1);
    for (qsizetype start = run; start < text.size(); ++start) {
        if (MatchFrom(text.mid(start), rest, anyChar, anyRun))
            return true;
    }
    return false;
}

} // namespace

bool MaskMatch(const QString& Text, const QString& Mask, QChar AnyChar, QChar AnyRun)
{
    const QString mask = CollapseRuns(Mask, AnyRun);
    return MatchFrom(Text, mask, AnyChar, AnyRun);
}

} // namespace klv05::threads
