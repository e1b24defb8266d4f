/*
 * Carries packets from the senders to the link and results back to the clients. A packet is copied
 * into FPaczki, moved by NadajNastepna into FPaczkaBiez and handed to the link; the result comes
 * back through the hook into ObslugaOdpowiedzi, which serves the blocked sender, the status table
 * and the client, then calls NadajNastepna for the next packet. FCzekamNaOdp, guarded by FLock,
 * admits one exchange at a time, so whatever sets it must lead to ObslugaOdpowiedzi or the queue
 * stands still. The registration number that a packet gets when queued ties its answer to one
 * particular client, even after the client's ID has been given away again.
 */
#include "busmaster/QVAdrISServer.h"

#include "busmaster/server_internal.h"
#include "busmaster/short_threads.h"
#include "busmaster/status_table.h"
#include "busmaster/window_hooks.h"

#include "threads/main_thread.h"

#include <algorithm>
#include <cstring>

namespace klv05::busmaster {

using protocol::TQVAdrISEventSt;

// ---- TPaczkaDoWyslania ----------------------------------------------------------------------

void TPaczkaDoWyslania::Clear()
{
    DaneOut.Clear();
    ID = 0;
    Data = 0;
    Data2 = 0;
    // Negative means that the packet has no pause of its own and Dostarcz takes the master's; 0
    // would mean delivery without a pause.
    CzasSleep = -1;
    AdrEvSynch = true;
    CzekajNaWykonanieOnAns = TCzekajNaWykonanieOnAns::tcAuto;
    Grupa_ID = 0;
    Grupa_PInd = 0;
    LuznaPaczka = false;
    ToJestPriorytet = false;
    NazwaUrzDebug5.clear();
    // The pointers are just forgotten here, nobody is signalled. A packet whose sender is still
    // waiting has to go through ZwolnijBlok first.
    Block_PDaneIn = nullptr;
    Block_PAdrISSts = nullptr;
    Block_Event = nullptr;
}

// Copies field by field, so a field added to the packet must be added here and in Clear too. The
// registration belongs to Wpis and is not copied; callers that need it set it themselves. The
// block pointers are shared with the source afterwards.
void TPaczkaDoWyslania::AssignUsed(const TPaczkaDoWyslania& src)
{
    DaneOut.AssignUsed(src.DaneOut);
    ID = src.ID;
    Data = src.Data;
    Data2 = src.Data2;
    CzasSleep = src.CzasSleep;
    AdrEvSynch = src.AdrEvSynch;
    CzekajNaWykonanieOnAns = src.CzekajNaWykonanieOnAns;
    Grupa_ID = src.Grupa_ID;
    Grupa_PInd = src.Grupa_PInd;
    LuznaPaczka = src.LuznaPaczka;
    ToJestPriorytet = src.ToJestPriorytet;
    NazwaUrzDebug5 = src.NazwaUrzDebug5;
    Block_PDaneIn = src.Block_PDaneIn;
    Block_PAdrISSts = src.Block_PAdrISSts;
    Block_Event = src.Block_Event;
}

void BlockEvent::Set()
{
    // FIsSet is never set back, so a Set that comes before the Wait is not lost: the waiter finds
    // the flag and returns at once.
    std::lock_guard guard(FLock);
    FIsSet = true;
    FSet.notify_all(); // under the lock: the waiter may destroy us once it has it
}

bool BlockEvent::IsSet() const
{
    std::lock_guard guard(FLock);
    return FIsSet;
}

void BlockEvent::Wait() const
{
    std::unique_lock guard(FLock);
    WaitServing(guard, FSet, [this] { return FIsSet; });
}

framework::TDateTime TimeToTDateTime(TTimePoint when)
{
    // A default time means "never" and gives 0 instead of a date computed from the start of the
    // monotonic clock.
    if (when == TTimePoint{})
        return 0;
    // The monotonic age is subtracted from the wall clock, in days: 43200 s ago gives Now() - 0.5.
    // The result therefore moves when the wall clock is changed between two calls.
    const auto ago = std::chrono::steady_clock::now() - when;
    return framework::Now() -
           std::chrono::duration<double, std::ratio<86400>>(ago).count();
}

// ---- The link hook ------------------------------------------------------------------------

// Shared by the master and every handler it put on a link. The handler may still be called
// by a link after the master unhooked it (the link copies its handler before calling), so
// it calls the master through the gate, a callback slot that the destructor resets: once
// that returned, no call of a link is inside the master.
struct TQVAdrISServer::HookGate
{
    using Result = std::function<void(TQVAdrIS* link, TQVAdrISEventSt Event, const TPaczka& DaneIn)>;
    threads::CallbackSlot<Result> master;

