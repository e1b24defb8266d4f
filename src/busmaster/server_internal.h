#ifndef KLV05_BUSMASTER_SERVER_INTERNAL_H
#define KLV05_BUSMASTER_SERVER_INTERNAL_H

// Module-internal: the parts of TQVAdrISServer that its source files share.

#include "busmaster/QVAdrISServer.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace klv05::busmaster {

// The server-wide events, set from the main thread and read when raised.
struct TQVAdrISServer::Events
{
    std::mutex lock;
    TOnAdrISSts OnAdrISStsError;
    TOnAdrISSts OnAdrISStsReset;
    TOnAdrISSts OnAdrISStsUrzConn;
    TOnAdrISSts OnAdrISStsUrzLost;
    TOnAdrISSts OnAdrISStsGetInfo;
    TOnAdrISSts OnAdrISStsGetInfo2;
    TNotifyEvent OnSzukStart;
    TOnSzukKoniec OnSzukKoniec;
    TOnSzukAdresSpr OnSzukAdresSpr;

    template <class F>
    F Get(F Events::*which)
    {
        std::lock_guard guard(lock);
        return this->*which;
    }
    template <class F>
    void Set(F Events::*which, F value)
    {
        std::lock_guard guard(lock);
        this->*which = std::move(value);
    }
};

// The polling thread: sleeps until something is due or it is woken.
class TQVAdrISServer::PollingThread
{
public:
    explicit PollingThread(TQVAdrISServer& owner);
    // Stop(): signals stop and joins.
    ~PollingThread();
    void Stop();
    void CheckAll() { FCheckAll.Set(); }
    void Wake() { FWake.Set(); }

private:
    void Run();

    TQVAdrISServer& FOwner;
    threads::ManualResetEvent FStop;
    threads::ManualResetEvent FCheckAll;
    threads::ManualResetEvent FWake;
    std::thread FThread;
};

} // namespace klv05::busmaster

#endif
