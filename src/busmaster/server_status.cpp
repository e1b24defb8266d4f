// The master's side of the status table: the Sts_ interface, carrying out what the table
// decided for a result (status_table.cpp), the reports of status changes and the polling
// thread.

#include "busmaster/QVAdrISServer.h"

#include "busmaster/server_internal.h"
#include "busmaster/short_threads.h"
#include "busmaster/status_table.h"

#include "protocol/builders.h"
#include "serial/Comms.h"
#include "threads/main_thread.h"

#include <poll.h>

#include <algorithm>

namespace klv05::busmaster {

using protocol::TQVAdrISEventSt;
using Clock = std::chrono::steady_clock;

namespace {

// The periods are held as 16-bit millisecond counts, so the longest one that can be set is 65535
// ms, a little over 65 seconds.
std::chrono::milliseconds Ms(uint16_t v)
{
    return std::chrono::milliseconds(v);
}

} // namespace

// ---- Table --------------------------------------------------------------------------------

void TQVAdrISServer::Sts_ZerujStatusyUrz(bool ZOdpytywaniem)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int a = 0; a < 256; ++a)
        Sts_ZerujStatusUrz(static_cast<uint8_t>(a), ZOdpytywaniem);
}

// Resets the table entry and also detaches the address's status procedure; the notify procedure
// stays attached. With the owner back to null, the next Sts_UstawProcSts for this address has to
// pass a null OwnerOld to be accepted.
void TQVAdrISServer::Sts_ZerujStatusUrz(uint8_t Adres, bool ZOdpytywaniem)
{
    FTabela->Zeruj(Adres, ZOdpytywaniem);
    std::lock_guard guard(FProcLock);
    // No call starts any more; one already running is not waited for.
    (void)FProc[Adres].sts.Swap({});
    FProc[Adres].stsOwner = nullptr;
}

uint8_t TQVAdrISServer::Sts_PodajIleZlychOdp(uint8_t Adres) const
{
    return FTabela->Z(Adres, [](const TStatusUrzadzenia& r) { return r.FIleZlychOdp; });
}

// The error limit is loaded on each call and handed to the table, so a changed limit counts from
// the next question on. Sts_UrzOK works the same way.
bool TQVAdrISServer::Sts_JestUrzadzenie(uint8_t Adres) const
{
    return FTabela->Jest(Adres, FIleMaxZlychOdp.load());
}

bool TQVAdrISServer::Sts_UrzOK(uint8_t Adres) const
{
    return FTabela->OK(Adres, FIleMaxZlychOdp.load());
}

TStatusUrzadzenia TQVAdrISServer::Sts_PodajStatusUrz(uint8_t Adres) const
{
    return FTabela->Podaj(Adres);
}

void TQVAdrISServer::Sts_ClearLastErrorTime(uint8_t Adres)
{
    FTabela->Z(Adres, [](TStatusUrzadzenia& r) { r.FCzasLastError = TTimePoint{}; });
}

void TQVAdrISServer::Sts_ClearLastResetTime(uint8_t Adres)
{
    FTabela->Z(Adres, [](TStatusUrzadzenia& r) { r.FCzasLastReset = TTimePoint{}; });
}

// Generates one getter per identity record. The flag and the record are read inside the same Z
// call, so OK belongs to the value returned with it. The record is returned even when OK comes out
// false, so callers must test OK before using it.
#define KLV05_STS_PODAJ(Name, Type, Field)                                              \
    Type TQVAdrISServer::Name(uint8_t Adres, bool& OK) const                            \
    {                                                                                   \
        return FTabela->Z(Adres, [&OK](const TStatusUrzadzenia& r) {                    \
            OK = r.Field##OK;                                                           \
            return r.Field;                                                             \
        });                                                                             \
    }