    explicit HookGate(Result toMaster) : master(std::move(toMaster)) {}

    // The handler put on one link.
    struct Fn
    {
        // Shared ownership keeps the gate alive for a handler copy that a link still holds after
        // the master is gone; such a call then finds the slot reset.
        std::shared_ptr<HookGate> gate;
        // Fixed when the hook is set, so ResultFromLink can tell which link reports without
        // looking at the sender argument.
        TQVAdrIS* link;

        void operator()(QObject*, TQVAdrISEventSt Event, const TPaczka& DaneIn) const
        {
            gate->master.Invoke(link, Event, DaneIn);
        }
    };

    // True for a handler put there by this very master: target gives null for an empty or foreign
    // handler, and comparing the gates tells two masters apart. The local copy must live as long
    // as fn, which points into it.
    static bool OursOn(TQVAdrIS* link, const std::shared_ptr<HookGate>& gate)
    {
        const klv05::link::TOnAdrisEvent current = link->OnAdrisEvent();
        const Fn* fn = current.target<Fn>();
        return fn && fn->gate == gate;
    }
};

// The lambda captures this while the object is still being built; it cannot be called before
// SetAdrIS puts a handler on a link.
TQVAdrISServer::TQVAdrISServer(QObject* AOwner)
    : QObject(AOwner),
      FHak(std::make_shared<HookGate>(
          [this](TQVAdrIS* link, TQVAdrISEventSt Event, const TPaczka& DaneIn) { ResultFromLink(link, Event, DaneIn); })),
      FTabela(std::make_unique<TStatusTable>()), FEvents(std::make_unique<Events>()),
      FShort(std::make_unique<ShortThreads>())
{
    Sts_ZerujStatusyUrz(true);
}

TQVAdrISServer::~TQVAdrISServer()
{
    CloseSearchWindow();
    // Comes before the waits below: it keeps NadajNastepna from starting another exchange and
    // wakes deliveries that are in their pause, so they end instead of being waited out.
    UstawPermKoniec();
    StopPolling();
    // No link calls us any more, and calls already inside have ended.
    {
        std::lock_guard guard(FLock);
        // A handler that somebody else has put on the link in the meantime is left in place.
        for (TQVAdrIS* link : FHakLinki)
            if (HookGate::OursOn(link, FHak))
                link->SetOnAdrisEvent({});
        FHakLinki.clear();
        FAdrIS = nullptr;
    }
    // Done without FLock. A link's call that is already inside takes FLock itself, so waiting for
    // it with the lock held would deadlock.
    FHak->master.Reset();
    FShort->Shutdown();
    WyczyscKolejke();
    // An exchange that the link never reported still holds its sender.
    std::lock_guard guard(FLock);
    // The flag matters as much as the pointer: FPaczkaBiez stays filled after a finished exchange,
    // and its sender, already released, may have destroyed the event.
    if (FCzekamNaOdp && FPaczkaBiez)
        ZwolnijBlok(*FPaczkaBiez);
}

TQVAdrIS* TQVAdrISServer::AdrIS() const
{
    std::lock_guard guard(FLock);
    return FAdrIS;
}

void TQVAdrISServer::SetAdrIS(TQVAdrIS* link)
{
    {
        std::lock_guard guard(FLock);
        FAdrIS = link;
        if (link) {
            // Each link is listed once, but its handler is set on each call, so assigning the same
            // link again restores a hook that was replaced.
            if (std::find(FHakLinki.begin(), FHakLinki.end(), link) == FHakLinki.end())
                FHakLinki.push_back(link);
            link->SetOnAdrisEvent(HookGate::Fn{FHak, link});
        }
        UnhookLocked();
    }
    // Packets may have stayed queued while there was no link. Called after the block because
    // NadajNastepna takes FLock, which is not recursive.
    NadajNastepna();
}

// Keeps the current link and the one that carries the exchange. When the link is changed from A to
// B during an exchange on A, A stays hooked so that its result still arrives; ObslugaOdpowiedzi
// calls this again after that result, and A is dropped then.
void TQVAdrISServer::UnhookLocked()
{
    for (auto it = FHakLinki.begin(); it != FHakLinki.end();) {
        TQVAdrIS* link = *it;
        const bool inUse = link == FAdrIS || (FCzekamNaOdp && FZrodlo == Zrodlo::Link && FLinkWymiany == link);
        if (inUse) {
            ++it;
            continue;
        }
        if (HookGate::OursOn(link, FHak))
            link->SetOnAdrisEvent({});
        // Forgotten even when the handler was no longer ours, as there is nothing left to take
        // back.
        it = FHakLinki.erase(it);
    }
}

bool TQVAdrISServer::WaitForExchangeEnd(uint32_t ms)
{
    // While a link is assigned and packets are queued, the next exchange may begin before the
    // waiter wakes, and the wait then goes on. After SetAdrIS(nullptr) no new one can begin.
    std::unique_lock guard(FLock);
    if (ms == threads::WaitForever) {
        FExchangeEnd.wait(guard, [this] { return !FCzekamNaOdp; });
        return true;
    }
    return FExchangeEnd.wait_for(guard, std::chrono::milliseconds(ms),
                                   [this] { return !FCzekamNaOdp; });
}

// ---- Clients ------------------------------------------------------------------------------

int32_t TQVAdrISServer::DodajKlienta(TOnAdrISSrvEvent OnAnswerProc)
{
    std::lock_guard guard(FKlienciLock);
    int32_t id = 0;
    // With IDs 0 and 2 in use and a free slot (-1), 0 is taken and 1 is not, so the new client
    // gets 1.
    while (std::any_of(FKlienci.begin(), FKlienci.end(), [id](const TKlient& k) { return k.ID == id; }))
        ++id;
    // Incremented before use, so registrations start at 1 and 0 can stand for "no client".
    TKlient klient{id, std::make_shared<threads::CallbackSlot<TOnAdrISSrvEvent>>(std::move(OnAnswerProc)),
                   ++FNastRejestracja};
    auto freeSlot = std::find_if(FKlienci.begin(), FKlienci.end(), [](const TKlient& k) { return k.ID == -1; });
    if (freeSlot != FKlienci.end())
        *freeSlot = std::move(klient);
    else
        FKlienci.push_back(std::move(klient));
    return id;
}

// Works in three steps. The slot is emptied first, so packets queued from then on get no
// registration of this client; then its queued packets are dropped; last, with no lock held, the
// procedure is reset, which may wait for a running delivery.
void TQVAdrISServer::UsunKlienta(int32_t ID)
{
    std::unique_lock guard(FKlienciLock);
    std::vector<uint64_t> removed;
    std::vector<std::shared_ptr<threads::CallbackSlot<TOnAdrISSrvEvent>>> procs;
    for (TKlient& k : FKlienci) {
        if (k.ID == ID) {
            removed.push_back(k.Rejestracja);
            procs.push_back(std::move(k.OnAnswerProc));
            k.ID = -1;
            k.OnAnswerProc = nullptr;
            k.Rejestracja = 0;
        }
    }
    // Released before FLock is taken: Zakolejkuj takes the clients' lock while holding FLock, and
    // the opposite order here could deadlock.
    guard.unlock();
    // Its queued packets never go out; a sender blocked on one is released now.
    std::vector<std::unique_ptr<Wpis>> dropped;
    {
        std::lock_guard queue(FLock);
        for (auto it = FPaczki.begin(); it != FPaczki.end();) {
            const Wpis& p = **it;
            // The ID alone is not enough: since the unlock above it may already belong to a new
            // client, whose packets carry another registration and must stay.
            if (p.ID == ID && std::find(removed.begin(), removed.end(), p.Rejestracja) != removed.end()) {
                ZwolnijBlok(p);
                // Moved out so that the packets, which are large, are freed after FLock has been
                // released.
                dropped.push_back(std::move(*it));
                it = FPaczki.erase(it);
            } else {
                ++it;
            }
        }
    }
    dropped.clear();
    // A delivery already inside the client's procedure on another thread ends first.
    for (const auto& proc : procs)
        if (proc)
            proc->Reset();
}

// Returns 0 for negative IDs, which include the master's own queries, and for unknown ones.
// ObslugaOdpowiedzi delivers nothing to a packet with registration 0.
uint64_t TQVAdrISServer::RejestracjaKlienta(int32_t ID) const
{
    if (ID < 0)
        return 0;
    std::lock_guard guard(FKlienciLock);
    for (const TKlient& k : FKlienci)
        if (k.ID == ID)
            return k.Rejestracja;
    return 0;
}

// ---- Queue --------------------------------------------------------------------------------

namespace {

// Same sender, same tags, same request (the data bytes that count).
bool Duplikat(const TPaczkaDoWyslania& a, const TPaczkaDoWyslania& b)
{
    const TPaczka& x = a.DaneOut;
    const TPaczka& y = b.DaneOut;
    // The lengths are compared before the bytes, so memcmp runs over a length valid for both
    // packets. Pause, group, priority and block pointers are not compared: packets that differ
    // only in those count as duplicates.
    return a.ID == b.ID && a.Data == b.Data && a.Data2 == b.Data2 && x.Adres == y.Adres &&
           x.Komenda == y.Komenda && x.IleDanych == y.IleDanych && x.Data == y.Data &&
           std::memcmp(x.Dane.data(), y.Dane.data(), x.IleDanych) == 0;
}

} // namespace

// False means that nothing was queued and Block_Event will not be signalled, so a blocked sender
// must not wait then. True means queued, not sent.
bool TQVAdrISServer::Wyslij(const TPaczkaDoWyslania& FP, bool Priorytet, bool SprawdzajPowt)
{
    if (!Zakolejkuj(FP, Priorytet, SprawdzajPowt))
        return false;
    NadajNastepna();
    return true;
}

bool TQVAdrISServer::Zakolejkuj(const TPaczkaDoWyslania& FP, bool Priorytet, bool SprawdzajPowt)
{
    std::lock_guard guard(FLock);
    if (!FAdrIS)
        return false;
    // Looks at waiting packets only. A repeat of the request that is in exchange right now is
    // accepted, since its answer may already be out of date.
    if (SprawdzajPowt && FUsuwajPowtRozk.load()) {
        for (auto it = FPaczki.rbegin(); it != FPaczki.rend(); ++it)
            if (Duplikat(**it, FP))
                return false;
    }
    auto copy = std::make_unique<Wpis>();
    copy->AssignUsed(FP);
    // The argument decides; the flag in the caller's packet is overwritten.
    copy->ToJestPriorytet = Priorytet;
    // Looked up under the queue's lock: UsunKlienta drops the packets of the client it
    // removes under the same lock, so a packet queued meanwhile is either dropped there or
    // queued without a registration (never delivered).
    copy->Rejestracja = RejestracjaKlienta(FP.ID);
    // With A, B queued, query Q gives A, Q, B and a further query R gives A, R, Q, B: among
    // themselves these queries stand newest first.
    if (FP.ID == -1) {
        // The master's own queries go right behind the head.
        if (FPaczki.size() <= 1)
            FPaczki.push_back(std::move(copy));
        else
            FPaczki.insert(FPaczki.begin() + 1, std::move(copy));
    } else if (Priorytet && !FPaczki.empty()) {
        // Goes before the present head, so of two urgent packets the later one stands first.
        FPaczki.insert(FPaczki.begin(), std::move(copy));
    } else {
        FPaczki.push_back(std::move(copy));
    }
    return true;
}

// The result is written before Set, because the sender may destroy both as soon as it is woken.
// Packets without a blocked sender have null pointers and pass through unchanged.
void TQVAdrISServer::ZwolnijBlok(const TPaczkaDoWyslania& p)
{
    if (p.Block_PAdrISSts)
        *p.Block_PAdrISSts = TQVAdrISEventSt::aePrzerwano;
    if (p.Block_Event)
        p.Block_Event->Set();
}

void TQVAdrISServer::WyczyscKolejke()
{
    std::vector<std::unique_ptr<Wpis>> dropped;
    {
        std::lock_guard guard(FLock);
        // Takes the whole queue in one step; the packets are freed after the lock is gone. The
        // packet in exchange is not in FPaczki and runs on to its result.
        dropped.swap(FPaczki);
        for (const auto& p : dropped)
            ZwolnijBlok(*p);
    }
}

void TQVAdrISServer::UsunPaczkiGrupy(int32_t GrupaID)
{
    std::lock_guard guard(FLock);
    std::erase_if(FPaczki, [GrupaID](const std::unique_ptr<Wpis>& p) { return p->Grupa_ID == GrupaID; });
}

bool TQVAdrISServer::PrzesunNaPoczJesliJestWKolejce(uint8_t Adres)
{
    std::lock_guard guard(FLock);
    auto it = std::find_if(FPaczki.begin(), FPaczki.end(),
                           [Adres](const std::unique_ptr<Wpis>& p) { return p->DaneOut.Adres == Adres; });
    if (it == FPaczki.end())
        return false;
    // Moves one packet and keeps the order of the others: for addresses 5, 6, 7 and a call with 7
    // the queue becomes 7, 5, 6.
    if (it != FPaczki.begin())
        std::rotate(FPaczki.begin(), it, it + 1);
    return true;
}

int32_t TQVAdrISServer::IleWKolejce() const
{
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FPaczki.size());
}

