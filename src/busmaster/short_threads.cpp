#include "busmaster/short_threads.h"

#include <chrono>

namespace klv05::busmaster {

using namespace std::chrono_literals;

namespace {
// A thread without work ends after this long; a busy bus keeps its threads.
constexpr auto kIdleEnd = 2s;
} // namespace

ShortThreads::~ShortThreads()
{
    Shutdown();
}

bool ShortThreads::Start(std::function<void()> task)
{
    std::vector<std::thread> ended;
    {
        std::lock_guard guard(FLock);
        if (FShutdown)
            return false;
        for (const std::thread::id id : FEnded) {
            if (auto it = FThreads.find(id); it != FThreads.end()) {
                ended.push_back(std::move(it->second));
                FThreads.erase(it);
            }
        }
        FEnded.clear();
        FTasks.push_back(std::move(task));
        ++FRunning;
        if (FIdle >= FTasks.size()) {
            FWork.notify_one();
        } else {
            ++FAlive;
            std::thread t([this] { Worker(); });
            const std::thread::id id = t.get_id();
            FThreads.emplace(id, std::move(t));
        }
    }
    // Threads that ended for want of work have left the lock for good.
    for (std::thread& t : ended)
        t.join();
    return true;
}

void ShortThreads::Worker()
{
    std::unique_lock guard(FLock);
    for (;;) {
        ++FIdle;
        const bool got = FWork.wait_for(guard, kIdleEnd, [this] { return !FTasks.empty() || FShutdown; });
        --FIdle;
        if (FTasks.empty())
            break; // idle too long, or shutting down with nothing left
        (void)got;
        std::function<void()> task = std::move(FTasks.front());
        FTasks.pop_front();
        guard.unlock();
        task();
        task = nullptr; // captures die outside the lock
        guard.lock();
        --FRunning;
        FChanged.notify_all();
    }
    --FAlive;
    FEnded.push_back(std::this_thread::get_id());
    FChanged.notify_all();
}

void ShortThreads::Shutdown()
{
    std::unique_lock guard(FLock);
    FShutdown = true;
    FWork.notify_all();
    WaitServing(guard, FChanged, [this] { return FRunning == 0 && FAlive == 0; });
    std::map<std::thread::id, std::thread> threads;
    threads.swap(FThreads);
    FEnded.clear();
    guard.unlock();
    for (auto& [id, t] : threads)
        t.join();
}

} // namespace klv05::busmaster