KLV05_STS_PODAJ(Sts_PodajInfoUrz, TAdrISRec_Info, Info)
KLV05_STS_PODAJ(Sts_PodajInfo2Urz, TAdrISRec_Info2, Info2)
KLV05_STS_PODAJ(Sts_PodajProgInfo, TAdrISRec_ProgInfo, ProgInfo)
KLV05_STS_PODAJ(Sts_PodajDevInfo, TAdrISRec_DevInfo, DevInfo)
KLV05_STS_PODAJ(Sts_PodajUserData, TAdrISRec_UserData, UserData)
KLV05_STS_PODAJ(Sts_PodajAPIInfo, TAdrISRec_APIInfo, APIInfo)
KLV05_STS_PODAJ(Sts_PodajMyData, TAdrISRec_AdrIS_MyData, MyData)
KLV05_STS_PODAJ(Sts_PodajBtldrInfo, TAdrISRec_ProgInfo, BtldrInfo)
#undef KLV05_STS_PODAJ

void TQVAdrISServer::Sts_ZerujUserData(uint8_t Adres)
{
    // Only the valid flag is dropped; the old record stays in the table and Sts_PodajUserData
    // still returns it, with OK false. The flag has to change before the wake, so that the pass it
    // triggers already sees the data as missing.
    FTabela->Z(Adres, [](TStatusUrzadzenia& r) { r.UserDataOK = false; });
    ReportNotify(Adres, TUrzNotifyType::ntUserDataChange);
    WakePolling();
}

void TQVAdrISServer::Sts_ZerujMyData(uint8_t Adres)
{
    FTabela->Z(Adres, [](TStatusUrzadzenia& r) { r.MyDataOK = false; });
    ReportNotify(Adres, TUrzNotifyType::ntMyDataChange);
    WakePolling();
}

// The first address switched on creates the polling thread, whose first pass is due at once; later
// ones just wake it. Switching off changes the table alone: the thread keeps running and reads the
// new setting on its next pass.
void TQVAdrISServer::Sts_OdpytujUrz(uint8_t Adres, bool Odpytuj)
{
    FTabela->Z(Adres, [Odpytuj](TStatusUrzadzenia& r) { r.FPytajCzyJest = Odpytuj; });
    if (!Odpytuj)
        return;
    // FPermKoniec is tested under the same lock that StopPolling takes to remove the thread. Once
    // the flag is set and StopPolling has been through, no new thread can appear here.
    std::lock_guard guard(FPollingLock);
    if (FPermKoniec.load())
        return;
    if (!FPolling)
        FPolling = std::make_unique<PollingThread>(*this);
    else
        FPolling->Wake();
}

void TQVAdrISServer::Sts_PytajOProgID(uint8_t Adres, bool PytajOProgID)
{
    FTabela->Z(Adres, [PytajOProgID](TStatusUrzadzenia& r) { r.FPytajOProgID = PytajOProgID; });
}

void TQVAdrISServer::Sts_UstawTransObj(uint8_t Adres, QObject* AObj)
{
    FTabela->Z(Adres, [AObj](TStatusUrzadzenia& r) { r.FTransObject = AObj; });
}

QObject* TQVAdrISServer::Sts_PodajTransObj(uint8_t Adres) const
{
    return FTabela->Z(Adres, [](const TStatusUrzadzenia& r) { return r.FTransObject; });
}

namespace {

// Compare-and-set of one of an address's procedures; the wait for the old one's calls on
// other threads comes after the master's lock is released.
template <class Proc>
void SwapProcedure(std::mutex& lock, const void*& owner, threads::CallbackSlot<Proc>& slot, const void* Owner,
                   Proc AProc, const void* OwnerOld)
{
    // The swap happens only if the caller names the current owner. Say B has replaced A: a late
    // detach by A passes OwnerOld = A, finds B and changes nothing, so B's procedure survives. A
    // first attachment passes null, which matches a free slot.
    std::unique_lock guard(lock);
    if (owner != OwnerOld)
        return;
    // An empty procedure frees the slot, whatever Owner was passed. This test must come before the
    // move below, which may leave AProc empty.
    owner = AProc ? Owner : nullptr;
    auto replaced = slot.Swap(std::move(AProc));
    // A procedure still running may itself call a method that takes this lock; waiting for it with
    // the lock held would then block both threads for good.
    guard.unlock();
    if (OwnerOld)
        replaced.Wait();
}

} // namespace

