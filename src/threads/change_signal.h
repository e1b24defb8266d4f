#ifndef KLV05_THREADS_CHANGE_SIGNAL_H
#define KLV05_THREADS_CHANGE_SIGNAL_H

#include <atomic>
#include <cstdint>

namespace klv05::threads {

// A counter that threads sleep on until it moves: one futex word and a count of sleepers,
// no lock and no descriptor. Meant for hand-overs between two threads that happen
// thousands of times a second (the link's request and answer), where an eventfd costs a
// poll set-up and a read per wake and a condition variable makes its mutex contended.
//
// Use: take Seen(), test your own condition (published with release stores before Bump),
// and when it does not hold yet, WaitPast(seen). Bump after publishing. Every call may come
// from any thread; WaitPast blocks the calling thread until some Bump after `seen`.
class ChangeSignal
{
public:
    uint32_t Seen() const { return FSeq.load(std::memory_order_acquire); }
    // Moves the counter and wakes every sleeper.
    void Bump();
    // Returns once the counter differs from `seen` (at once when it already does).
    void WaitPast(uint32_t seen);

private:
    std::atomic<uint32_t> FSeq{0};
    std::atomic<uint32_t> FSleepers{0};
};

} // namespace klv05::threads

#endif