int32_t TQVAdrISServer::IleWKolejce(uint8_t Adres) const
{
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(std::count_if(FPaczki.begin(), FPaczki.end(), [Adres](const std::unique_ptr<Wpis>& p) {
        return p->DaneOut.Adres == Adres;
    }));
}

std::vector<uint8_t> TQVAdrISServer::QueueAddresses() const
{
    std::lock_guard guard(FLock);
    std::vector<uint8_t> addresses;
    for (const auto& p : FPaczki)
        addresses.push_back(p->DaneOut.Adres);
    return addresses;
}

// Packets that belong to a group are not counted, even when ID, tag and address match.
bool TQVAdrISServer::JestWKolejce(int32_t ID, int32_t Data, uint8_t Adres) const
{
    auto matches = [&](const TPaczkaDoWyslania& p) {
        return p.ID == ID && p.Data == Data && p.DaneOut.Adres == Adres && p.Grupa_ID == 0;
    };
    std::lock_guard guard(FLock);
    // The packet in exchange counts as queued until its result arrives; ObslugaOdpowiedzi then
    // overwrites its ID and group so that it stops matching.
    if (FPaczkaBiez && matches(*FPaczkaBiez))
        return true;
    return std::any_of(FPaczki.begin(), FPaczki.end(), [&](const std::unique_ptr<Wpis>& p) { return matches(*p); });
}

