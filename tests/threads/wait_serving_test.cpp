// WaitServing: the main thread blocks on a worker that hands a call over to it meanwhile,
// and still gets the call run; limits end the wait; off the main thread it is a plain wait.

#include "threads/QVEventList.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"

#include "thread_test_support.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace klv05::threads::testing {
namespace {

// What the waiter blocks on; the worker signals it after its hand-over has run.
struct Signal
{
    std::mutex lock;
    std::condition_variable changed;
    ManualResetEvent event;
    std::atomic<bool> done{false};

    void Raise()
    {
        {
            std::lock_guard g(lock);
            done = true;
        }
        changed.notify_all();
        event.Set();
    }
};

enum class Form { Polled, Block, Event, Condition };

struct WaitForm
{
    const char* name;
    Form form;
};

class WaitServingForms : public ::testing::TestWithParam<WaitForm>
{
protected:
    // Waits on `s` in the form under test; true when it was raised within `ms`.
    static bool Wait(Signal& s, uint32_t ms)
    {
        switch (GetParam().form) {
        case Form::Polled:
            return WaitServing([&] { return s.done.load(); }, ms);
        case Form::Block:
            return WaitServing([&] { return s.done.load(); }, [&](uint32_t slice) { s.event.Wait(slice); }, ms);
        case Form::Event:
            return WaitServing(s.event, ms);
        case Form::Condition: {
            std::unique_lock g(s.lock);
            WaitServing(g, s.changed, [&] { return s.done.load(); });
            return true;
        }
        }
        return false;
    }
};

// A plain wait here would never end: the worker sits in ForceMainThread until the main
// thread runs its call, and signals only afterwards.
TEST_P(WaitServingForms, MainThreadRunsTheWorkersHandOverWhileItWaits)
{
    ASSERT_TRUE(IsMainThread());
    Signal s;
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        ForceMainThread([&] { ranOnMain = IsMainThread(); });
        s.Raise();
    });
    const auto start = Clock::now();
    EXPECT_TRUE(Wait(s, uint32_t(Generous.count())));
    EXPECT_LT(Since(start), Generous);
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

// Off the main thread nothing is served: the worker just waits for the main thread's signal.
TEST_P(WaitServingForms, WorkerWaitsForTheMainThreadsSignal)
{
    Signal s;
    std::atomic<bool> waited{false};
    std::thread worker([&] { waited = Wait(s, uint32_t(Generous.count())); });
    std::this_thread::sleep_for(20ms);
    s.Raise();
    worker.join();
    EXPECT_TRUE(waited);
}

INSTANTIATE_TEST_SUITE_P(Wait, WaitServingForms,
                         ::testing::Values(WaitForm{"polled", Form::Polled}, WaitForm{"block", Form::Block},
                                           WaitForm{"event", Form::Event}, WaitForm{"condition", Form::Condition}),
                         [](const ::testing::TestParamInfo<WaitForm>& p) { return std::string(p.param.name); });

TEST(WaitServing, LimitEndsTheWaitWithFalseOnEitherThread)
{
    for (const bool onMain : {true, false}) {
        SCOPED_TRACE(onMain ? "main thread" : "worker");
        ManualResetEvent never;
        std::atomic<bool> polled{true}, evented{true};
        std::chrono::milliseconds took{};
        const auto run = [&] {
            const auto start = Clock::now();
            polled = WaitServing([] { return false; }, 50);
            evented = WaitServing(never, 50);
            took = Since(start);
        };
        if (onMain) {
            run();
        } else {
            std::thread t(run);
            t.join();
        }
        EXPECT_FALSE(polled);
        EXPECT_FALSE(evented);
        EXPECT_GE(took, 100ms);
        EXPECT_LT(took, Generous);
    }
}

// Timers and queued calls run during the wait on the main thread; they see the waiter's
// state as it is, so a wait inside a handler must not hold what those calls take.
TEST(WaitServing, QueuedCallsRunDuringTheMainThreadsWait)
{
    std::atomic<int> ran{0};
    QTimer::singleShot(0, [&] { ++ran; });
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++ran; }, Qt::QueuedConnection);
    EXPECT_TRUE(WaitServing([&] { return ran.load() == 2; }, uint32_t(Generous.count())));
}

} // namespace
} // namespace klv05::threads::testing
