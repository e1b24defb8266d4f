#include "threads/callback_slot.h"

#include "threads/wait_serving.h"

#include <algorithm>
#include <iterator>

namespace klv05::threads {
namespace {

// The calls in progress on this thread (slot, handler number), innermost last: a slot reset
// from inside one of them does not wait for it.
thread_local std::vector<std::pair<const CallbackGate*, uint64_t>> tCallsHere;

int CallsHereBefore(const CallbackGate* gate, uint64_t handler)
{
    return static_cast<int>(std::count_if(tCallsHere.begin(), tCallsHere.end(), [&](const auto& c) {
        return c.first == gate && c.second < handler;
    }));
}

} // namespace

uint64_t CallbackGate::EnterLocked()
{
    tCallsHere.emplace_back(this, FHandler);
    auto it = std::find_if(FCalls.begin(), FCalls.end(), [this](const auto& c) { return c.first == FHandler; });
    if (it == FCalls.end())
        FCalls.emplace_back(FHandler, 1);
    else
        ++it->second;
    return FHandler;
}

void CallbackGate::Leave(uint64_t handler)
{
    // Calls on one thread nest, so this one is the innermost of this slot.
    const std::pair<const CallbackGate*, uint64_t> call(this, handler);
    const auto here = std::find(tCallsHere.rbegin(), tCallsHere.rend(), call);
    if (here != tCallsHere.rend())
        tCallsHere.erase(std::next(here).base());
    std::lock_guard lock(FLock);
    auto it = std::find_if(FCalls.begin(), FCalls.end(), [handler](const auto& c) { return c.first == handler; });
    if (it != FCalls.end() && --it->second == 0)
        FCalls.erase(it);
    FEnded.notify_all();
}

int CallbackGate::CallsBeforeLocked(uint64_t handler) const
{
    int n = 0;
    for (const auto& [number, count] : FCalls)
        if (number < handler)
            n += count;
    return n;
}

void CallbackGate::WaitForCallsBefore(uint64_t handler)
{
    std::unique_lock lock(FLock);
    // The calling thread's own calls cannot end while it waits here.
    WaitServing(lock, FEnded, [&] { return CallsBeforeLocked(handler) <= CallsHereBefore(this, handler); });
}

} // namespace klv05::threads