void TQVAdrISServer::Sts_UstawProcSts(uint8_t Adres, const void* Owner, TOnUrzSts AProc,
                                      const void* OwnerOld)
{
    AddressProcs& p = FProc[Adres];
    SwapProcedure(FProcLock, p.stsOwner, p.sts, Owner, std::move(AProc), OwnerOld);
}

void TQVAdrISServer::Sts_UstawProcNotify(uint8_t Adres, const void* Owner, TOnUrzNotify AProc,
                                         const void* OwnerOld)
{
    AddressProcs& p = FProc[Adres];
    SwapProcedure(FProcLock, p.notifyOwner, p.notify, Owner, std::move(AProc), OwnerOld);
}

// A one-time request: the next pass treats the periods of all watched addresses as elapsed, then
// normal timing resumes. Without a polling thread the call does nothing and is not remembered.
void TQVAdrISServer::Sts_OdpytajTerazWszystkie()
{
    std::lock_guard guard(FPollingLock);
    if (FPolling)
        FPolling->CheckAll();
}

// The polling thread works out its next due time from the old period, so it is woken to recompute
// it; otherwise the change would wait for the next pass, up to about a second later. The other two
// period setters do the same.
void TQVAdrISServer::SetCoIleGetID_Lost(uint16_t v)
{
    FCoIleGetID_Lost = v;
    WakePolling();
}

void TQVAdrISServer::SetCoIleGetID_OK(uint16_t v)
{
    FCoIleGetID_OK = v;
    WakePolling();
}

void TQVAdrISServer::SetCoIleClrError(uint16_t v)
{
    FCoIleClrError = v;
    WakePolling();
}

// ---- Events -------------------------------------------------------------------------------

void TQVAdrISServer::SetOnAdrISStsError(TOnAdrISSts e) { FEvents->Set(&Events::OnAdrISStsError, std::move(e)); }
void TQVAdrISServer::SetOnAdrISStsReset(TOnAdrISSts e) { FEvents->Set(&Events::OnAdrISStsReset, std::move(e)); }
void TQVAdrISServer::SetOnAdrISStsUrzConn(TOnAdrISSts e) { FEvents->Set(&Events::OnAdrISStsUrzConn, std::move(e)); }
void TQVAdrISServer::SetOnAdrISStsUrzLost(TOnAdrISSts e) { FEvents->Set(&Events::OnAdrISStsUrzLost, std::move(e)); }
void TQVAdrISServer::SetOnAdrISStsGetInfo(TOnAdrISSts e) { FEvents->Set(&Events::OnAdrISStsGetInfo, std::move(e)); }
void TQVAdrISServer::SetOnAdrISStsGetInfo2(TOnAdrISSts e) { FEvents->Set(&Events::OnAdrISStsGetInfo2, std::move(e)); }
void TQVAdrISServer::SetOnSzukStart(TNotifyEvent e) { FEvents->Set(&Events::OnSzukStart, std::move(e)); }
void TQVAdrISServer::SetOnSzukKoniec(TOnSzukKoniec e) { FEvents->Set(&Events::OnSzukKoniec, std::move(e)); }
void TQVAdrISServer::SetOnSzukAdresSpr(TOnSzukAdresSpr e) { FEvents->Set(&Events::OnSzukAdresSpr, std::move(e)); }

// The handler is copied here, before the report is handed on, so replacing the event afterwards
// does not affect a report already started. The address procedures differ: they are looked up at
// the moment of the call.
void TQVAdrISServer::ReportEvent(TOnAdrISSts Events::*which, uint8_t A)
{
    TOnAdrISSts handler = FEvents->Get(which);
    if (!handler)
        return;
    StartShort([this, handler = std::move(handler), A] { Raport([&] { handler(this, A); }); });
}

