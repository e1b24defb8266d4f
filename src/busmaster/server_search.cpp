// The master's device search: one GetInfo to each address of the link's range, one at a
// time, each result reported before the next address is asked.

#include "busmaster/QVAdrISServer.h"

#include "busmaster/server_internal.h"

#include "protocol/builders.h"
#include "threads/pf_inne.h"

namespace klv05::busmaster {

using protocol::TQVAdrISEventSt;

bool TQVAdrISServer::Szukanie_Trwa() const
{
    std::lock_guard guard(FSzukLock);
    return FSzukam;
}

void TQVAdrISServer::Szukanie_Przerwij()
{
    std::lock_guard guard(FSzukLock);
    if (FSzukam)
        FSzukPrzerwij = true;
}

void TQVAdrISServer::ZamknijOknoSzukania()
{
    threads::ForceMainThread([this] {
        std::unique_ptr<TSzukanieOkno> okno = std::move(FSzukOkno);
        if (okno)
            okno->Zamknij();
    });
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
        FSzukAddr = min;
        FSzukMax = max;
    }
    ZamknijOknoSzukania(); // one left over
    if (FSzukanie_PokazForme.load()) {
        if (const TSzukanieOknoFactory factory = SzukanieOknoFactory())
            threads::ForceMainThread([&] { FSzukOkno = factory(*this, min, max); });
    }
    if (const TNotifyEvent start = FEvents->Get(&Events::OnSzukStart))
        start(this);
    if (!WyslijZapytanie(protocol::PodajPaczkeRec_GetInfo(min), kzSzukanie))
        ZakonczSzukanie(true);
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
    FSzukAddr = -1;
}

void TQVAdrISServer::KrokSzukania(TQVAdrISEventSt Event, const TPaczka& DaneIn)
{
    uint8_t adres;
    TSzukUrzData entry;
    {
        std::lock_guard guard(FSzukLock);
        if (!FSzukam || FSzukAddr < 0)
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

    bool koniec, przerwano;
    {
        std::lock_guard guard(FSzukLock);
        przerwano = FSzukPrzerwij;
        koniec = przerwano || FSzukAddr >= FSzukMax || FPermKoniec.load();
        if (!koniec)
            ++FSzukAddr;
    }
    if (koniec) {
        ZakonczSzukanie(przerwano);
        return;
    }
    threads::ForceMainThread([this, adres] {
        if (FSzukOkno) {
            FSzukOkno->DodajAdres(adres);
            FSzukOkno->Odswiez();
        }
    });
    // Without a link (detached meanwhile) the search cannot go on.
    if (!WyslijZapytanie(protocol::PodajPaczkeRec_GetInfo(static_cast<uint8_t>(adres + 1)), kzSzukanie))
        ZakonczSzukanie(true);
}

} // namespace klv05::busmaster
