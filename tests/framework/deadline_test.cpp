/*
 * Checks how a deadline turns a time-out into the milliseconds left for a poll call and into an
 * expired state. Most checks pass the current time in as an argument; the last test also reads the
 * real clock. A finite deadline counts down to 0, and an infinite one answers -1.
 */
#include "framework/deadline.h"

#include <gtest/gtest.h>

#include <climits>

namespace klv05::framework {
namespace {

using namespace std::chrono_literals;
using Clock = Deadline::Clock;

struct RemainingCase
{
    const char* name;
    std::chrono::milliseconds timeout;
    // Finer than the time-out, so a case can leave a fraction of a millisecond.
    std::chrono::microseconds elapsed;
    int remainingMs;
    bool expired;
};

// Time is handed in, so the cases do not depend on how fast the machine runs.
TEST(Deadline, RemainingTimeForPollAndExpiry)
{
    // After 99.2 of 100 ms, 0.8 ms remain and give 1. Rounding down would give 0 while the
    // deadline is not yet expired, and a waiting loop would spin. Time-outs too large for an int
    // are capped at INT_MAX.
    const RemainingCase cases[] = {
        {"fresh", 100ms, 0us, 100, false},
        {"part used", 100ms, 40ms, 60, false},
        {"fraction rounds up", 100ms, 99200us, 1, false},
        {"exactly at the end", 100ms, 100ms, 0, true},
        {"past the end", 100ms, 150ms, 0, true},
        {"zero time-out", 0ms, 0us, 0, true},
        {"negative time-out", -5ms, 0us, 0, true},
        {"larger than poll can take", std::chrono::milliseconds(INT64_C(1) << 40), 0us, INT_MAX,
         false},
    };
    const Clock::time_point start = Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Deadline d = Deadline::After(c.timeout, start);
        EXPECT_FALSE(d.IsInfinite());
        EXPECT_EQ(d.RemainingMs(start + c.elapsed), c.remainingMs);
        EXPECT_EQ(d.Expired(start + c.elapsed), c.expired);
    }
}

TEST(Deadline, InfiniteFormsNeverExpire)
{
    const Clock::time_point farFuture = Clock::now() + 24h * 365 * 100;
    const Deadline forms[] = {Deadline::Never(), Deadline::FromMs(WaitForever),
                              Deadline::After(std::chrono::milliseconds::max())};
    for (const Deadline& d : forms) {
        EXPECT_TRUE(d.IsInfinite());
        EXPECT_FALSE(d.Expired(farFuture));
        // poll takes a negative time-out as a wait without limit.
        EXPECT_EQ(d.RemainingMs(farFuture), -1);
    }
}

TEST(Deadline, FromMsCountsFromNowOnTheMonotonicClock)
{
    const Clock::time_point start = Clock::now();
    // The largest finite uint32 time-out stays finite (about 49.7 days).
    const Deadline longest = Deadline::FromMs(WaitForever - 1, start);
    EXPECT_FALSE(longest.IsInfinite());
    EXPECT_EQ(longest.When() - start, std::chrono::milliseconds(WaitForever - 1));

    EXPECT_TRUE(Deadline::FromMs(0).Expired());
    const Deadline tenSeconds = Deadline::FromMs(10000);
    EXPECT_FALSE(tenSeconds.Expired());
    // The wide margin lets a slow machine pass.
    EXPECT_GT(tenSeconds.RemainingMs(), 5000);
    EXPECT_LE(tenSeconds.RemainingMs(), 10000);
}

} // namespace
} // namespace klv05::framework
