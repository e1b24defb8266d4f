#include "threads/change_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace klv05::threads {

void ChangeSignal::Bump()
{
    // Sequentially consistent on both sides: either the sleeper sees the new value before
    // it sleeps, or we see it counted and wake it.
    FSeq.fetch_add(1, std::memory_order_seq_cst);
    if (FSleepers.load(std::memory_order_seq_cst) > 0)
        ::syscall(SYS_futex, &FSeq, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void ChangeSignal::WaitPast(uint32_t seen)
{
    FSleepers.fetch_add(1, std::memory_order_seq_cst);
    // The kernel sleeps only while the word still holds `seen`; spurious wake-ups and
    // signals just go round the loop.
    while (FSeq.load(std::memory_order_seq_cst) == seen)
        ::syscall(SYS_futex, &FSeq, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    FSleepers.fetch_sub(1, std::memory_order_seq_cst);
}

} // namespace klv05::threads
