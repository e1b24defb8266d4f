#include "threads/QVThread.h"

#include "threads/main_thread.h"
#include "thread_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace klv05::threads {
namespace {

using namespace testing;

// Records which handler ran in which thread, in order. Handlers run in several threads,
// so the log has a lock.
class Journal
{
public:
    void Add(const std::string& what)
    {
        std::lock_guard lock(FLock);
        FEntries.push_back(what + (IsMainThread() ? "@main" : "@worker"));
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard lock(FLock);
        return FEntries;
    }
    void Clear()
    {
        std::lock_guard lock(FLock);
        FEntries.clear();
    }
    bool Has(const std::string& entry) const
    {
        const auto all = Entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FEntries;
};

// A component whose notify handlers all write to the journal.
struct Fixture
{
    TQVThread thread;
    Journal journal;
    ManualResetEvent inHandler; // set by WaitForTerminate's handler once it runs

    Fixture()
    {
        thread.OnStart = [this](TQVThread*) { journal.Add("start"); };
        thread.OnBreak = [this](TQVThread*) { journal.Add("break"); };
        thread.OnTerminate = [this](TQVThread*) { journal.Add("terminate"); };
    }
    bool TerminateReported() const
    {
        return journal.Has("terminate@main") || journal.Has("terminate@worker");
    }
    // Waits for the end, letting the main thread run hand-overs meanwhile.
    bool PumpUntilTerminated()
    {
        return PumpEventsUntil([this] { return TerminateReported(); });
    }
};

// A handler of the second form that sleeps until Terminate() wakes it.
void WaitForTerminate(Fixture& f)
{
    f.thread.OnExecute2 = [&f](TQVThread*, const TQVThread::TSynchProc&,
                               const TQVThread::TTerminatedFunc& terminated, int doTerminate) {
        f.journal.Add(terminated() ? "execute terminated" : "execute");
        f.inHandler.Set();
        WaitForHandle(WaitForever, doTerminate);
        f.journal.Add(terminated() ? "woken terminated" : "woken");
    };
}

TEST(QVThread, HandlersRunInTheirThreadsInOrder)
{
    for (const bool synch : {true, false}) {
        SCOPED_TRACE(synch ? "OnTerminateSynch" : "OnTerminate in the worker");
        Fixture f;
        f.thread.SetOnTerminateSynch(synch);
        f.thread.OnExecute = [&f](TQVThread* sender, const TQVThread::TSynchProc&) {
            f.journal.Add(sender->Terminated() ? "execute terminated" : "execute");
        };
        f.thread.Execute();
        ASSERT_TRUE(f.PumpUntilTerminated());
        const std::vector<std::string> expected = {
            "start@main", "execute@worker", synch ? "terminate@main" : "terminate@worker"};
        EXPECT_EQ(f.journal.Entries(), expected);
        EXPECT_FALSE(f.thread.Running());
        EXPECT_TRUE(f.thread.Terminated());
    }
}

TEST(QVThread, OnExecuteIsPreferredToOnExecute2)
{
    Fixture f;
    f.thread.OnExecute = [&f](TQVThread*, const TQVThread::TSynchProc&) { f.journal.Add("one"); };
    f.thread.OnExecute2 = [&f](TQVThread*, const TQVThread::TSynchProc&,
                               const TQVThread::TTerminatedFunc&, int) { f.journal.Add("two"); };
    f.thread.Execute();
    ASSERT_TRUE(f.PumpUntilTerminated());
    EXPECT_TRUE(f.journal.Has("one@worker"));
    EXPECT_FALSE(f.journal.Has("two@worker"));
}

TEST(QVThread, SynchProcRunsOnTheMainThreadWhileTheWorkerWaits)
{
    Fixture f;
    // Plain values, written on the main thread and read by the worker after SynchProc:
    // ThreadSanitizer checks that the hand-over orders them.
    std::vector<int32_t> seen;
    bool onMain = true;
    std::vector<int32_t> seenByWorker;
    f.thread.OnSynchProc = [&](TQVThread* sender, int32_t data) {
        EXPECT_EQ(sender, &f.thread);
        onMain = onMain && IsMainThread();
        std::this_thread::sleep_for(20ms);
        seen.push_back(data);
    };
    f.thread.OnExecute = [&](TQVThread*, const TQVThread::TSynchProc& synchProc) {
        for (int32_t data : {7, -1, 0x7fffffff}) {
            synchProc(data);
            seenByWorker.push_back(seen.empty() ? 0 : seen.back());
        }
    };
    f.thread.Execute();
    ASSERT_TRUE(f.PumpUntilTerminated());
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seen, (std::vector<int32_t>{7, -1, 0x7fffffff}));
    EXPECT_EQ(seenByWorker, seen);
}

TEST(QVThread, TerminatedAndRunningAcrossTheLifeOfAWorker)
{
    Fixture f;
    WaitForTerminate(f);
    EXPECT_TRUE(f.thread.Terminated()) << "before the first Execute";
    EXPECT_FALSE(f.thread.Running());

    f.thread.Execute();
    EXPECT_TRUE(f.thread.Running());
    ASSERT_TRUE(f.inHandler.Wait(20000));
    EXPECT_FALSE(f.thread.Terminated());

    // A second Execute while running: nothing, OnStart included.
    f.thread.Execute();
    f.thread.Terminate(true);
    EXPECT_FALSE(f.thread.Running()) << "Terminate(true) returns after the handler";
    EXPECT_TRUE(f.thread.Terminated()) << "after the end";
    ASSERT_TRUE(f.PumpUntilTerminated());
    const std::vector<std::string> expected = {"start@main", "execute@worker", "break@main",
                                               "woken terminated@worker", "terminate@main"};
    EXPECT_EQ(f.journal.Entries(), expected);

    // An idle component: Terminate and WaitFor return at once and OnBreak is not called.
    f.thread.Terminate(true);
    f.thread.WaitFor();
    EXPECT_EQ(f.journal.Entries(), expected);
}

TEST(QVThread, TerminateWakesAHandlerWaitingOnTheDoTerminateEvent)
{
    Fixture f;
    WaitForTerminate(f);
    f.thread.Execute();
    ASSERT_TRUE(f.inHandler.Wait(20000));
    const auto start = Clock::now();
    f.thread.Terminate(true);
    EXPECT_LT(Since(start), Generous);
    EXPECT_TRUE(f.journal.Has("woken terminated@worker"));
    ASSERT_TRUE(f.PumpUntilTerminated());

    // A new run starts with the events reset: the handler waits again.
    f.journal.Clear();
    f.inHandler.Reset();
    f.thread.Execute();
    ASSERT_TRUE(f.inHandler.Wait(20000));
    std::this_thread::sleep_for(50ms); // time to wake up wrongly
    EXPECT_TRUE(f.thread.Running());
    EXPECT_FALSE(f.journal.Has("woken@worker"));
    f.thread.Terminate(true);
    EXPECT_TRUE(f.journal.Has("woken terminated@worker"));
}

TEST(QVThread, ExceptionInTheHandlerStillEndsTheWorker)
{
    for (const bool synch : {true, false}) {
        SCOPED_TRACE(synch ? "OnTerminateSynch" : "OnTerminate in the worker");
        Fixture f;
        f.thread.SetOnTerminateSynch(synch);
        f.thread.OnExecute = [](TQVThread*, const TQVThread::TSynchProc&) {
            throw std::runtime_error("Nadaj: port zamkniety");
        };
        f.thread.Execute();
        ASSERT_TRUE(f.PumpUntilTerminated());
        EXPECT_TRUE(f.journal.Has(synch ? "terminate@main" : "terminate@worker"));
        f.thread.WaitFor();
        EXPECT_FALSE(f.thread.Running());
        EXPECT_TRUE(f.thread.Terminated());
    }
}

TEST(QVThread, ExceptionInOnStartLeavesNoWorker)
{
    Fixture f;
    bool executed = false;
    f.thread.OnExecute = [&](TQVThread*, const TQVThread::TSynchProc&) { executed = true; };
    f.thread.OnStart = [](TQVThread*) { throw std::runtime_error("OnStart"); };
    EXPECT_THROW(f.thread.Execute(), std::runtime_error);
    EXPECT_FALSE(f.thread.Running());
    f.thread.WaitFor();

    f.thread.OnStart = nullptr;
    f.thread.Execute();
    ASSERT_TRUE(f.PumpUntilTerminated());
    EXPECT_TRUE(executed);
}

TEST(QVThread, OnTerminateMayStartTheNextRun)
{
    Fixture f;
    std::atomic<int> runs{0};
    f.thread.OnExecute = [&](TQVThread*, const TQVThread::TSynchProc&) { ++runs; };
    f.thread.OnTerminate = [&](TQVThread* sender) {
        f.journal.Add("terminate");
        if (runs < 3)
            sender->Execute();
    };
    f.thread.Execute();
    ASSERT_TRUE(PumpEventsUntil([&] { return f.journal.Entries().size() == 6; }));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(f.journal.Entries(),
              (std::vector<std::string>{"start@main", "terminate@main", "start@main",
                                        "terminate@main", "start@main", "terminate@main"}));
    // The earlier workers may still be leaving their thread function: the destructor
    // joins them (sanitizers report a thread that is never joined).
}

TEST(QVThread, DestroyingARunningComponentTerminatesAndJoins)
{
    std::atomic<bool> handlerReturned{false};
    std::atomic<bool> broken{false};
    auto thread = std::make_unique<TQVThread>();
    thread->OnBreak = [&](TQVThread*) { broken = true; };
    thread->OnExecute2 = [&](TQVThread*, const TQVThread::TSynchProc&,
                             const TQVThread::TTerminatedFunc& terminated, int doTerminate) {
        while (!terminated())
            WaitForHandle(WaitForever, doTerminate);
        handlerReturned = true;
    };
    bool terminateCalled = false;
    thread->OnTerminate = [&](TQVThread*) { terminateCalled = true; };
    thread->Execute();
    std::this_thread::sleep_for(20ms);

    const auto start = Clock::now();
    thread.reset();
    EXPECT_LT(Since(start), Generous);
    EXPECT_TRUE(broken);
    EXPECT_TRUE(handlerReturned);
    // OnTerminate would reach a component that is gone.
    PumpEventsUntil([] { return false; }, 100ms);
    EXPECT_FALSE(terminateCalled);
}

// The worker is blocked in SynchProc, waiting for the main thread, when the main thread
// destroys the component: the hand-over is dropped instead of deadlocking.
TEST(QVThread, DestroyingWhileTheWorkerWaitsInSynchProc)
{
    std::atomic<int> synchCalls{0};
    std::atomic<int> handOvers{0};
    std::atomic<bool> handlerReturned{false};
    ManualResetEvent inSynch;
    auto thread = std::make_unique<TQVThread>();
    thread->OnSynchProc = [&](TQVThread*, int32_t) { ++synchCalls; };
    thread->OnExecute2 = [&](TQVThread*, const TQVThread::TSynchProc& synchProc,
                             const TQVThread::TTerminatedFunc& terminated, int) {
        while (!terminated()) {
            ++handOvers;
            inSynch.Set();
            synchProc(1);
        }
        handlerReturned = true;
    };
    thread->Execute();
    ASSERT_TRUE(inSynch.Wait(20000));
    std::this_thread::sleep_for(20ms); // the worker now sits in SynchProc

    const auto start = Clock::now();
    thread.reset();
    EXPECT_LT(Since(start), Generous);
    EXPECT_TRUE(handlerReturned);
    EXPECT_GE(handOvers, 1);
    // The dropped hand-over is never run, not even when the event loop gets to it.
    PumpEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(synchCalls, 0);
}

TEST(QVThread, PublishedProperties)
{
    TQVThread thread;
    EXPECT_FALSE(thread.property("UserData").isValid()) << "Null by default";
    EXPECT_TRUE(thread.property("OnTerminateSynch").toBool());
    EXPECT_TRUE(thread.setProperty("UserData", QVariant(5)));
    EXPECT_TRUE(thread.setProperty("OnTerminateSynch", false));
    EXPECT_EQ(thread.UserData(), QVariant(5));
    EXPECT_FALSE(thread.OnTerminateSynch());
}

} // namespace
} // namespace klv05::threads
