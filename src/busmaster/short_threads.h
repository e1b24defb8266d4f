#ifndef KLV05_BUSMASTER_SHORT_THREADS_H
#define KLV05_BUSMASTER_SHORT_THREADS_H

// Module-internal: the master's short-lived threads (answer deliveries, status and
// notification reports, synthetic time-outs). The master's waits are threads::WaitServing
// (threads/wait_serving.h, where the waiting rule is written).

#include "threads/wait_serving.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace klv05::busmaster {

using threads::WaitServing;

// Runs each task in a thread of its own as far as the caller can tell: every task starts
// at once, in parallel with the others (a delivery pausing 100 ms holds up nobody). The
// threads are kept for a while after their task and reused, since a fast bus delivers
// thousands of answers a second and a new thread for each costs more than the exchange.
// Tasks are started from any thread.
class ShortThreads
{
public:
    ShortThreads() = default;
    // Shutdown().
    ~ShortThreads();
    ShortThreads(const ShortThreads&) = delete;
    ShortThreads& operator=(const ShortThreads&) = delete;

    // False (and the task dropped) once Shutdown has begun.
    bool Start(std::function<void()> task);
    // Refuses new tasks, waits for the tasks already started (serving the main thread
    // meanwhile, see WaitServing) and joins every thread. Tasks that pause must end their
    // pause when the owner is ending; this only waits.
    void Shutdown();

private:
    void Worker();

    mutable std::mutex FLock;
    std::condition_variable FWork;    // a task is queued, or shutdown
    std::condition_variable FChanged; // a task finished or a thread ended
    std::deque<std::function<void()>> FTasks;
    std::map<std::thread::id, std::thread> FThreads;
    std::vector<std::thread::id> FEnded; // left their loop, not joined yet
    std::size_t FIdle = 0;
    std::size_t FRunning = 0;
    std::size_t FAlive = 0;
    bool FShutdown = false;
};

} // namespace klv05::busmaster

#endif
