/*
 * Sends packets to a bus server on behalf of one registered client and turns the server's answers
 * into callbacks. Single packets, blocking sends and groups all go through WyslijFP, which stamps
 * a copy with the client's id and settings before handing it to the server. Answers come back
 * through OdpowiedzSerwera: those with no group number go straight to AdrISEvent, the rest are
 * matched to an open group by number and packet index. A server must be set first, since sending
 * fails without a registration. FGrupaListLock guards the group list and the number counter,
 * FNameLock the debug name.
 */
#include "busmaster/QVCustomAdrISClient.h"

#include "framework/event_handler.h"


#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace klv05::busmaster {

TQVCustomAdrISClient::TQVCustomAdrISClient(QObject* AOwner) : QObject(AOwner) {}

// Unregisters while FQVAdrISServer is still set, because Wyrejestruj skips UsunKlienta once that
// pointer is null. Groups still open are dropped without a closing event.
TQVCustomAdrISClient::~TQVCustomAdrISClient()
{
    Wyrejestruj();
    std::lock_guard guard(FGrupaListLock);
    FGrupaList.clear();
    FQVAdrISServer = nullptr;
}

void TQVCustomAdrISClient::Wyrejestruj()
{
    // Swapping in -1 in one step means a second call finds no id and does not remove the client
    // twice.
    const int32_t id = FID.exchange(-1);
    if (id >= 0 && FQVAdrISServer)
        FQVAdrISServer->UsunKlienta(id);
}

void TQVCustomAdrISClient::SetAdrISServer(TQVAdrISServer* Value)
{
    // The current id belongs to the old server, so it must be given back before the pointer
    // changes. With a null Value the id then stays -1 and WyslijFP returns false.
    Wyrejestruj();
    FQVAdrISServer = Value;
    if (Value) {
        FID = Value->DodajKlienta(
            framework::Handler(this, &TQVCustomAdrISClient::OdpowiedzSerwera));
    }
}

bool TQVCustomAdrISClient::MoznaWysylac() const
{
    TQVAdrISServer* server = FQVAdrISServer.data();
    return server && server->MoznaWysylac();
}

void TQVCustomAdrISClient::SetAdrEvSynch(bool Value)
{
    FAdrEvSynch = Value;
}

TQVAdrISNazwaUrz5 TQVCustomAdrISClient::NazwaUrzDebug5() const
{
    std::lock_guard guard(FNameLock);
    return FNazwaUrzDebug5;
}

void TQVCustomAdrISClient::SetNazwaUrzDebug5(const TQVAdrISNazwaUrz5& v)
{
    std::lock_guard guard(FNameLock);
    FNazwaUrzDebug5 = v;
}

bool TQVCustomAdrISClient::WyslijFP(const TPaczkaDoWyslania& FP, bool Priorytet, bool SprawdzajPowt)
{
    TQVAdrISServer* server = FQVAdrISServer.data();
    const int32_t id = FID.load();
    if (!server || id < 0)
        return false;
    // The settings are written to a copy, so the caller's packet stays unchanged.
    auto copy = std::make_unique<TPaczkaDoWyslania>();
    copy->AssignUsed(FP);
    copy->ID = id;
    copy->AdrEvSynch = FAdrEvSynch.load();
    // lpFalse and lpTrue override whatever the caller asked for, including the LuznaPaczka
    // argument of WyslijPaczkeEx; lpBezZmian leaves the copied packet's flag alone.
    switch (FLuznePaczki.load()) {
    case TLuznePaczki::lpFalse:
        copy->LuznaPaczka = false;
        break;
    case TLuznePaczki::lpTrue:
        copy->LuznaPaczka = true;
        break;
    case TLuznePaczki::lpBezZmian:
        break;
    }
    copy->NazwaUrzDebug5 = NazwaUrzDebug5();
    return server->Wyslij(*copy, Priorytet, SprawdzajPowt);
}

bool TQVCustomAdrISClient::WyslijPaczkeEx(const TPaczka& Paczka, int32_t Data, int32_t Data2,
                                          int32_t CzasSleep, bool Priorytet,
                                          TCzekajNaWykonanieOnAns CzekajNaWykonanieOnAns,
                                          bool SprawdzajPowt, bool LuznaPaczka)
{
    auto fp = std::make_unique<TPaczkaDoWyslania>();
    fp->DaneOut.AssignUsed(Paczka);
    fp->Data = Data;
    fp->Data2 = Data2;
    fp->CzasSleep = CzasSleep;
    fp->CzekajNaWykonanieOnAns = CzekajNaWykonanieOnAns;
    fp->LuznaPaczka = LuznaPaczka;
    return WyslijFP(*fp, Priorytet, SprawdzajPowt);
}

