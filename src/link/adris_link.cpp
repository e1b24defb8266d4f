/*
 * Takes packets from callers, hands them to the exchange on the serial port and brings results
 * back through return values, the event handler, counters and window hooks. A send stores its
 * packet in the shared output buffer, checks that the link is free, then either claims the worker
 * and runs the exchange in the calling thread or queues the packet to it. FCzekam marks an
 * exchange under way, and the stop marker refuses packets until it is cleared. The worker exists
 * only while a port is set, so SetPort has to come before sending.
 */
#include "link/adris_link.h"

#include "threads/main_thread.h"
#include "threads/wait_serving.h"
#include "link/adris_link_thread.h"
#include "link/window_hooks.h"
#include "serial/Comms.h"

#include <chrono>
#include <list>
#include <thread>

namespace klv05::link {

using namespace klv05::protocol;

// Each refused packet is reported from a thread of its own, as the worker would report it
// when asked for without waiting. The link keeps them so it can join them before it goes.
struct TQVAdrIS::RefusalReports
{
    struct Report
    {
        std::thread thread;
        // Shared by the list entry and the thread, so completion can be polled without blocking in
        // join.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock;
    std::list<Report> reports;

    void Start(std::function<void()> body)
    {
        std::lock_guard guard(lock);
        // Finished reports are joined as new ones come, so the list stays short.
        for (auto it = reports.begin(); it != reports.end();) {
            if (it->done->load()) {
                // Only threads that have finished their body are joined, so the lock is not held
                // while a report is still running.
                it->thread.join();
                it = reports.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        reports.push_back({std::thread([body = std::move(body), done] {
                               body();
                               // Set after the body has returned, so whoever sees it true has next
                               // to nothing left to wait for in join.
                               done->store(true);
                           }),
                           done});
    }

    void JoinAll()
    {
        std::list<Report> all;
        {
            std::lock_guard guard(lock);
            // The list is taken out under the lock and waited for without it, so a Start meanwhile
            // is not held up.
            all.swap(reports);
        }
        for (auto& r : all) {
            // A report may be waiting for the main thread (threads/wait_serving.h).
            threads::WaitServing([&r] { return r.done->load(); });
            r.thread.join();
        }
    }
};

TQVAdrIS::TQVAdrIS(QObject* AOwner)
    : QObject(AOwner), FDaneOut(std::make_unique<TPaczka>()),
      FRefusals(std::make_unique<RefusalReports>())
{
}

TQVAdrIS::~TQVAdrIS()
{
    // The order matters: the windows are detached first, then the marker refuses new packets, then
    // the worker goes. The refusal reports are joined last but before any member is destroyed,
    // since they call through this object.
    Diag_Zamknij();
    Debug_Zamknij();
    ZakonczWszystko();
    StopWorker();
    FRefusals->JoinAll();
}

void TQVAdrIS::SetPort(serial::TComPort* port)
{
    // Setting the same port again leaves the worker and its exchange undisturbed.
    if (port == FPort)
        return;
    // The worker was made for the old port, so it has to be gone before FPort changes.
    StopWorker();
    FPort = port;
    if (FPort)
        FWorker = std::make_unique<TQVAdrISThread>(*this, *FPort);
}

void TQVAdrIS::StopWorker()
{
    if (!FWorker)
        return;
    // Senders in the middle of an exchange leave the worker before the pointer they read
    // changes.
    FWorker->Shutdown();
    FWorker.reset();
}

bool TQVAdrIS::MoznaWysylac()
{
    if (!FPort || !FPort->Connected())
        return false;
    if (FStopMarker.load()) {
        // This query also changes state: with the marker set, a waiting flag still up is dropped,
        // so CzekamNaOdpowiedz does not stay true after a stop.
        FCzekam = false;
        return false;
    }
    return !FCzekam.load();
}

void TQVAdrIS::ZakonczWszystko()
{
    // The marker goes up before the flag comes down; the other way round, a sender could find the
    // link free in between and start a new exchange.
    FStopMarker = true;
    FCzekam = false;
    if (FWorker)
        FWorker->MarkerSet();
}

void TQVAdrIS::WyczyscZnacznikKonca()
{
    FStopMarker = false;
    if (FWorker)
        FWorker->MarkerCleared();
}

bool TQVAdrIS::NadajPaczke(const TPaczka& Paczka, bool CzekajNaAns, TPaczka* pDaneIn,
                           TQVAdrISEventSt* pSts, const TQVAdrISNazwaUrz5& NazwaUrzDebug5)
{
    if (pSts)
        *pSts = TQVAdrISEventSt::aePrzerwano;
    // Stored before the check, so DaneOut shows a refused packet as well.
    SetDaneOut(Paczka);
    if (!MoznaWysylac()) {
        // A waiting caller learns of the refusal from the return value and *pSts, so only the
        // others get an event.
        if (!CzekajNaAns)
            ReportRefused(Paczka);
        return false;
    }
    TQVAdrISThread* const worker = FWorker.get();
    if (!worker)
        return false;

    // Raised before the packet is handed over, so MoznaWysylac already refuses other senders while
    // it is being copied.
    FCzekam = true;
    uint64_t ticket = 0;
    // Owns its lock only when this thread is to run the exchange itself. It is declared out here
    // because it must outlive the block that holds FOutDataLock.
    std::unique_lock<std::mutex> claim;
    {
        std::lock_guard lock(FOutDataLock);
        // The checksum goes into the link's own copy; the caller's packet stays unchanged. The
        // lock keeps another SetDaneOut from slipping in between the checksum and the copy to the
        // worker.
        if (FAutoObliczajCRC.load())
            FDaneOut->UstawCrc();
        FIleTx.fetch_add(1, std::memory_order_relaxed);
        // Copied into the worker here, so DaneOut may change right after.
        if (CzekajNaAns)
            claim = worker->ClaimForCaller(*FDaneOut, FTimeOut.load(), FRetrans.load(),
                                            FPrzerwa.load(), NazwaUrzDebug5, pDaneIn, pSts);
        // Reached without a claim either because the caller does not wait or because the claim was
        // not granted. Without waiting, the result pointers are passed as null, since the caller's
        // variables may be gone when the exchange ends.
        if (!claim.owns_lock())
            ticket = worker->NowaPaczka(*FDaneOut, FTimeOut.load(), FRetrans.load(),
                                         FPrzerwa.load(), NazwaUrzDebug5,
                                         CzekajNaAns ? pDaneIn : nullptr,
                                         CzekajNaAns ? pSts : nullptr);
    }
    // The exchange runs after FOutDataLock is released: a handler that called DaneOut would
    // otherwise block on the same mutex.
    if (claim.owns_lock())
        worker->ExchangeForCaller(std::move(claim));
    else if (CzekajNaAns)
        worker->WaitDelivered(ticket);
    // True means the packet was accepted, not that an answer came; the outcome is in *pSts.
    return true;
}

TQVAdrISEventSt TQVAdrIS::NadajPaczke(const TPaczka& Paczka, TPaczka& DaneIn)
{
    // Cleared up front, so a refused send does not leave an earlier answer in place.
    DaneIn.Clear();
    TQVAdrISEventSt sts = TQVAdrISEventSt::aePrzerwano;
    if (!NadajPaczke(Paczka, true, &DaneIn, &sts, QString()))
        return TQVAdrISEventSt::aePrzerwano;
    return sts;
}

bool TQVAdrIS::Nadaj(const TPaczka& Paczka, const TQVAdrISNazwaUrz5& NazwaUrzDebug5)
{
    return NadajPaczke(Paczka, false, nullptr, nullptr, NazwaUrzDebug5);
}

bool TQVAdrIS::Nadaj()
{
    // DaneOut() returns a copy, so the send path can lock and rewrite the stored packet while
    // reading from it.
    return Nadaj(DaneOut(), QString());
}

void TQVAdrIS::ReportRefused(const TPaczka& Paczka)
{
    // The report runs after this call may have returned, when the caller's packet can be gone, so
    // it keeps its own copy.
    auto copy = std::make_shared<TPaczka>(Paczka);
    copy->Clear_Data(); // typ, typOdp and the caller's tag survive
    FRefusals->Start([this, copy] {
        auto report = [this, copy] { DeliverEvent(nullptr, TQVAdrISEventSt::aePrzerwano, *copy); };
        if (AdrEvSynch())
            threads::ForceMainThread(report);
        else
            report();
    });
}

void TQVAdrIS::DeliverEvent(QObject* sender, TQVAdrISEventSt ev, const TPaczka& answer)
{
    // The handler is copied under the lock and called without it, so it may send or replace
    // itself. A call already begun goes on with the old handler after SetOnAdrisEvent has
    // returned.
    const TOnAdrisEvent handler = OnAdrisEvent();
    if (handler)
        handler(sender ? sender : this, ev, answer);
}

TOnAdrisEvent TQVAdrIS::OnAdrisEvent() const
{
    std::lock_guard lock(FHooksLock);
    return FOnAdrisEvent;
}

void TQVAdrIS::SetOnAdrisEvent(TOnAdrisEvent handler)
{
    std::lock_guard lock(FHooksLock);
    FOnAdrisEvent = std::move(handler);
}

TPaczka TQVAdrIS::DaneOut() const
{
    std::lock_guard lock(FOutDataLock);
    return *FDaneOut;
}

void TQVAdrIS::SetDaneOut(const TPaczka& p)
{
    std::lock_guard lock(FOutDataLock);
    FDaneOut->AssignUsed(p); // only the used bytes: this runs for every packet sent
}

void TQVAdrIS::SetMinAdres(uint8_t v)
{
    FMinAdres = v;
    // Keeps MinAdres <= MaxAdres: with a maximum of 30, a new minimum of 50 moves both to 50.
    if (FMaxAdres < FMinAdres)
        FMaxAdres = FMinAdres;
}

void TQVAdrIS::SetMaxAdres(uint8_t v)
{
    FMaxAdres = v < FMinAdres ? FMinAdres : v;
}

void TQVAdrIS::AssignTo(TQVAdrIS& Dest) const
{
    // Only timing, retries and the address are copied; the port, echo settings, handler and hooks
    // of Dest stay as they are.
    Dest.SetTimeOut(TimeOut());
    Dest.SetRetrans(Retrans());
    Dest.SetPrzerwa(Przerwa());
    Dest.SetPrzerwaPoPBajcie(PrzerwaPoPBajcie());
    Dest.SetAdres(Adres());
}

QString TQVAdrIS::FormatujUstawieniaAdrISa(const TQVAdrIS& QVAdrIS, bool UkryjNiedostepneOpcje)
{
    const QString echo = QVAdrIS.Echo_Odrzuc()
                             ? QStringLiteral("e0")
                             : QStringLiteral("e=") + QString::number(QVAdrIS.Echo_Timeout());
    const std::pair<TAvailableLinkOption, QString> parts[] = {
        {odAdres, QString::number(QVAdrIS.Adres())},
        {odTimeOut, QString::number(QVAdrIS.TimeOut())},
        {odRetransmisja, QString::number(QVAdrIS.Retrans())},
        {odPrzerwa, QString::number(QVAdrIS.Przerwa())},
        {odPrzerwaPoPBajcie, QString::number(QVAdrIS.PrzerwaPoPBajcie())},
        {odUsunEcho, echo},
    };
    QString text;
    // With the default settings and unavailable options hidden, the address is left out and the
    // text is "100/5/0/0/e=100".
    for (const auto& [option, value] : parts)
        if (!UkryjNiedostepneOpcje || QVAdrIS.DostepneOpcje().testFlag(option))
            text += value + u'/';
    if (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// ---- Windows ----

bool TQVAdrIS::Konfiguruj()
{
    const auto dialog = WindowHooks::Installed().Konfiguruj;
    return dialog ? dialog(*this) : false;
}

void TQVAdrIS::Diag_Pokaz()
{
    if (const auto show = WindowHooks::Installed().ShowDiag)
        show(*this);
}

void TQVAdrIS::Debug_Pokaz()
{
    if (const auto show = WindowHooks::Installed().ShowDebug)
        show(*this);
}

void TQVAdrIS::Debug_Attach(TAdrISDebugHook hook)
{
    FDebugHook.Set(std::move(hook));
}

void TQVAdrIS::Debug_Zamknij()
{
    Debug_Attach({});
}

bool TQVAdrIS::Debug_JestOkno() const
{
    return FDebugHook.Assigned();
}

void TQVAdrIS::Diag_Attach(TAdrISDiagHook hook)
{
    FDiagHook.Set(std::move(hook));
}

void TQVAdrIS::Diag_Zamknij()
{
    Diag_Attach({});
}

bool TQVAdrIS::Diag_JestOkno() const
{
    return FDiagHook.Assigned();
}

TQVAdrIS::LineTroubles TQVAdrIS::Troubles() const
{
    // The counters are loaded one by one, so during an exchange they may belong to slightly
    // different moments; differences are best taken between exchanges.
    return {FTimedOut.load(std::memory_order_relaxed), FDamaged.load(std::memory_order_relaxed),
            FLateBytes.load(std::memory_order_relaxed)};
}

void TQVAdrIS::CountTrouble(TQVAdrISEventSt ev)
{
    // Other results, such as a proper answer or an interruption, say nothing about the line and
    // are not counted.
    if (ev == TQVAdrISEventSt::aeTimeOut)
        FTimedOut.fetch_add(1, std::memory_order_relaxed);
    else if (ev == TQVAdrISEventSt::aeRxdError || ev == TQVAdrISEventSt::aeZlyAddr)
        FDamaged.fetch_add(1, std::memory_order_relaxed);
}

void TQVAdrIS::Diag_Reset()
{
    FIleTx = 0;
    FIleTxTr = 0;
    for (auto& c : FIleRx)
        c = 0;
    // Comes last, so the window reads the counters after they were zeroed.
    NotifyDiag();
}

void TQVAdrIS::Debug_PodajRxBuf(const uint8_t*& ABuf, int32_t& ABufCount) const
{
    // The pointer leads into the worker's buffer, so it must not be kept across SetPort, which
    // destroys the worker.
    ABuf = FWorker ? FWorker->RxBuf() : nullptr;
    ABufCount = FWorker ? FWorker->RxCount() : 0;
}

TQVAdrISRxStat TQVAdrIS::IleRx() const
{
    TQVAdrISRxStat stat{};
    for (int i = 0; i < kEventStCount; ++i)
        stat[i] = FIleRx[i].load(std::memory_order_relaxed);
    return stat;
}

void TQVAdrIS::CountResult(TQVAdrISEventSt ev)
{
    // The event's numeric value is the index, so each event must stay below kEventStCount.
    FIleRx[static_cast<int>(ev)].fetch_add(1, std::memory_order_relaxed);
}

int64_t DebugTimeUs()
{
    // A wall-clock time: the monitor shows it as the time of day and captures carry it.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void TQVAdrIS::NotifyDebug(const TAdrISDebugRec& rec)
{
    // Capturing rec by reference works because this thread waits until the call in the main thread
    // is over.
    threads::ForceMainThread([this, &rec] { FDebugHook.Invoke(rec); });
}

void TQVAdrIS::NotifyDiag()
{
    // Spares the exchanging thread a wait for the main thread when no statistics window is
    // attached.
    if (!Diag_JestOkno())
        return;
    threads::ForceMainThread([this] { FDiagHook.Invoke(); });
}

} // namespace klv05::link
