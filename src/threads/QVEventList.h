#ifndef KLV05_THREADS_QVEVENTLIST_H
#define KLV05_THREADS_QVEVENTLIST_H

#include "framework/deadline.h"

#include <QObject>

#include <concepts>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace klv05::threads {

using framework::WaitForever;

// A manual-reset event on a Linux eventfd: signalled while the counter is non-zero, so it
// stays signalled for every waiter until Reset(). The descriptor is the event's handle:
// it becomes readable (POLLIN) while the event is signalled and can sit in any poll() next
// to a port's descriptor. Set, Reset, IsSet and Wait may be called from any thread.
// When the kernel refuses a new eventfd the event is invalid (Handle() -1): Set and Reset
// do nothing, IsSet and Wait give false.
class ManualResetEvent
{
public:
    ManualResetEvent();
    ~ManualResetEvent();
    ManualResetEvent(ManualResetEvent&& other) noexcept;
    ManualResetEvent& operator=(ManualResetEvent&& other) noexcept;
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    bool IsValid() const { return FFd >= 0; }
    int Handle() const { return FFd; }
    void Set();
    void Reset();
    // Signalled at this instant.
    bool IsSet() const;
    // True when the event is (or becomes) signalled within `ms`; WaitForever waits without
    // limit. Signals do not cut the wait short.
    bool Wait(uint32_t ms) const;

private:
    int FFd;
};

// Manual-reset events addressed by 16-bit IDs. An event comes into being, non-signalled,
// the first time any operation mentions its ID; the list owns the descriptors and closes
// them in UsunWszystkie() and in its destructor.
//
// Thread use: every operation may be called from any thread; the ID table has a lock of
// its own, so first mentions from several threads are safe. UsunWszystkie() and the
// destructor close descriptors that other threads may be waiting on: call them only when
// no other thread uses the list.
//
// Blocking: the Wait forms block the calling thread for up to `ms` (without limit in the
// forms without `ms`). On the main thread that stops the event loop, and a wait for an
// event that only the main thread would set (a queued call, a ForceMainThread hand-over)
// never ends: wait on the main thread only with short time-outs or for events that
// workers set, or through WaitServing (threads/wait_serving.h).
class TQVEventList : public QObject
{
    Q_OBJECT

public:
    explicit TQVEventList(QObject* Owner = nullptr);
    ~TQVEventList() override;

    // Closes every event and empties the list.
    void UsunWszystkie();

    // Signal / reset every event already in the list, except those named in exceptIDs.
    // Never creates an event.
    void SetAll();
    void SetAll(const std::vector<uint16_t>& exceptIDs);
    void ResetAll();
    void ResetAll(const std::vector<uint16_t>& exceptIDs);

    // Signalled at this instant (a zero time-out test).
    bool Event(uint16_t ID);
    // true signals, false resets.
    void SetEvent(uint16_t ID, bool Value);
    // The event's descriptor for the caller's own poll(); -1 when it cannot be created.
    int GetEventHandle(uint16_t ID);

    // Waits up to `ms` (WaitForever: no limit; the forms without `ms` wait without limit)
    // until one of the events is signalled, or with WaitAll until all of them are
    // signalled at the same time. The Integer forms give the ID that ended the wait (the
    // first one in IDs order when several are signalled; for a wait for all, IDs[0]) or -1
    // on time-out, on failure and at once for an empty IDs. The Boolean forms give true
    // exactly when the Integer form would give an ID.
    bool Wait(const std::vector<uint16_t>& IDs, uint32_t ms, bool WaitAll);
    int Wait(const std::vector<uint16_t>& IDs, uint32_t ms);
    bool Wait(const std::vector<uint16_t>& IDs, bool WaitAll);
    int Wait(const std::vector<uint16_t>& IDs);
    // Lets Wait(IDs, 100) pick the time-out form (int converts to bool and uint32_t alike).
    template <std::integral Ms>
        requires(!std::same_as<Ms, bool>)
    int Wait(const std::vector<uint16_t>& IDs, Ms ms)
    {
        return Wait(IDs, static_cast<uint32_t>(ms));
    }

private:
    // Creates the event on first mention; nullptr only when the kernel refuses one.
    ManualResetEvent* Find(uint16_t ID);
    // The descriptors of IDs in order; false when one of them cannot be created.
    bool Handles(const std::vector<uint16_t>& IDs, std::vector<int>& fds);
    void SetAllExcept(bool Value, const std::vector<uint16_t>& exceptIDs);
    int WaitForEvents(const std::vector<uint16_t>& IDs, uint32_t ms, bool WaitAll);

    std::mutex FLock;
    std::map<uint16_t, ManualResetEvent> FList;
};

} // namespace klv05::threads

#endif
