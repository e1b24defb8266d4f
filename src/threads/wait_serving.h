#ifndef KLV05_THREADS_WAIT_SERVING_H
#define KLV05_THREADS_WAIT_SERVING_H

// The one way to block until something holds while the main thread keeps serving.
//
// The waiting rule of the whole program (the other headers point here):
// - Workers hand calls over to the main thread and block until it has run them
//   (ForceMainThread, TQVThread's SynchProc, synchronised events of the port, the link,
//   the master, the devices and the programmer). The hand-over is a queued call, so only
//   the main thread's event loop can run it.
// - Hence the main thread may block on a worker only while it keeps serving its event loop:
//   a main thread that sleeps, joins or waits on a lock, a condition or an event for a
//   worker that is handing a call over meanwhile never wakes up, and neither does the
//   worker. Every wait in the program that may run on the main thread goes through
//   WaitServing below, which serves the loop in short slices between its tests.
// - A worker may block on the main thread (that is the hand-over) and on other workers, but
//   never on a worker that waits for it in turn; locks are released before a hand-over.
// - Serving the loop from inside a wait runs other queued calls and timers re-entrantly:
//   the waiter must not hold a lock those calls take, and must be in a state they may see
//   (half-destroyed owners silence their hooks first). User input stays queued until the
//   wait ends, so a click cannot start a second operation inside the first one's wait.
// Off the main thread (or without an application object) WaitServing is a plain wait.

#include "framework/deadline.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace klv05::threads {

class ManualResetEvent;

// Waits until done() holds, at most `ms` (WaitForever: no limit); true when it held.
// `block(slice)` sleeps until something may have changed, at most `slice` milliseconds
// (WaitForever: as long as it takes); on the main thread WaitServing gives it slices of a
// few milliseconds and serves the event loop between them.
bool WaitServing(const std::function<bool()>& done, const std::function<void(uint32_t slice)>& block,
                 uint32_t ms = framework::WaitForever);

// For a condition nothing signals (an atomic flag, a try_lock): tested again every
// millisecond.
bool WaitServing(const std::function<bool()>& done, uint32_t ms = framework::WaitForever);

// Until the event is set.
bool WaitServing(const ManualResetEvent& event, uint32_t ms = framework::WaitForever);

// Under a lock: `lock` is held around every test of done() and released while waiting
// for `changed` and while the event loop is served.
void WaitServing(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 const std::function<bool()>& done);

} // namespace klv05::threads

#endif
