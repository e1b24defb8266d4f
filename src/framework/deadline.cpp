/*
 * Turns a time-out into a fixed point on the clock, so that repeated waits count down towards one
 * end. FromMs and After can both fall back to Never, whose flag, not its time, makes Expired and
 * RemainingMs treat it as endless.
 */
#include "framework/deadline.h"

#include <climits>

namespace klv05::framework {

Deadline Deadline::After(std::chrono::milliseconds timeout, Clock::time_point now)
{
    // Clamp before adding: a huge time-out must not overflow the clock's representation.
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::time_point::max() - now);
    if (timeout >= room)
        return Never();
    return Deadline(now + timeout, false);
}

Deadline Deadline::FromMs(uint32_t ms, Clock::time_point now)
{
    if (ms == WaitForever)
        return Never();
    return After(std::chrono::milliseconds(ms), now);
}

Deadline Deadline::Never()
{
    return Deadline(Clock::time_point::max(), true);
}

bool Deadline::Expired(Clock::time_point now) const
{
    return !FInfinite && now >= FWhen;
}

int Deadline::RemainingMs(Clock::time_point now) const
{
    if (FInfinite)
        return -1;
    if (now >= FWhen)
        return 0;
    // Rounding down would turn the last 0.4 ms into 0, and the caller would poll without waiting
    // until the deadline passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(FWhen - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

} // namespace klv05::framework
