#include "serial/port_thread.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace klv05::serial {

// ---- EventFd ---------------------------------------------------------------------------

EventFd::EventFd() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (FFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventFd::~EventFd()
{
    if (FFd >= 0)
        ::close(FFd);
}

void EventFd::Set()
{
    const uint64_t one = 1;
    // Writing never blocks short of 2^64 - 2 pending sets; a failure would leave it set anyway.
    while (::write(FFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventFd::Reset()
{
    uint64_t value = 0;
    while (::read(FFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool EventFd::IsSet() const
{
    return Wait(std::chrono::milliseconds(0));
}

bool EventFd::Wait(std::chrono::milliseconds timeout) const
{
    using clock = std::chrono::steady_clock;
    const bool forever = timeout.count() < 0;
    const auto deadline = clock::now() + (forever ? clock::duration::zero() : timeout);
    for (;;) {
        int ms = -1;
        if (!forever) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            ms = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{FFd, POLLIN, 0};
        const int n = ::poll(&p, 1, ms);
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// ---- Main-thread hand-over -------------------------------------------------------------
//
// Calls for the main thread go through a queue of our own and wake the main thread's event
// loop through an eventfd watched by a QSocketNotifier. Nothing of Qt is touched from the
// helper threads, and everything handed over passes our own mutex.

namespace {

// The process's initial thread, where the program creates its QCoreApplication.
const std::thread::id gInitialThread = std::this_thread::get_id();

struct QueuedCall
{
    enum class State { Pending, Running, Done, Withdrawn };
    std::mutex m;
    std::condition_variable cv;
    State state = State::Pending;
    std::function<void()> fn;
};

class MainThreadHub
{
public:
    static MainThreadHub& Instance()
    {
        static MainThreadHub* hub = new MainThreadHub; // lives as long as the process
        return *hub;
    }

    bool IsMain()
    {
        {
            std::lock_guard lock(FMutex);
            if (FInstalled)
                return std::this_thread::get_id() == FMainId;
        }
        // Not set up yet (no port created): no Qt calls from what may be a helper thread.
        return QCoreApplication::instance() == nullptr ||
               std::this_thread::get_id() == gInitialThread;
    }

    // Sets up the notifier; must run in the main thread. Further calls do nothing.
    void InstallHere()
    {
        {
            std::lock_guard lock(FMutex);
            if (FInstalled)
                return;
            FInstalled = true;
            FMainId = std::this_thread::get_id();
        }
        auto* app = QCoreApplication::instance();
        auto* notifier = new QSocketNotifier(FWake.fd(), QSocketNotifier::Read, app);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { Drain(); });
        Drain(); // calls queued before the notifier existed
    }

    void EnsureInstalled()
    {
        auto* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        {
            std::lock_guard lock(FMutex);
            if (FInstalled)
                return;
        }
        if (QThread::currentThread() == app->thread()) {
            InstallHere();
            return;
        }
        {
            std::lock_guard lock(FMutex);
            if (FInstallPosted)
                return;
            FInstallPosted = true;
        }
        QMetaObject::invokeMethod(app, [] { Instance().InstallHere(); }, Qt::QueuedConnection);
    }

    void Post(std::shared_ptr<QueuedCall> call)
    {
        {
            std::lock_guard lock(FMutex);
            FQueue.push_back(std::move(call));
        }
        FWake.Set();
    }

private:
    void Drain()
    {
        FWake.Reset();
        for (;;) {
            std::shared_ptr<QueuedCall> call;
            {
                std::lock_guard lock(FMutex);
                if (FQueue.empty())
                    return;
                call = std::move(FQueue.front());
                FQueue.pop_front();
            }
            {
                std::lock_guard lock(call->m);
                if (call->state != QueuedCall::State::Pending)
                    continue; // withdrawn by a stopping thread
                call->state = QueuedCall::State::Running;
            }
            call->fn();
            std::lock_guard lock(call->m);
            call->state = QueuedCall::State::Done;
            call->fn = nullptr;
            call->cv.notify_all();
        }
    }

    std::mutex FMutex;
    bool FInstalled = false;
    bool FInstallPosted = false;
    std::thread::id FMainId;
    std::deque<std::shared_ptr<QueuedCall>> FQueue;
    EventFd FWake;
};

// Waits until the call finished; with `withdraw` given, also returns when that says so
// while the call is still pending (the call is then withdrawn). True when it ran.
bool WaitForCall(QueuedCall& call, const std::function<bool()>& withdraw)
{
    std::unique_lock lock(call.m);
    call.cv.wait(lock, [&] {
        if (call.state == QueuedCall::State::Pending && withdraw && withdraw()) {
            call.state = QueuedCall::State::Withdrawn;
            call.fn = nullptr;
        }
        return call.state == QueuedCall::State::Done ||
               call.state == QueuedCall::State::Withdrawn;
    });
    return call.state == QueuedCall::State::Done;
}

} // namespace

bool IsMainThread()
{
    return MainThreadHub::Instance().IsMain();
}

void EnsureMainThreadHandOver()
{
    MainThreadHub::Instance().EnsureInstalled();
}

void RunInMainThread(const std::function<void()>& fn)
{
    if (QCoreApplication::instance() == nullptr || IsMainThread()) {
        fn();
        return;
    }
    EnsureMainThreadHandOver();
    auto call = std::make_shared<QueuedCall>();
    call->fn = fn;
    MainThreadHub::Instance().Post(call);
    WaitForCall(*call, {});
}

// ---- PortThread ------------------------------------------------------------------------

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
    RunInMainThread(fn);
    return true;
}

struct PortThread::MainCall
{
    std::shared_ptr<QueuedCall> call;
};

PortThread::PortThread(Body body, std::function<void()> stopHook) : FStopHook(std::move(stopHook))
{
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
    std::shared_ptr<MainCall> call;
    std::function<void()> hook;
    {
        std::lock_guard lock(FMutex);
        FStop.Set();
        call = FCall;
        hook = FStopHook;
    }
    if (call) {
        // Wake the waiter; it withdraws the call if the main thread has not taken it yet.
        std::lock_guard lock(call->call->m);
        call->call->cv.notify_all();
    }
    if (hook)
        hook();
}

bool PortThread::CallInMainThread(const std::function<void()>& fn)
{
    if (QCoreApplication::instance() == nullptr || IsMainThread()) {
        fn();
        return true;
    }
    EnsureMainThreadHandOver();
    auto mc = std::make_shared<MainCall>();
    mc->call = std::make_shared<QueuedCall>();
    mc->call->fn = fn;
    {
        std::lock_guard lock(FMutex);
        if (FStop.IsSet())
            return false;
        FCall = mc;
    }
    MainThreadHub::Instance().Post(mc->call);
    const bool ran = WaitForCall(*mc->call, [this] { return FStop.IsSet(); });
    std::lock_guard lock(FMutex);
    FCall.reset();
    return ran;
}

bool PortThread::TryJoin()
{
    if (!FThread.joinable())
        return true;
    RequestStop();
    if (IsCurrent())
        return false;
    if (IsMainThread()) {
        std::shared_ptr<MainCall> call;
        {
            std::lock_guard lock(FMutex);
            call = FCall;
        }
        if (call) {
            std::lock_guard lock(call->call->m);
            if (call->call->state == QueuedCall::State::Running)
                return false;
        }
    }
    FThread.join();
    return true;
}

} // namespace klv05::serial
