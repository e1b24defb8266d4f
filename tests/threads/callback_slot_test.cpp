// CallbackSlot: once Set or Reset returned, the handler it replaced runs nowhere else and
// never starts again; a handler may unhook itself; calls on several threads run side by
// side; a reset on the main thread keeps serving hand-overs of the calls it waits for.

#include "threads/callback_slot.h"
#include "threads/main_thread.h"

#include "thread_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace klv05::threads::testing {
namespace {

using Slot = CallbackSlot<std::function<void(int)>>;

// A handler that stays inside its call until released.
struct HeldCall
{
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};

    std::function<void(int)> Handler()
    {
        return [this](int) {
            inside = true;
            while (!release)
                std::this_thread::yield();
            finished = true;
        };
    }
};

bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = Generous)
{
    const auto end = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

enum class Resetter { MainThread, Worker };

class CallbackSlotReset : public ::testing::TestWithParam<Resetter>
{
};

TEST_P(CallbackSlotReset, WaitsForACallInProgressOnAnotherThread)
{
    Slot slot;
    HeldCall held;
    slot.Set(held.Handler());
    std::thread caller([&] { slot.Invoke(1); });
    ASSERT_TRUE(SpinUntil([&] { return held.inside.load(); }));

    std::atomic<bool> returned{false};
    std::atomic<bool> finishedWhenReturned{false};
    const auto reset = [&] {
        slot.Reset();
        finishedWhenReturned = held.finished.load();
        returned = true;
    };
    std::thread releaser([&] {
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(returned) << "Reset returned while the call was still inside";
        held.release = true;
    });
    if (GetParam() == Resetter::MainThread) {
        reset();
    } else {
        std::thread worker(reset);
        worker.join();
    }
    releaser.join();
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(finishedWhenReturned);
    EXPECT_FALSE(slot.Assigned());
}

INSTANTIATE_TEST_SUITE_P(From, CallbackSlotReset,
                         ::testing::Values(Resetter::MainThread, Resetter::Worker),
                         [](const ::testing::TestParamInfo<Resetter>& p) {
                             return p.param == Resetter::MainThread ? std::string("MainThread")
                                                                    : std::string("Worker");
                         });

// Swap (for a caller that changes the handler under a lock of its own) does not wait, yet
// no call of the old handler starts after it; Wait on its result waits for the running one.
TEST(CallbackSlot, SwapStopsNewCallsAndItsWaitWaitsForTheRunningOne)
{
    Slot slot;
    HeldCall held;
    std::atomic<int> oldCalls{0};
    slot.Set([&](int which) {
        ++oldCalls;
        if (which == 1)
            held.Handler()(which);
    });
    std::thread caller([&] { slot.Invoke(1); });
    ASSERT_TRUE(SpinUntil([&] { return held.inside.load(); }));
    auto replaced = slot.Swap({});
    EXPECT_FALSE(slot.Invoke(2));
    EXPECT_EQ(oldCalls, 1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        held.release = true;
    });
    replaced.Wait();
    EXPECT_TRUE(held.finished);
    releaser.join();
    caller.join();
}

// A handler that unhooks itself returns from Reset at once, on the main thread and on a
// worker, and still waits for a call of itself on another thread.
TEST(CallbackSlot, HandlerResetFromInsideItsOwnCallDoesNotWaitForItself)
{
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "worker" : "main thread");
        Slot slot;
        std::atomic<bool> resetReturned{false};
        slot.Set([&](int) {
            slot.Reset();
            resetReturned = true;
        });
        if (onWorker)
            std::thread([&] { slot.Invoke(0); }).join();
        else
            slot.Invoke(0);
        EXPECT_TRUE(resetReturned);
        EXPECT_FALSE(slot.Invoke(0)) << "the handler is gone";
    }

    // Two calls of one handler: the one that resets waits for the other.
    Slot slot;
    HeldCall other;
    std::atomic<int> calls{0};
    std::atomic<bool> otherFinishedAtReturn{false};
    slot.Set([&](int which) {
        ++calls;
        if (which == 1) {
            other.inside = true;
            while (!other.release)
                std::this_thread::yield();
            other.finished = true;
            return;
        }
        slot.Reset();
        otherFinishedAtReturn = other.finished.load();
    });
    std::thread first([&] { slot.Invoke(1); });
    ASSERT_TRUE(SpinUntil([&] { return other.inside.load(); }));
    std::thread second([&] { slot.Invoke(2); });
    std::this_thread::sleep_for(20ms);
    other.release = true;
    first.join();
    second.join();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(otherFinishedAtReturn);
}