bool TQVAdrISServer::MoznaWysylac() const
{
    TQVAdrIS* link = AdrIS();
    return link && link->MoznaWysylac();
}

void TQVAdrISServer::WstrzymajWysylanie()
{
    // Holds back the next packet only. An exchange under way ends normally and Wyslij goes on
    // queueing.
    FWstrzymanie = true;
}

void TQVAdrISServer::WznowWysylanie()
{
    FWstrzymanie = false;
    // Packets queued during the hold were not handed over, and without this call they would wait
    // for some other event to move the queue.
    NadajNastepna();
}

void TQVAdrISServer::UstawPermKoniec()
{
    FPermKoniec = true;
    // Wakes deliveries that are pausing. The event stays set, so a pause begun later ends at once
    // as well.
    FPermKoniecEv.Set();
}

int32_t TQVAdrISServer::WybierzNastepna()
{
    std::lock_guard guard(FLock);
    return PickNextLocked();
}

// Round robin over addresses: with the next address at 5 and packets for 3 and 7 queued, it tries
// 5, 6 and 7, returns index 1 and leaves 8 as the next address. Caller holds FLock.
int32_t TQVAdrISServer::PickNextLocked()
{
    const bool priorytety =
        FSortujPriorytety.load() &&
        std::any_of(FPaczki.begin(), FPaczki.end(), [](const std::unique_ptr<Wpis>& p) { return p->ToJestPriorytet; });
    for (int attempt = 0; attempt < 255; ++attempt) {
        const uint8_t a = FSortujKolejke_NextAdr;
        // Wraps from 127 to 0. A start value above 127 is tried once and then brought into range:
        // 200 is followed by 73.
        FSortujKolejke_NextAdr = (a + 1) & 0x7F;
        for (size_t i = 0; i < FPaczki.size(); ++i)
            if (FPaczki[i]->ToJestPriorytet == priorytety && FPaczki[i]->DaneOut.Adres == a)
                return static_cast<int32_t>(i);
    }
    // Reached when no address matched, for example when the queue holds only the wildcard address,
    // which lies above 127. The head is taken then. An empty queue also gives 0, so the caller
    // must check for that before using the index.
    return 0;
}

