#include "threads/wait_serving.h"

#include "threads/QVEventList.h"
#include "threads/main_thread.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <thread>

namespace klv05::threads {
namespace {

using framework::Deadline;

// The event loop is served for at most this long between two tests...
constexpr int kServeMs = 5;
// ...and the waiter blocks at most this long before serving it again.
constexpr uint32_t kSliceMs = 2;
// A condition nothing signals is tested this often off the main thread.
constexpr uint32_t kPollMs = 1;

bool Serving()
{
    return QCoreApplication::instance() && IsMainThread();
}

// `serve` runs the event loop's slice (the lock-holding form releases its lock around it).
template <class Serve>
bool Loop(const std::function<bool()>& done, const std::function<void(uint32_t)>& block, uint32_t ms,
          Serve serve)
{
    const Deadline end = Deadline::FromMs(ms);
    const bool serving = Serving();
    while (!done()) {
        if (end.Expired())
            return false;
        if (serving) {
            serve();
            if (done())
                return true;
        }
        uint32_t slice = end.IsInfinite() ? framework::WaitForever : uint32_t(end.RemainingMs());
        if (serving)
            slice = std::min(slice, kSliceMs);
        block(slice);
    }
    return true;
}

void ServeLoop()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, kServeMs);
}

} // namespace

bool WaitServing(const std::function<bool()>& done, const std::function<void(uint32_t)>& block, uint32_t ms)
{
    return Loop(done, block, ms, ServeLoop);
}

bool WaitServing(const std::function<bool()>& done, uint32_t ms)
{
    return Loop(
        done, [](uint32_t slice) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice, kPollMs))); },
        ms, ServeLoop);
}

bool WaitServing(const ManualResetEvent& event, uint32_t ms)
{
    return Loop([&event] { return event.IsSet(); }, [&event](uint32_t slice) { event.Wait(slice); }, ms,
                ServeLoop);
}

void WaitServing(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 const std::function<bool()>& done)
{
    Loop(
        done,
        [&](uint32_t slice) {
            if (slice == framework::WaitForever)
                changed.wait(lock);
            else
                changed.wait_for(lock, std::chrono::milliseconds(slice));
        },
        framework::WaitForever,
        [&] {
            lock.unlock();
            ServeLoop();
            lock.lock();
        });
}

} // namespace klv05::threads