// Several threads call the slot in a loop; once Set returned, no call of the replaced
// handler starts or runs, and the new one gets the calls.
TEST(CallbackSlot, NoCallOfTheReplacedHandlerAfterSetReturned)
{
    Slot slot;
    std::atomic<bool> replaced{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> oldCalls{0};
    std::atomic<int> newCalls{0};
    slot.Set([&](int) {
        if (replaced)
            ++lateCalls;
        ++oldCalls;
        std::this_thread::yield();
        if (replaced)
            ++lateCalls;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&, i] {
            while (!stop)
                slot.Invoke(i);
        });
    ASSERT_TRUE(SpinUntil([&] { return oldCalls > 100; }));
    slot.Set([&](int) { ++newCalls; });
    replaced = true;
    ASSERT_TRUE(SpinUntil([&] { return newCalls > 100; }));
    stop = true;
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(lateCalls, 0);
}

// Calls on different threads run side by side: a slow handler does not hold the others.
TEST(CallbackSlot, CallsFromManyThreadsRunAtTheSameTime)
{
    constexpr int kThreads = 4;
    Slot slot;
    std::atomic<int> inside{0};
    std::atomic<bool> allMet{false};
    slot.Set([&](int) {
        ++inside;
        if (SpinUntil([&] { return inside.load() == kThreads; }))
            allMet = true;
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < kThreads; ++i)
        callers.emplace_back([&, i] { slot.Invoke(i); });
    for (auto& t : callers)
        t.join();
    EXPECT_TRUE(allMet) << "the calls were run one after another";
    slot.Reset();
}

// The main thread resets while the call it waits for hands work over to the main thread.
TEST(CallbackSlot, ResetOnTheMainThreadServesTheHandOverOfTheCallItWaitsFor)
{
    Slot slot;
    std::atomic<bool> inside{false};
    std::atomic<bool> handedOver{false};
    slot.Set([&](int) {
        inside = true;
        std::this_thread::sleep_for(10ms);
        handedOver = ForceMainThread([] {});
    });
    std::thread caller([&] { slot.Invoke(0); });
    ASSERT_TRUE(SpinUntil([&] { return inside.load(); }));
    slot.Reset();
    EXPECT_TRUE(handedOver);
    caller.join();
}

// The replaced handler's captures are let go by the time Set returns, and a handler's
// exception reaches the caller without leaving the call counted.
TEST(CallbackSlot, ReplacedHandlerIsReleasedAndAThrowingCallEnds)
{
    Slot slot;
    auto captured = std::make_shared<int>(1);
    std::weak_ptr<int> watch = captured;
    slot.Set([captured](int) {});
    captured.reset();
    EXPECT_TRUE(slot.Invoke(0));
    EXPECT_FALSE(watch.expired()) << "the handler holds its captures";
    slot.Set([](int) { throw std::runtime_error("handler"); });
    EXPECT_TRUE(watch.expired());

    bool caught = false;
    std::thread([&] {
        try {
            slot.Invoke(0);
        } catch (const std::runtime_error&) {
            caught = true;
        }
    }).join();
    EXPECT_TRUE(caught);
    // The thrown call no longer counts: a reset from another thread does not wait for it.
    std::atomic<bool> reset{false};
    std::thread resetter([&] {
        slot.Reset();
        reset = true;
    });
    EXPECT_TRUE(SpinUntil([&] { return reset.load(); }));
    resetter.join();
}

} // namespace
} // namespace klv05::threads::testing
