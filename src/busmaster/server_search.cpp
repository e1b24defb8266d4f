// The master's device search: one GetInfo to each address of the link's range, one at a
// time, each result reported before the next address is asked.

#include "busmaster/QVAdrISServer.h"

#include "busmaster/server_internal.h"
#include "busmaster/window_hooks.h"

#include "protocol/builders.h"
#include "threads/main_thread.h"

#include <algorithm>

namespace klv05::busmaster {

using protocol::TQVAdrISEventSt;

namespace {

// Nothing answers a broadcast, so no result would move the search on; every device answers
// the wildcard, so the first one would be found there a second time.
bool IsSearchedAddress(int busAddress)
{
    return busAddress != protocol::kBroadcastAddress && busAddress != protocol::kWildcardAddress;
}

// The first searched address from `od` up to `max`, or -1.
int FirstSearchedAddress(int od, int max)
{
    for (int busAddress = od; busAddress <= max; ++busAddress)
        if (IsSearchedAddress(busAddress))
            return busAddress;
    return -1;
}

bool IsSearchQuery(const TPaczkaDoWyslania& p, int32_t number)
{
    // The ID of the packet in exchange is no longer its sender's (see ObslugaOdpowiedzi);
    // own queries are the ones named "-sv-".
    return p.Data == TQVAdrISServer::kzSearch && p.Data2 == number &&
           p.NazwaUrzDebug5 == QLatin1String("-sv-");
}

} // namespace

bool TQVAdrISServer::SearchRunning() const
{
    std::lock_guard guard(FSearchLock);
    return FSzukam;
}

bool TQVAdrISServer::SearchQueryInExchange()
{
    std::lock_guard guard(FLock);
    const auto queued = std::find_if(FPaczki.begin(), FPaczki.end(), [this](const std::unique_ptr<Wpis>& p) {
        return p->ID == -1 && IsSearchQuery(*p, FSearchNumber);
    });
    if (queued != FPaczki.end()) {
        FPaczki.erase(queued);
        return false;
    }
    return FCzekamNaOdp && FPaczkaBiez && IsSearchQuery(*FPaczkaBiez, FSearchNumber);
}

void TQVAdrISServer::Szukanie_Przerwij()
{
    {
        std::lock_guard guard(FSearchLock);
        if (!FSzukam || FSearchEnding)
            return;
        FSearchInterrupt = true;
        // A query in exchange ends the search with its result (the step reads the flag).
        // Otherwise no result is coming: a queued query is dropped, and one that was dropped
        // from the queue by somebody else never answers.
        if (FSearchWaiting && SearchQueryInExchange())
            return;
        FSearchWaiting = false;
        FSearchEnding = true;
    }
    EndSearch(true);
}

void TQVAdrISServer::CloseSearchWindow()
{
    threads::ForceMainThread([this] {
        std::unique_ptr<TSearchWindow> window = std::move(FSearchWindow);
        if (window)
            window->Zamknij();
    });
}

bool TQVAdrISServer::QueueSearchQueryLocked(int od)
{
    const int busAddress = FirstSearchedAddress(od, FSearchMax);
    if (busAddress < 0)
        return false;
    FSearchAddr = busAddress;
    ++FSearchNumber;
    // Both 64 KiB packets on the heap: this runs in the link's worker (the search step).
    const std::unique_ptr<TPaczka> request(
        new TPaczka(protocol::PodajPaczkeRec_GetInfo(static_cast<uint8_t>(busAddress))));
    auto fp = std::make_unique<TPaczkaDoWyslania>();
    fp->DaneOut.AssignUsed(*request);
    fp->ID = -1;
    fp->Data = kzSearch;
    fp->Data2 = FSearchNumber;
    fp->NazwaUrzDebug5 = QStringLiteral("-sv-");
    FSearchWaiting = Zakolejkuj(*fp, true, true);
    return FSearchWaiting;
}

void TQVAdrISServer::Szukanie_Start()
{
    TQVAdrIS* link = AdrIS();
    uint8_t min, max;
    {
        std::lock_guard guard(FSearchLock);
        if (FSzukam || !link || FPermKoniec.load())
            return;
        min = link->MinAdres();
        max = link->MaxAdres();
        FSearchList = TSzukUrzList{};
        FSzukam = true;
        FSearchInterrupt = false;
        FSearchWaiting = false;
        FSearchEnding = false;
        FSearchAddr = min;
        FSearchMax = max;
    }
    CloseSearchWindow(); // one left over
    if (FSzukanie_PokazForme.load()) {
        if (const TSearchWindowFactory factory = WindowHooks::Installed().SearchWindow)
            threads::ForceMainThread([&] { FSearchWindow = factory(*this, min, max); });
    }
    if (const TNotifyEvent start = FEvents->Get(&Events::OnSzukStart))
        start(this);
    bool asked, aborted;
    {
        std::lock_guard guard(FSearchLock);
        if (!FSzukam || FSearchEnding)
            return; // interrupted from OnSzukStart
        aborted = FSearchInterrupt;
        asked = !aborted && QueueSearchQueryLocked(min);
        // A range of nothing but the broadcast and wildcard addresses ends at once.
        if (!asked) {
            aborted = aborted || FirstSearchedAddress(min, max) >= 0;
            FSearchEnding = true;
        }
    }
    if (asked)
        NadajNastepna();
    else
        EndSearch(aborted);
}

void TQVAdrISServer::EndSearch(bool aborted)
{
    const TOnSzukKoniec onEnd = FEvents->Get(&Events::OnSzukKoniec);
    auto list = std::make_unique<TSzukUrzList>();
    {
        std::lock_guard guard(FSearchLock);
        *list = FSearchList;
    }
    CloseSearchWindow();
    if (onEnd)
        Raport([&] { onEnd(this, *list, aborted); });
    std::lock_guard guard(FSearchLock);
    FSzukam = false;
    FSearchEnding = false;
    FSearchWaiting = false;
    FSearchAddr = -1;
}

void TQVAdrISServer::SearchStep(int32_t number, TQVAdrISEventSt Event, const TPaczka& DaneIn)
{
    uint8_t busAddress;
    TSzukUrzData entry;
    {
        std::lock_guard guard(FSearchLock);
        if (!FSzukam || FSearchEnding || !FSearchWaiting || number != FSearchNumber || FSearchAddr < 0)
            return;
        busAddress = static_cast<uint8_t>(FSearchAddr);
        // The entry of the address asked, whatever address the answer carries.
        entry.Jest = Event == TQVAdrISEventSt::aeAnswer || Event == TQVAdrISEventSt::aeNieZnam ||
                     Event == TQVAdrISEventSt::aeError;
        if (entry.Jest)
            entry.Jest = DaneIn.DekodujRec_Info(entry.Info);
        FSearchList[busAddress] = entry;
    }
    if (const TOnSzukAdresSpr spr = FEvents->Get(&Events::OnSzukAdresSpr))
        Raport([&] { spr(this, busAddress, entry.Jest, entry.Info); });

    bool asked, aborted;
    {
        std::lock_guard guard(FSearchLock);
        if (FSearchEnding)
            return;
        aborted = FSearchInterrupt || FPermKoniec.load();
        const bool last = FirstSearchedAddress(busAddress + 1, FSearchMax) < 0;
        asked = !aborted && !last && QueueSearchQueryLocked(busAddress + 1);
        if (!asked) {
            // Without a link (detached meanwhile) the search cannot go on.
            aborted = aborted || !last;
            FSearchWaiting = false;
            FSearchEnding = true;
        }
    }
    if (!asked) {
        EndSearch(aborted);
        return;
    }
    threads::ForceMainThread([this, busAddress, present = entry.Jest] {
        if (FSearchWindow) {
            FSearchWindow->DodajAdres(busAddress, present);
            FSearchWindow->Odswiez();
        }
    });
    NadajNastepna();
}

} // namespace klv05::busmaster
