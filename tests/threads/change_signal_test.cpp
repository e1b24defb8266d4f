// The futex-backed change signal: a sleeper wakes for a bump made after it looked, and a
// long ping-pong between two threads never loses a wake-up (a lost one hangs the test).

#include "threads/change_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace klv05::threads {
namespace {

using namespace std::chrono_literals;

TEST(ChangeSignal, WaitReturnsAtOnceWhenTheCounterMovedAlready)
{
    ChangeSignal s;
    const uint32_t seen = s.Seen();
    s.Bump();
    s.WaitPast(seen); // would sleep for ever if the bump were missed
    EXPECT_NE(s.Seen(), seen);
}

TEST(ChangeSignal, SleeperWakesForALaterBump)
{
    ChangeSignal s;
    const uint32_t seen = s.Seen();
    auto woke = std::async(std::launch::async, [&] { s.WaitPast(seen); });
    EXPECT_EQ(woke.wait_for(50ms), std::future_status::timeout) << "no bump yet";
    s.Bump();
    EXPECT_EQ(woke.wait_for(5s), std::future_status::ready);
}

TEST(ChangeSignal, PingPongLosesNoWakeUp)
{
    // Each side publishes its turn with a release store before bumping and checks it after
    // taking Seen(), the way the link hands requests and answers over.
    constexpr int kRounds = 20000;
    ChangeSignal toB, toA;
    std::atomic<int> turn{0}; // even: A's move, odd: B's move
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            for (;;) {
                const uint32_t seen = toB.Seen();
                if (turn.load(std::memory_order_acquire) == 2 * i + 1)
                    break;
                toB.WaitPast(seen);
            }
            turn.store(2 * i + 2, std::memory_order_release);
            toA.Bump();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        turn.store(2 * i + 1, std::memory_order_release);
        toB.Bump();
        for (;;) {
            const uint32_t seen = toA.Seen();
            if (turn.load(std::memory_order_acquire) == 2 * i + 2)
                break;
            toA.WaitPast(seen);
        }
    }
    b.join();
    EXPECT_EQ(turn.load(), 2 * kRounds);
}

} // namespace
} // namespace klv05::threads