uint8_t TQVAdrISServer::SortujKolejke_NextAdr() const
{
    std::lock_guard guard(FLock);
    return FSortujKolejke_NextAdr;
}

void TQVAdrISServer::SetSortujKolejke_NextAdr(uint8_t v)
{
    std::lock_guard guard(FLock);
    FSortujKolejke_NextAdr = v;
}

// ---- Dispatch -----------------------------------------------------------------------------

void TQVAdrISServer::NadajNastepna()
{
    if (FPermKoniec.load())
        return;
    std::lock_guard guard(FLock);
    // A call that finds one of these obstacles does nothing and is not remembered. Whoever removes
    // the obstacle must call again, as SetAdrIS, WznowWysylanie and ObslugaOdpowiedzi do.
    if (!FAdrIS || FAdrIS->CzekamNaOdpowiedz() || FWstrzymanie.load() || FCzekamNaOdp || FPaczki.empty())
        return;
    const int32_t index = FSortujKolejke.load() ? PickNextLocked() : 0;
    FPaczkaBiez = std::move(FPaczki[index]);
    FPaczki.erase(FPaczki.begin() + index);
    FCzekamNaOdp = true;
    Wpis& p = *FPaczkaBiez;
    const uint8_t busAddress = p.DaneOut.Adres;

    // The master's own queries are let through to absent addresses, since their answers are what
    // can show that a device has appeared. Loose packets do not depend on the table at all.
    const bool maySend = !(FTransTylkoZeZnanymiUrz.load() && !p.LuznaPaczka && p.ID != -1 &&
                           !Sts_JestUrzadzenie(busAddress));
    if (!maySend) {
        // The device is known to be absent: the sender sees a time-out without bus traffic.
        FZrodlo = Zrodlo::Fake;
        // Needs a thread of its own: FLock is held here and ObslugaOdpowiedzi takes it.
        // FCzekamNaOdp stays set until then, so the synthetic result ends the exchange just as a
        // real one does.
        StartShort([this] {
            auto cleared = std::make_unique<TPaczka>();
            ObslugaOdpowiedzi(TQVAdrISEventSt::aeTimeOut, *cleared);
        });
        return;
    }
    if (!p.LuznaPaczka)
        FTabela->NotujTransmisje(busAddress, std::chrono::steady_clock::now());
    FZrodlo = Zrodlo::Link;
    // Remembered separately from FAdrIS, which SetAdrIS may change before the result comes.
    FLinkWymiany = FAdrIS;
    if (!FAdrIS->Nadaj(p.DaneOut, p.NazwaUrzDebug5)) {
        // The link reports the refusal later and that report ends the exchange; the
        // blocked sender goes now, and the report must not write to it afterwards.
        ZwolnijBlok(p);
        // Cleared in the packet in exchange, from which ObslugaOdpowiedzi makes its copy, so the
        // later report finds no pointers to write through.
        p.Block_PDaneIn = nullptr;
        p.Block_PAdrISSts = nullptr;
        p.Block_Event = nullptr;
    }
}