// Calls an address's procedure (looked up now, on the calling thread); a detach elsewhere
// waits for the call through the procedure's slot.
template <class Proc, class... Args>
void TQVAdrISServer::CallAddressProc(uint8_t A, threads::CallbackSlot<Proc> AddressProcs::*proc, Args... args)
{
    try {
        (FProc[A].*proc).Invoke(this, A, args...);
    } catch (...) {
        // A device's fault stays with the device.
    }
}

void TQVAdrISServer::ReportStatus(uint8_t A, TUrzStsSet set)
{
    // Spares a StartShort when nobody listens. It is no guarantee for later: the procedure may be
    // detached before the report runs, and CallAddressProc looks it up again.
    if (!FProc[A].sts.Assigned())
        return;
    StartShort([this, A, set] {
        Raport([&] { CallAddressProc(A, &AddressProcs::sts, set); });
    });
}

void TQVAdrISServer::ReportNotify(uint8_t A, TUrzNotifyType t)
{
    StartShort([this, A, t] {
        Raport([&] { CallAddressProc(A, &AddressProcs::notify, t); });
    });
}

// ---- One result ---------------------------------------------------------------------------

void TQVAdrISServer::ProcessResult(const TPaczkaDoWyslania& P, TQVAdrISEventSt Event,
                                    const TPaczka& DaneIn, StatusActions& actions)
{
    TStatusTable::Settings u;
    u.IleMaxZlychOdp = FIleMaxZlychOdp.load();
    u.TransTylkoZeZnanymiUrz = FTransTylkoZeZnanymiUrz.load();
    u.AutoKasowanieZn = AutoKasowanieZn();
    u.CoIleGetID_Lost = Ms(FCoIleGetID_Lost.load());
    FTabela->ProcessResult(P, Event, DaneIn, u, Clock::now(), actions);
}

// Sends at most one query, the one the table picks as next for this address. If odlozone is given,
// the table can put there the time to which a query was postponed, which the polling pass uses as
// a due time.
void TQVAdrISServer::ZapytajONastepne(uint8_t A, TTimePoint* odlozone)
{
    if (const TQuery z = FTabela->NextQuery(A, Clock::now(), odlozone))
        WyslijZapytanie(A, z);
}

// The master's own queries carry ID -1 and the name "-sv-", and Data holds the code of what was
// asked. IsSearchQuery relies on that name and on Data to tell search queries from the rest, so
// these fields must stay consistent.
bool TQVAdrISServer::WyslijZapytanie(const TPaczka& request, int32_t code)
{
    auto fp = std::make_unique<TPaczkaDoWyslania>();
    fp->DaneOut.AssignUsed(request);
    fp->ID = -1;
    fp->Data = code;
    fp->NazwaUrzDebug5 = QStringLiteral("-sv-");
    return Wyslij(*fp, true, true);
}

bool TQVAdrISServer::WyslijZapytanie(uint8_t A, const TQuery& z)
{
    // Built straight into the heap object (the builder's result initialises it).
    const std::unique_ptr<TPaczka> request(new TPaczka(z.budowa(A)));
    return WyslijZapytanie(*request, z.code);
}

// Performs what the table decided for one result: queries first, then events and notifications,
// which go through StartShort. The search step comes last because it runs right here, reports its
// address and may end the whole search.
void TQVAdrISServer::CarryOut(StatusActions& actions, uint8_t A)
{
    for (const TQuery& z : actions.queries)
        WyslijZapytanie(A, z);
    for (TZdarzenieSts zdarzenie : actions.zdarzenia) {
        switch (zdarzenie) {
        case TZdarzenieSts::zsError: ReportEvent(&Events::OnAdrISStsError, A); break;
        case TZdarzenieSts::zsReset: ReportEvent(&Events::OnAdrISStsReset, A); break;
        case TZdarzenieSts::zsUrzConn: ReportEvent(&Events::OnAdrISStsUrzConn, A); break;
        case TZdarzenieSts::zsUrzLost: ReportEvent(&Events::OnAdrISStsUrzLost, A); break;
        case TZdarzenieSts::zsGetInfo: ReportEvent(&Events::OnAdrISStsGetInfo, A); break;
        case TZdarzenieSts::zsGetInfo2: ReportEvent(&Events::OnAdrISStsGetInfo2, A); break;
        }
    }
    for (TUrzNotifyType t : actions.powiadomienia)
        ReportNotify(A, t);
    if (actions.wakePolling)
        WakePolling();
    // The reply is dereferenced for the step, so a search result without one is not passed on.
    if (actions.search && actions.reply)
        SearchStep(actions.searchNumber, actions.result, *actions.reply);
}

