/*
 * Keeps one time, FLineFree, at which the shared line is next free; received and sent bytes both
 * move it on, and bytes for the master wait in FQueue until due.
 */
#include "sim/line.h"

#include <algorithm>

namespace klv05::sim {

// At 9600 baud a byte takes 1041666 ns, the fraction being dropped. Zero is handled apart to avoid
// dividing by it.
void Line::SetBaudRate(uint32_t baud)
{
    FBaud = baud;
    FByteTime = baud == 0 ? Duration::zero()
                          : std::chrono::duration_cast<Duration>(
                              std::chrono::nanoseconds(10'000'000'000LL / baud));
}

Clock::time_point Line::Occupy(Clock::time_point from)
{
    FLineFree = std::max(from, FLineFree) + FByteTime;
    return FLineFree;
}

Clock::time_point Line::Receive(uint8_t byte, Clock::time_point now, bool echo)
{
    const Clock::time_point passed = Occupy(now);
    if (echo)
        FQueue.push_back({byte, passed});
    return passed;
}

void Line::Send(const QByteArray& bytes, Clock::time_point ready, Duration gap)
{
    for (const char c : bytes) {
        const Clock::time_point due = Occupy(ready);
        FQueue.push_back({static_cast<uint8_t>(c), due});
        ready = due + gap;
    }
}

QByteArray Line::TakeDue(Clock::time_point now)
{
    QByteArray out;
    while (!FQueue.empty() && FQueue.front().due <= now) {
        out.append(static_cast<char>(FQueue.front().byte));
        FQueue.pop_front();
    }
    return out;
}

// Goes through the bytes backwards, since each push_front would otherwise reverse their order.
void Line::PutBack(const QByteArray& bytes, Clock::time_point due)
{
    for (auto it = bytes.crbegin(); it != bytes.crend(); ++it)
        FQueue.push_front({static_cast<uint8_t>(*it), due});
}

void Line::Clear()
{
    FQueue.clear();
    FLineFree = {};
}

} // namespace klv05::sim
