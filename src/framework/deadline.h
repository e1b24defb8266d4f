#ifndef KLV05_FRAMEWORK_DEADLINE_H
#define KLV05_FRAMEWORK_DEADLINE_H

#include <chrono>
#include <cstdint>

namespace klv05::framework {

// A time-out in milliseconds that means "no limit" (the waits take uint32 milliseconds).
inline constexpr uint32_t WaitForever = 0xFFFFFFFFu;

// A point on the monotonic clock by which a wait must end. Waits that may be interrupted
// (poll() and EINTR, re-polls of several descriptors) ask it for the time still left, so the
// whole wait never exceeds the time-out it started with. Wall-clock changes do not move it.
class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    // Ends `timeout` after `now`; a negative or zero time-out has expired at once.
    static Deadline After(std::chrono::milliseconds timeout, Clock::time_point now = Clock::now());
    // Ends `ms` milliseconds from now; WaitForever gives Never().
    static Deadline FromMs(uint32_t ms, Clock::time_point now = Clock::now());
    // Never expires.
    static Deadline Never();

    bool IsInfinite() const { return FInfinite; }
    bool Expired(Clock::time_point now = Clock::now()) const;
    // The time-out for poll(): -1 when infinite, 0 once expired, otherwise the milliseconds
    // left rounded up (so a poll never ends before the deadline), at most INT_MAX.
    int RemainingMs(Clock::time_point now = Clock::now()) const;
    // Meaningless for an infinite deadline.
    Clock::time_point When() const { return FWhen; }

private:
    Deadline(Clock::time_point when, bool infinite) : FWhen(when), FInfinite(infinite) {}

    Clock::time_point FWhen;
    bool FInfinite;
};

} // namespace klv05::framework

#endif