// ---- Polling ------------------------------------------------------------------------------

bool TQVAdrISServer::PortConnected() const
{
    TQVAdrIS* link = AdrIS();
    return link && link->Port() && link->Port()->Connected();
}

void TQVAdrISServer::WakePolling()
{
    std::lock_guard guard(FPollingLock);
    if (FPolling)
        FPolling->Wake();
}

void TQVAdrISServer::StopPolling()
{
    // The thread is taken out under the lock but joined after it is released. A pass that reached
    // WakePolling while the lock was held here would never finish, and the join would wait
    // forever. Later wakes find a null pointer and do nothing.
    std::unique_ptr<PollingThread> polling;
    {
        std::lock_guard guard(FPollingLock);
        polling.swap(FPolling);
    }
    polling.reset();
}

// One pass over the watched addresses: sends what is due and lowers next to the earliest time
// something else will be. next is only ever lowered, so the caller must start it far enough ahead.
// For example, with okPeriod 5000 ms and the last exchange at 0, a pass at 3000 sends nothing and
// brings next down to 5000; the pass at 5000 polls and offers 10000.
void TQVAdrISServer::PolePrzepytania(Clock::time_point now, bool checkAll, Clock::time_point& next)
{
    const bool connected = PortConnected();
    const auto okPeriod = Ms(FCoIleGetID_OK.load());
    const auto lostPeriod = Ms(FCoIleGetID_Lost.load());
    const auto clrPeriod = Ms(FCoIleClrError.load());
    // Automatic clearing of the error flag is a setting of its own; without it a device's stsError
    // is left alone here.
    const bool autoError = AutoKasowanieZn().testFlag(znError);
    const uint8_t max = FIleMaxZlychOdp.load();

    auto one = [&](uint8_t A) {
        const TStatusTable::Przeglad r = FTabela->DoPrzegladu(A, max, checkAll);
        if (!r.watched)
            return;
        // A poll queued but not sent yet counts as sent, so it is not queued again.
        const TTimePoint since = std::max(r.lastTrans, FPollQueriedAt[A]);
        if (r.present) {
            if (r.complete) {
                if (checkAll || now - since >= okPeriod) {
                    // If this returns true no second keep-alive is sent. The time is noted below
                    // in either case, so the next one waits a full period.
                    if (!PrzesunNaPoczJesliJestWKolejce(A))
                        WyslijZapytanie(A, {kzKeepAlive, &protocol::PodajPaczkeRec_GetInfo});
                    FPollQueriedAt[A] = now;
                    next = std::min(next, now + okPeriod);
                } else {
                    next = std::min(next, since + okPeriod);
                }
            }
            // While the identity is incomplete its queries are the device's polls, at the
            // pace the answers allow.
            TTimePoint odlozone{};
            ZapytajONastepne(A, &odlozone);
            if (odlozone != TTimePoint{})
                next = std::min(next, odlozone);
            if (r.stsError && autoError) {
                // Tested and taken in one step: the result processing may have just queued
                // a ClrError of its own (the flag newly seen).
                TTimePoint lastTryClr;
                if (FTabela->ProbaClrError(A, now, clrPeriod, lastTryClr))
                    WyslijZapytanie(A, {kzClrFlag, &protocol::PodajPaczke_ClrError});
                next = std::min(next, lastTryClr + clrPeriod);
            }
        } else if (connected) {
            // An absent device is asked at the lost period, and only while the port is connected,
            // since no query could reach it otherwise. FPollQueriedAt matters most here: lastTrans
            // need not move while nobody answers, and without it each pass would queue another
            // query.
            if (checkAll || now - since >= lostPeriod) {
                if (r.progId)
                    WyslijZapytanie(A, {kzProgInfo, &protocol::PodajPaczke_GetProgInfo});
                else
                    WyslijZapytanie(A, {kzGetInfo, &protocol::PodajPaczkeRec_GetInfo});
                FPollQueriedAt[A] = now;
                next = std::min(next, now + lostPeriod);
            } else {
                next = std::min(next, since + lostPeriod);
            }
        } else {
            // Whether the port came back is looked at every 100 ms.
            next = std::min(next, now + std::chrono::milliseconds(100));
        }
    };
    // Addresses 0 to 127 are polled, then the wildcard separately; the table itself has entries
    // for all 256.
    for (int a = 0; a < 128; ++a)
        one(static_cast<uint8_t>(a));
    one(kWildcardAddress);
}

