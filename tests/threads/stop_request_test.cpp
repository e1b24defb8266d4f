// StopRequest: a helper thread's hand-over to the main thread runs when the main thread
// serves it, is withdrawn when the stop comes first, and a stop that comes while the main
// thread runs the call lets it finish.

#include "threads/stop_request.h"

#include "thread_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace klv05::threads::testing {
namespace {

enum class Outcome { Pending, Ran, Withdrawn };

struct HandOver
{
    StopRequest stop;
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    std::atomic<Outcome> outcome{Outcome::Pending};
    std::thread worker;

    explicit HandOver(std::function<void()> inMain = [] {})
    {
        worker = std::thread([this, inMain] {
            posted = true;
            const bool done = ForceMainThread(
                [&] {
                    ran = true;
                    inMain();
                },
                stop);
            outcome = done ? Outcome::Ran : Outcome::Withdrawn;
        });
    }
    ~HandOver()
    {
        stop.Request();
        if (worker.joinable())
            worker.join();
    }
};

TEST(StopRequest, HandOverRunsOnTheMainThreadWhenItServes)
{
    HandOver h;
    ASSERT_TRUE(PumpEventsUntil([&] { return h.outcome != Outcome::Pending; }));
    EXPECT_EQ(h.outcome, Outcome::Ran);
    EXPECT_TRUE(h.ran);
    EXPECT_FALSE(h.stop.Requested());
}

TEST(StopRequest, StopWithdrawsAHandOverTheMainThreadHasNotTaken)
{
    HandOver h;
    // The main thread does not serve its loop here, so the call cannot be taken.
    while (!h.posted)
        std::this_thread::yield();
    h.stop.Request();
    h.worker.join();
    EXPECT_EQ(h.outcome, Outcome::Withdrawn);
    test::PumpEventsFor(20ms); // the loop skips the withdrawn call
    EXPECT_FALSE(h.ran);

    // Once stopped, nothing more is handed over.
    std::atomic<bool> later{false};
    bool handed = true;
    std::thread([&] { handed = ForceMainThread([&] { later = true; }, h.stop); }).join();
    test::PumpEventsFor(20ms);
    EXPECT_FALSE(handed);
    EXPECT_FALSE(later);
}

TEST(StopRequest, StopDuringTheCallLetsItFinish)
{
    StopRequest* stop = nullptr;
    bool runningSeen = false;
    HandOver h([&] {
        runningSeen = stop->MainThreadRunsCall();
        stop->Request();
    });
    stop = &h.stop;
    ASSERT_TRUE(PumpEventsUntil([&] { return h.outcome != Outcome::Pending; }));
    EXPECT_EQ(h.outcome, Outcome::Ran) << "a call the main thread started is not withdrawn";
    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(h.stop.MainThreadRunsCall());
}

} // namespace
} // namespace klv05::threads::testing