bool TQVCustomAdrISClient::WyslijPaczke(const TPaczka& Paczka, int32_t Data, bool Priorytet)
{
    return WyslijPaczkeEx(Paczka, Data, 0, -1, Priorytet, TCzekajNaWykonanieOnAns::tcAuto, true, false);
}

// Blocks the calling thread until the event is set. A refused send returns false at once and
// leaves *pSts unwritten.
bool TQVCustomAdrISClient::WyslijPaczkeICzekaj(const TPaczka& Paczka, int32_t Data, bool Priorytet,
                                               TPaczka* pDaneIn, TQVAdrISEventSt* pSts)
{
    BlockEvent done;
    TQVAdrISEventSt result = TQVAdrISEventSt::aePrzerwano;
    auto fp = std::make_unique<TPaczkaDoWyslania>();
    fp->DaneOut.AssignUsed(Paczka);
    fp->Data = Data;
    fp->Block_PDaneIn = pDaneIn;
    // The packet carries pointers to locals of this call, so the function must not return after a
    // successful send until done has been signalled.
    fp->Block_PAdrISSts = &result;
    fp->Block_Event = &done;
    if (!WyslijFP(*fp, Priorytet, true))
        return false;
    done.Wait();
    if (pSts)
        *pSts = result;
    return result == TQVAdrISEventSt::aeAnswer || result == TQVAdrISEventSt::aeBroadcastSent;
}

int32_t TQVCustomAdrISClient::WyslijGrupe(std::span<const TPaczka> PaczkiOut, int32_t Data, int32_t Data2,
                                          int32_t CzasSleep, bool PrzerwijPrzyPierwszymBledzie)
{
    if (PaczkiOut.empty())
        throw std::invalid_argument("TQVCustomAdrISClient.WyslijGrupe: PaczkiOut = [] !!!");
    auto grupa = std::make_unique<TGrupaPaczek>();
    grupa->FData = Data;
    grupa->FData2 = Data2;
    grupa->FCzasSleep = CzasSleep;
    grupa->FPrzerwijPrzyPierwszymBledzie = PrzerwijPrzyPierwszymBledzie;
    grupa->Paczki.resize(PaczkiOut.size());
    for (size_t i = 0; i < PaczkiOut.size(); ++i)
        grupa->Paczki[i].PaczkaOut.AssignUsed(PaczkiOut[i]);

    std::lock_guard guard(FGrupaListLock);
    // 1, 2, ... up to the largest int32, then through the negatives to -1, then 1 again:
    // 0 is never used.
    const uint32_t old = static_cast<uint32_t>(FGrupaNewID);
    // Unsigned arithmetic avoids signed overflow: 2147483647 is followed by -2147483648. From -1,
    // adding 2 skips 0 and gives 1.
    FGrupaNewID = static_cast<int32_t>(old + (FGrupaNewID == -1 ? 2u : 1u));
    const int32_t id = FGrupaNewID;
    grupa->ID = id;
    // The raw pointer outlives the move, as only ownership changes hands, and the lock held to the
    // end of the method keeps OdpowiedzSerwera from erasing the group during the loop.
    TGrupaPaczek* g = grupa.get();
    // In the list before its first packet is queued, so its first answer finds it.
    FGrupaList.push_back(std::move(grupa));
    auto fp = std::make_unique<TPaczkaDoWyslania>();
    for (size_t i = 0; i < g->Paczki.size(); ++i) {
        fp->Clear();
        fp->DaneOut.AssignUsed(g->Paczki[i].PaczkaOut);
        fp->Data = Data;
        fp->Data2 = Data2;
        fp->CzasSleep = CzasSleep;
        fp->CzekajNaWykonanieOnAns = TCzekajNaWykonanieOnAns::tcCzekaj;
        fp->Grupa_ID = id;
        // The index travels with the packet and tells OdpowiedzSerwera which entry the answer
        // fills.
        fp->Grupa_PInd = static_cast<int32_t>(i);
        WyslijFP(*fp, false, false);
    }
    return id;
}