TQVAdrISServer::PollingThread::PollingThread(TQVAdrISServer& owner) : FOwner(owner)
{
    // Started in the body, when the three events Run waits on are already constructed.
    FThread = std::thread([this] { Run(); });
}

TQVAdrISServer::PollingThread::~PollingThread()
{
    Stop();
}

// Can be called more than once: FStop stays set and a joined thread is no longer joinable. It must
// not be called from the polling thread, which would be joining itself. A pass under way is
// finished first, as Run looks at FStop only between passes.
void TQVAdrISServer::PollingThread::Stop()
{
    FStop.Set();
    if (FThread.joinable())
        FThread.join();
}

void TQVAdrISServer::PollingThread::Run()
{
    // Due immediately, so the first pass does not wait for a period to elapse.
    auto next = Clock::now();
    auto lastPass = Clock::time_point{};
    for (;;) {
        // Passes keep their distance whatever woke us and whatever is due, so periods of 0
        // poll every 10 ms instead of spinning.
        const auto earliest = lastPass + kNajkrotszyCykl;
        if (Clock::now() < earliest) {
            // Rounded up, because poll takes whole milliseconds: a rest of 0.4 ms cut to 0 would
            // return at once, before the distance was kept. Only FStop is watched here; a wake or
            // a check-all that arrives meanwhile stays set and ends the second poll immediately.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
            pollfd stop = {FStop.Handle(), POLLIN, 0};
            ::poll(&stop, 1, static_cast<int>(std::max<int64_t>(rest.count(), 0)));
        }
        if (FStop.IsSet())
            return;
        const auto now = Clock::now();
        // A due time already past gives a wait of zero instead of a negative timeout, which poll
        // would take as waiting without limit.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero()));
        pollfd fds[3] = {{FStop.Handle(), POLLIN, 0}, {FCheckAll.Handle(), POLLIN, 0}, {FWake.Handle(), POLLIN, 0}};
        // Nothing due for a long time still gets a look once a second.
        const int timeout = static_cast<int>(std::min<int64_t>(wait.count(), 1000));
        ::poll(fds, 3, timeout);
        if (FStop.IsSet())
            return;
        const bool checkAll = FCheckAll.IsSet();
        // Both events are reset before the pass, not after it. One set during the pass then stays
        // set and brings another pass, whereas a reset at the end would lose it.
        if (checkAll)
            FCheckAll.Reset();
        FWake.Reset();
        const auto passAt = Clock::now();
        lastPass = passAt;
        // Just a far starting point for the pass to lower. If nothing is watched it stays an hour
        // ahead, and the 1000 ms cap on the timeout decides when the next pass comes.
        next = passAt + std::chrono::hours(1);
        FOwner.PolePrzepytania(passAt, checkAll, next);
    }
}

} // namespace klv05::busmaster
