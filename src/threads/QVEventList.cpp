#include "threads/QVEventList.h"

#include "threads/main_thread_p.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>

namespace klv05::threads {

// --- ManualResetEvent --------------------------------------------------------------------

ManualResetEvent::ManualResetEvent() : FFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ManualResetEvent::~ManualResetEvent()
{
    if (FFd >= 0)
        ::close(FFd);
}

ManualResetEvent::ManualResetEvent(ManualResetEvent&& other) noexcept : FFd(other.FFd)
{
    other.FFd = -1;
}

ManualResetEvent& ManualResetEvent::operator=(ManualResetEvent&& other) noexcept
{
    if (this != &other) {
        if (FFd >= 0)
            ::close(FFd);
        FFd = other.FFd;
        other.FFd = -1;
    }
    return *this;
}

void ManualResetEvent::Set()
{
    if (FFd < 0)
        return;
    const uint64_t one = 1;
    // EAGAIN would mean a counter near 2^64: it is non-zero, so the event is signalled.
    while (::write(FFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ManualResetEvent::Reset()
{
    if (FFd < 0)
        return;
    uint64_t count = 0;
    // One read takes the whole counter back to zero; EAGAIN means it was zero already.
    while (::read(FFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool ManualResetEvent::IsSet() const
{
    return Wait(0);
}

bool ManualResetEvent::Wait(uint32_t ms) const
{
    return FFd >= 0 && WaitReadable(FFd, ms);
}

// --- TQVEventList ------------------------------------------------------------------------

TQVEventList::TQVEventList(QObject* Owner) : QObject(Owner) {}

TQVEventList::~TQVEventList()
{
    UsunWszystkie();
}

void TQVEventList::UsunWszystkie()
{
    std::lock_guard lock(FLock);
    FList.clear();
}

ManualResetEvent* TQVEventList::Find(uint16_t ID)
{
    std::lock_guard lock(FLock);
    auto it = FList.find(ID);
    if (it == FList.end()) {
        ManualResetEvent created;
        // A refused descriptor is not kept, so a later mention tries again.
        if (!created.IsValid())
            return nullptr;
        it = FList.emplace(ID, std::move(created)).first;
    }
    // Map nodes never move and items are only removed all at once (UsunWszystkie), so the
    // pointer stays good outside the lock.
    return &it->second;
}

bool TQVEventList::Handles(const std::vector<uint16_t>& IDs, std::vector<int>& fds)
{
    fds.clear();
    fds.reserve(IDs.size());
    for (uint16_t id : IDs) {
        const ManualResetEvent* event = Find(id);
        if (!event)
            return false;
        fds.push_back(event->Handle());
    }
    return true;
}

void TQVEventList::SetAll()
{
    SetAllExcept(true, {});
}

void TQVEventList::SetAll(const std::vector<uint16_t>& exceptIDs)
{
    SetAllExcept(true, exceptIDs);
}

void TQVEventList::ResetAll()
{
    SetAllExcept(false, {});
}

void TQVEventList::ResetAll(const std::vector<uint16_t>& exceptIDs)
{
    SetAllExcept(false, exceptIDs);
}

void TQVEventList::SetAllExcept(bool Value, const std::vector<uint16_t>& exceptIDs)
{
    std::lock_guard lock(FLock);
    for (auto& [id, event] : FList) {
        if (std::find(exceptIDs.begin(), exceptIDs.end(), id) != exceptIDs.end())
            continue;
        if (Value)
            event.Set();
        else
            event.Reset();
    }
}

bool TQVEventList::Event(uint16_t ID)
{
    const ManualResetEvent* event = Find(ID);
    return event && event->IsSet();
}

void TQVEventList::SetEvent(uint16_t ID, bool Value)
{
    ManualResetEvent* event = Find(ID);
    if (!event)
        return;
    if (Value)
        event->Set();
    else
        event->Reset();
}

int TQVEventList::GetEventHandle(uint16_t ID)
{
    const ManualResetEvent* event = Find(ID);
    return event ? event->Handle() : -1;
}

bool TQVEventList::Wait(const std::vector<uint16_t>& IDs, uint32_t ms, bool WaitAll)
{
    return WaitForEvents(IDs, ms, WaitAll) >= 0;
}

int TQVEventList::Wait(const std::vector<uint16_t>& IDs, uint32_t ms)
{
    return WaitForEvents(IDs, ms, false);
}

bool TQVEventList::Wait(const std::vector<uint16_t>& IDs, bool WaitAll)
{
    return WaitForEvents(IDs, WaitForever, WaitAll) >= 0;
}

int TQVEventList::Wait(const std::vector<uint16_t>& IDs)
{
    return WaitForEvents(IDs, WaitForever, false);
}

namespace {

std::vector<pollfd> ReadableSet(const std::vector<int>& fds)
{
    std::vector<pollfd> set;
    set.reserve(fds.size());
    for (int fd : fds)
        set.push_back({fd, POLLIN, 0});
    return set;
}

// Index of the first signalled event, -1 for none, -2 for a descriptor poll() refused.
int FirstSignalled(const std::vector<pollfd>& set)
{
    for (size_t i = 0; i < set.size(); ++i) {
        if (set[i].revents & POLLIN)
            return static_cast<int>(i);
        if (set[i].revents != 0)
            return -2;
    }
    return -1;
}

} // namespace

int TQVEventList::WaitForEvents(const std::vector<uint16_t>& IDs, uint32_t ms, bool WaitAll)
{
    std::vector<int> fds;
    if (IDs.empty() || !Handles(IDs, fds))
        return -1;
    const framework::Deadline deadline = framework::Deadline::FromMs(ms);

    if (!WaitAll) {
        std::vector<pollfd> set = ReadableSet(fds);
        if (PollUntil(set.data(), set.size(), deadline) <= 0)
            return -1;
        const int index = FirstSignalled(set);
        return index >= 0 ? IDs[index] : -1;
    }

    // All at once: look at every event in one poll; while some are not signalled, sleep
    // until one of those changes, then look at all of them again (an event seen earlier
    // may have been reset in between).
    for (;;) {
        std::vector<pollfd> all = ReadableSet(fds);
        if (PollUntil(all.data(), all.size(), framework::Deadline::FromMs(0)) < 0)
            return -1;
        std::vector<pollfd> waiting;
        for (const pollfd& p : all) {
            if (p.revents & POLLIN)
                continue;
            if (p.revents != 0)
                return -1;
            waiting.push_back({p.fd, POLLIN, 0});
        }
        if (waiting.empty())
            return IDs.front();
        if (deadline.Expired())
            return -1;
        const int ready = PollUntil(waiting.data(), waiting.size(), deadline);
        if (ready <= 0 || FirstSignalled(waiting) == -2)
            return -1;
    }
}

} // namespace klv05::threads