void TQVCustomAdrISClient::OdpowiedzSerwera(TQVAdrISServer* Sender, TQVAdrISEventSt Event,
                                            const TPaczka& DaneIn, const TPaczkaDoWyslania& AData)
{
    if (AData.Grupa_ID == 0) {
        AdrISEvent(Sender, Event, DaneIn, AData);
        return;
    }
    // Takes the finished group out of the list so that its closing event runs after the lock is
    // released.
    std::unique_ptr<TGrupaPaczek> ended;
    {
        std::lock_guard guard(FGrupaListLock);
        auto it = std::find_if(FGrupaList.begin(), FGrupaList.end(),
                               [&](const std::unique_ptr<TGrupaPaczek>& g) { return g->ID == AData.Grupa_ID; });
        // Answers to a group that has already ended are dropped without any event.
        if (it == FGrupaList.end())
            return;
        TGrupaPaczek& g = **it;
        const int32_t n = static_cast<int32_t>(g.Paczki.size());
        if (AData.Grupa_PInd < 0 || AData.Grupa_PInd >= n)
            return;
        TGrupaPaczka& entry = g.Paczki[static_cast<size_t>(AData.Grupa_PInd)];
        entry.PaczkaIn.AssignUsed(DaneIn);
        entry.Event = Event;
        entry.JestOdp = true;

        bool interrupt = false;
        // Nearest, ties to even (the default rounding mode).
        const auto proc = static_cast<uint8_t>(std::nearbyint((AData.Grupa_PInd + 1) * 100.0 / n));
        // The percentage follows the index of the answered packet, not the number of answers so
        // far. With 8 packets, index 0 gives 12.5, rounded to 12, and index 2 gives 37.5, rounded
        // to 38. This callback runs with FGrupaListLock held.
        AdrISGrupaNextEvent(proc, DaneIn, Event, interrupt, g.FData);

        bool end = std::all_of(g.Paczki.begin(), g.Paczki.end(), [](const TGrupaPaczka& p) { return p.JestOdp; });
        // Any event except aeAnswer counts as an error here, aeBroadcastSent included.
        if (!end && Event != TQVAdrISEventSt::aeAnswer && g.FPrzerwijPrzyPierwszymBledzie) {
            end = true;
            if (TQVAdrISServer* server = FQVAdrISServer.data())
                server->UsunPaczkiGrupy(g.ID);
        }
        if (interrupt)
            end = true; // its queued packets stay; their answers find no group
        if (!end)
            return;
        ended = std::move(*it);
        FGrupaList.erase(it);
    }
    AdrISGrupaKoniec(*ended);
}

// A group ended early has at least one entry without an answer, so the result is false for it.
bool TQVCustomAdrISClient::WszystkieOK(const TGrupaPaczek& Grupa)
{
    return std::all_of(Grupa.Paczki.begin(), Grupa.Paczki.end(), [](const TGrupaPaczka& p) {
        return p.JestOdp && p.Event == TQVAdrISEventSt::aeAnswer;
    });
}

void TQVCustomAdrISClient::AdrISEvent(TQVAdrISServer*, TQVAdrISEventSt Event, const TPaczka& DaneIn,
                                      const TPaczkaDoWyslania& AData)
{
    if (FOnAdrisEvent)
        FOnAdrisEvent(this, Event, DaneIn, AData.DaneOut, AData.Data);
}

// The group is destroyed once this returns, so a handler must copy any packets it wants to keep.
void TQVCustomAdrISClient::AdrISGrupaKoniec(TGrupaPaczek& Grupa)
{
    AdrISGrupaEvent(Grupa.Paczki, WszystkieOK(Grupa), Grupa.FData);
}

void TQVCustomAdrISClient::AdrISGrupaEvent(const std::vector<TGrupaPaczka>& Paczki, bool WszystkieOK,
                                           int32_t Data)
{
    if (FOnAdrISGrupaEvent)
        FOnAdrISGrupaEvent(this, Paczki, WszystkieOK, Data);
}

// Przerwij arrives as false, so with no handler set the group carries on.
void TQVCustomAdrISClient::AdrISGrupaNextEvent(uint8_t Proc, const TPaczka& DaneIn, TQVAdrISEventSt Event,
                                               bool& Przerwij, int32_t Data)
{
    if (FOnAdrISGrupaNextEvent)
        FOnAdrISGrupaNextEvent(this, Proc, DaneIn, Event, Przerwij, Data);
}

int32_t TQVCustomAdrISClient::IleOtwartychGrup() const
{
    std::lock_guard guard(FGrupaListLock);
    return static_cast<int32_t>(FGrupaList.size());
}

// Returns the number last given out, not the next one.
int32_t TQVCustomAdrISClient::GrupaNewID() const
{
    std::lock_guard guard(FGrupaListLock);
    return FGrupaNewID;
}

// The next group gets the number after v, so 5 leads to 6 and -1 to 1. Avoid values that lead to
// the number of an open group: answers go to the first match in the list, which is the older
// group.
void TQVCustomAdrISClient::SetGrupaNewID(int32_t v)
{
    std::lock_guard guard(FGrupaListLock);
    FGrupaNewID = v;
}

} // namespace klv05::busmaster