void TQVAdrISServer::ResultFromLink(TQVAdrIS* link, TQVAdrISEventSt Event, const TPaczka& DaneIn)
{
    bool ours;
    {
        std::lock_guard guard(FLock);
        // During a synthetic time-out the source is Fake, so whatever a link reports meanwhile is
        // not taken for our result.
        ours = FCzekamNaOdp && FZrodlo == Zrodlo::Link && FLinkWymiany == link;
    }
    if (ours)
        ObslugaOdpowiedzi(Event, DaneIn);
    else
        NadajNastepna(); // somebody else's exchange ended: the link may be free for ours
}

void TQVAdrISServer::ObslugaOdpowiedzi(TQVAdrISEventSt Event, const TPaczka& DaneIn)
{
    // Answer and packet are copied into shared objects because a delivery thread may still use
    // them after this method has returned and the next packet has replaced FPaczkaBiez.
    auto answer = std::make_shared<TPaczka>();
    answer->AssignUsed(DaneIn);
    auto P = std::make_shared<Wpis>();
    {
        std::lock_guard guard(FLock);
        if (!FCzekamNaOdp || !FPaczkaBiez)
            return;
        P->AssignUsed(*FPaczkaBiez);
        // AssignUsed leaves the registration out, and without it the answer would not be
        // delivered.
        P->Rejestracja = FPaczkaBiez->Rejestracja;
        FPaczkaBiez->ID = -1;
        FPaczkaBiez->Grupa_ID = -1;
    }
    try {
        // The blocked sender's answer and result are filled in first, but its event is set only
        // after the exchange has been closed below, so the buffers must stay valid through the
        // client's delivery.
        if (P->Block_PDaneIn)
            P->Block_PDaneIn->AssignUsed(*answer);
        if (P->Block_PAdrISSts)
            *P->Block_PAdrISSts = Event;

        StatusActions actions;
        // A sent broadcast has no answer, so it says nothing about a device and must not count as
        // a good or bad result.
        if (Event != TQVAdrISEventSt::aeBroadcastSent)
            ProcessResult(*P, Event, *answer, actions);
        CarryOut(actions, P->DaneOut.Adres);

        if (P->ID >= 0 && P->Rejestracja != 0) {
            const TCzekajNaWykonanieOnAns tc = P->CzekajNaWykonanieOnAns;
            // Waiting delays the next packet by the client's pause and procedure, because
            // FCzekamNaOdp is still set. An explicit tcCzekaj or tcNieCzekaj overrides the
            // master's setting.
            const bool wait = tc == TCzekajNaWykonanieOnAns::tcCzekaj ||
                              (tc == TCzekajNaWykonanieOnAns::tcAuto && FCzekajNaWykonanieAns.load());
            // Waiting for a delivery thread is the same as delivering here.
            std::shared_ptr<const Wpis> sent = P;
            if (wait)
                Dostarcz(sent, answer, Event);
            else
                StartShort([this, sent, answer, Event] { Dostarcz(sent, answer, Event); });
        }
        if (!P->LuznaPaczka && actions.changes)
            ReportStatus(P->DaneOut.Adres, actions.changes);
    } catch (...) {
        // The master goes on whatever happened above.
    }
    {
        // Reached after an exception too; otherwise the flag would stay set and nothing would be
        // sent again. UnhookLocked must come after the fields are cleared, or it would still see
        // the link as in use.
        std::lock_guard guard(FLock);
        FCzekamNaOdp = false;
        FZrodlo = Zrodlo::None;
        FLinkWymiany = nullptr;
        UnhookLocked();
    }
    FExchangeEnd.notify_all();
    if (P->Block_Event)
        P->Block_Event->Set();
    NadajNastepna();
}

