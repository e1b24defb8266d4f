// The master's device search: one GetInfo to each address of the link's range, one at a
// time, each result reported before the next address is asked.

#include "busmaster/QVAdrISServer.h"

#include "busmaster/server_internal.h"
#include "busmaster/window_hooks.h"

#include "protocol/builders.h"
#include "threads/pf_inne.h"

#include <algorithm>

namespace klv05::busmaster {

using protocol::TQVAdrISEventSt;

namespace {

// Nothing answers a broadcast, so no result would move the search on; every device answers
// the wildcard, so the first one would be found there a second time.
bool Szukany(int adres)
{
    return adres != protocol::kAdresBroadcast && adres != protocol::kAdresWildcard;
}

// The first searched address from `od` up to `max`, or -1.
int PierwszySzukany(int od, int max)
{
    for (int adres = od; adres <= max; ++adres)
        if (Szukany(adres))
            return adres;
    return -1;
}

bool ZapytanieSzukania(const TPaczkaDoWyslania& p, int32_t numer)
{
    // The ID of the packet in exchange is no longer its sender's (see ObslugaOdpowiedzi);
    // own queries are the ones named "-sv-".
    return p.Data == TQVAdrISServer::kzSzukanie && p.Data2 == numer &&
           p.NazwaUrzDebug5 == QLatin1String("-sv-");
}

} // namespace

bool TQVAdrISServer::Szukanie_Trwa() const
{
    std::lock_guard guard(FSzukLock);
    return FSzukam;
}

bool TQVAdrISServer::ZapytanieSzukaniaWToku()
{
    std::lock_guard guard(FLock);
    const auto queued = std::find_if(FPaczki.begin(), FPaczki.end(), [this](const std::unique_ptr<Wpis>& p) {
        return p->ID == -1 && ZapytanieSzukania(*p, FSzukNumer);
    });
    if (queued != FPaczki.end()) {
        FPaczki.erase(queued);
        return false;
    }
    return FCzekamNaOdp && FPaczkaBiez && ZapytanieSzukania(*FPaczkaBiez, FSzukNumer);
}

void TQVAdrISServer::Szukanie_Przerwij()
{
    {
        std::lock_guard guard(FSzukLock);
        if (!FSzukam || FSzukKonczy)
            return;
        FSzukPrzerwij = true;
        // A query in exchange ends the search with its result (the step reads the flag).
        // Otherwise no result is coming: a queued query is dropped, and one that was dropped
        // from the queue by somebody else never answers.
        if (FSzukCzeka && ZapytanieSzukaniaWToku())
            return;
        FSzukCzeka = false;
        FSzukKonczy = true;
    }
    ZakonczSzukanie(true);
}

void TQVAdrISServer::ZamknijOknoSzukania()
{
    threads::ForceMainThread([this] {
        std::unique_ptr<TSzukanieOkno> okno = std::move(FSzukOkno);
        if (okno)
            okno->Zamknij();
    });
}

bool TQVAdrISServer::ZapytajWSzukaniuLocked(int od)
{
    const int adres = PierwszySzukany(od, FSzukMax);
    if (adres < 0)
        return false;
    FSzukAddr = adres;
    ++FSzukNumer;
    // Both 64 KiB packets on the heap: this runs in the link's worker (the search step).
    const std::unique_ptr<TPaczka> request(
        new TPaczka(protocol::PodajPaczkeRec_GetInfo(static_cast<uint8_t>(adres))));
    auto fp = std::make_unique<TPaczkaDoWyslania>();
    fp->DaneOut.AssignUsed(*request);
    fp->ID = -1;
    fp->Data = kzSzukanie;
    fp->Data2 = FSzukNumer;
    fp->NazwaUrzDebug5 = QStringLiteral("-sv-");
    FSzukCzeka = Zakolejkuj(*fp, true, true);
    return FSzukCzeka;
}

void TQVAdrISServer::Szukanie_Start()
{
    TQVAdrIS* link = AdrIS();
    uint8_t min, max;
    {
        std::lock_guard guard(FSzukLock);
        if (FSzukam || !link || FPermKoniec.load())
            return;
        min = link->MinAdres();
        max = link->MaxAdres();
        FSzukList = TSzukUrzList{};
        FSzukam = true;
        FSzukPrzerwij = false;
        FSzukCzeka = false;
        FSzukKonczy = false;
        FSzukAddr = min;
        FSzukMax = max;
    }
    ZamknijOknoSzukania(); // one left over
    if (FSzukanie_PokazForme.load()) {
        if (const TSzukanieOknoFactory factory = WindowHooks::Installed().SzukanieOkno)
            threads::ForceMainThread([&] { FSzukOkno = factory(*this, min, max); });
    }
    if (const TNotifyEvent start = FEvents->Get(&Events::OnSzukStart))
        start(this);
    bool asked, przerwano;
    {
        std::lock_guard guard(FSzukLock);
        if (!FSzukam || FSzukKonczy)
            return; // interrupted from OnSzukStart
        przerwano = FSzukPrzerwij;
        asked = !przerwano && ZapytajWSzukaniuLocked(min);
        // A range of nothing but the broadcast and wildcard addresses ends at once.
        if (!asked) {
            przerwano = przerwano || PierwszySzukany(min, max) >= 0;
            FSzukKonczy = true;
        }
    }
    if (asked)
        NadajNastepna();
    else
        ZakonczSzukanie(przerwano);
}

void TQVAdrISServer::ZakonczSzukanie(bool przerwano)
{
    const TOnSzukKoniec onKoniec = FEvents->Get(&Events::OnSzukKoniec);
    auto list = std::make_unique<TSzukUrzList>();
    {
        std::lock_guard guard(FSzukLock);
        *list = FSzukList;
    }
    ZamknijOknoSzukania();
    if (onKoniec)
        Raport([&] { onKoniec(this, *list, przerwano); });
    std::lock_guard guard(FSzukLock);
    FSzukam = false;
    FSzukKonczy = false;
    FSzukCzeka = false;
    FSzukAddr = -1;
}

void TQVAdrISServer::KrokSzukania(int32_t numer, TQVAdrISEventSt Event, const TPaczka& DaneIn)
{
    uint8_t adres;
    TSzukUrzData entry;
    {
        std::lock_guard guard(FSzukLock);
        if (!FSzukam || FSzukKonczy || !FSzukCzeka || numer != FSzukNumer || FSzukAddr < 0)
            return;
        adres = static_cast<uint8_t>(FSzukAddr);
        // The entry of the address asked, whatever address the answer carries.
        entry.Jest = Event == TQVAdrISEventSt::aeAnswer || Event == TQVAdrISEventSt::aeNieZnam ||
                     Event == TQVAdrISEventSt::aeError;
        if (entry.Jest)
            entry.Jest = DaneIn.DekodujRec_Info(entry.Info);
        FSzukList[adres] = entry;
    }
    if (const TOnSzukAdresSpr spr = FEvents->Get(&Events::OnSzukAdresSpr))
        Raport([&] { spr(this, adres, entry.Jest, entry.Info); });

    bool asked, przerwano;
    {
        std::lock_guard guard(FSzukLock);
        if (FSzukKonczy)
            return;
        przerwano = FSzukPrzerwij || FPermKoniec.load();
        const bool last = PierwszySzukany(adres + 1, FSzukMax) < 0;
        asked = !przerwano && !last && ZapytajWSzukaniuLocked(adres + 1);
        if (!asked) {
            // Without a link (detached meanwhile) the search cannot go on.
            przerwano = przerwano || !last;
            FSzukCzeka = false;
            FSzukKonczy = true;
        }
    }
    if (!asked) {
        ZakonczSzukanie(przerwano);
        return;
    }
    threads::ForceMainThread([this, adres, jest = entry.Jest] {
        if (FSzukOkno) {
            FSzukOkno->DodajAdres(adres, jest);
            FSzukOkno->Odswiez();
        }
    });
    NadajNastepna();
}

} // namespace klv05::busmaster
