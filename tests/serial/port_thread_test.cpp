/*
 * Checks how a port thread and the main thread wait for each other. The thread body hands over a
 * lambda with CallInMainThread and learns from the result whether it ran. The test either pumps
 * events, which lets the lambda run, or joins, which withdraws it. Outcomes come back through
 * atomics.
 */
#include "serial/port_thread.h"

#include "serial_test_support.h"

#include <gtest/gtest.h>

namespace klv05::serial {
namespace {

using namespace test;

// The hand-overs are the thread library's; a port needs nothing set up for them.
class PortThreadTest : public ::testing::Test
{
};

TEST_F(PortThreadTest, CallRunsInTheMainThreadAndTheThreadWaitsForIt)
{
    std::atomic<bool> ranInMain{false};
    std::atomic<int> result{0};
    PortThread t([&](PortThread& self) {
        // A plain int is enough: the thread is blocked while the lambda writes it.
        int value = 1;
        const bool ran = self.CallInMainThread([&] {
            ranInMain = OnMainThread();
            value = 42;
        });
        result = ran ? value : -1;
    });
    ASSERT_TRUE(PumpEventsUntil([&] { return t.Finished(); }));
    EXPECT_TRUE(t.TryJoin());
    EXPECT_TRUE(ranInMain);
    EXPECT_EQ(result, 42);
}

TEST_F(PortThreadTest, StopWithdrawsACallTheMainThreadHasNotTaken)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> posted{false};
    std::atomic<int> outcome{0};
    PortThread t([&](PortThread& self) {
        // Set before the call, so the join may come before or after the call is queued; outcome
        // must be 2 either way.
        posted = true;
        outcome = self.CallInMainThread([&] { ran = true; }) ? 1 : 2;
    });
    // The main thread does not run its loop here, so the call cannot be taken.
    while (!posted)
        std::this_thread::yield();
    EXPECT_TRUE(t.TryJoin());
    EXPECT_EQ(outcome, 2);
    PumpEventsUntil([] { return false; }, 20ms); // the main loop skips the withdrawn call
    EXPECT_FALSE(ran);
}

TEST_F(PortThreadTest, JoiningFromInsideTheCallItWaitsForIsRefused)
{
    std::unique_ptr<PortThread> t;
    std::atomic<int> joinedInside{-1};
    // The inner lambda reads t in the main thread, which starts pumping only after this assignment
    // is done.
    t = std::make_unique<PortThread>([&](PortThread& self) {
        self.CallInMainThread([&] { joinedInside = t->TryJoin() ? 1 : 0; });
    });
    ASSERT_TRUE(PumpEventsUntil([&] { return joinedInside != -1; }));
    EXPECT_EQ(joinedInside, 0) << "the thread waits for this very call";
    EXPECT_TRUE(t->TryJoin());
    EXPECT_TRUE(t->StopRequested());
}

TEST_F(PortThreadTest, StopHookWakesAWaitThatCannotWatchTheStopFd)
{
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    PortThread t(
        [&](PortThread&) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return woken; });
        },
        [&] {
            // Setting the flag under the mutex keeps the wake-up from falling between the
            // predicate check and the sleep.
            std::lock_guard lock(m);
            woken = true;
            cv.notify_all();
        });
    EXPECT_TRUE(t.TryJoin());
}

} // namespace
} // namespace klv05::serial