// ---- Delivery -----------------------------------------------------------------------------

void TQVAdrISServer::StartShort(std::function<void()> task)
{
    FShort->Start(std::move(task));
}

void TQVAdrISServer::Dostarcz(const std::shared_ptr<const Wpis>& P,
                              const std::shared_ptr<const TPaczka>& answer, TQVAdrISEventSt Event)
{
    // With the default of 100 ms, a CzasSleep of -1 pauses 100 ms, 0 does not pause and 250 pauses
    // 250 ms.
    const int32_t pause = P->CzasSleep < 0 ? FCzasPrzerwyPoOdczycie.load() : P->CzasSleep;
    if (pause > 0 && FPermKoniecEv.Wait(static_cast<uint32_t>(pause)))
        return; // ended during the pause
    auto call = [&] { WywolajKlienta(Event, *answer, *P); };
    if (P->AdrEvSynch)
        threads::ForceMainThread(call);
    else
        call();
}

void TQVAdrISServer::WywolajKlienta(TQVAdrISEventSt Event, const TPaczka& answer, const Wpis& P)
{
    std::shared_ptr<threads::CallbackSlot<TOnAdrISSrvEvent>> proc;
    {
        std::lock_guard guard(FKlienciLock);
        // The first slot with the ID decides, even when it has no procedure.
        auto it = std::find_if(FKlienci.begin(), FKlienci.end(), [&](const TKlient& k) { return k.ID == P.ID; });
        // The registration is checked after the pause, so a client removed meanwhile gets nothing,
        // and neither does a newer client with the same ID.
        if (it == FKlienci.end() || it->Rejestracja != P.Rejestracja || !it->OnAnswerProc)
            return;
        // The shared pointer keeps the slot alive once the lock is released. The procedure runs
        // without the lock, so it may itself add a client.
        proc = it->OnAnswerProc;
    }
    // UsunKlienta resets the slot: after that the call does not start, before it the
    // removal waits for the call.
    try {
        proc->Invoke(this, Event, answer, P);
    } catch (...) {
        // A client's fault stays with the client.
    }
}

void TQVAdrISServer::Raport(const std::function<void()>& call)
{
    // The setting is read for each report, so a change takes effect from the next one.
    if (FEventSynchronize.load())
        threads::ForceMainThread(call);
    else
        call();
}

// ---- Windows ------------------------------------------------------------------------------

void TQVAdrISServer::Info_Pokaz()
{
    // The hook is copied before the call, so replacing the installed one meanwhile does not affect
    // the call in progress.
    if (const TInfoWindowHook hook = WindowHooks::Installed().InfoWindow)
        hook(*this, true);
}

void TQVAdrISServer::Info_Zamknij()
{
    if (const TInfoWindowHook hook = WindowHooks::Installed().InfoWindow)
        hook(*this, false);
}

} // namespace klv05::busmaster
