// The master's status table: what each result says about its address, the identity
// cascade, the reports of status changes and the polling thread.

#include "busmaster/QVAdrISServer.h"

#include "busmaster/server_internal.h"
#include "busmaster/short_threads.h"

#include "protocol/builders.h"
#include "serial/Comms.h"
#include "threads/pf_inne.h"

#include <poll.h>

#include <algorithm>

namespace klv05::busmaster {

using protocol::TQVAdrISEventSt;
using Clock = std::chrono::steady_clock;

namespace {

bool Odpowiedzial(TQVAdrISEventSt ev)
{
    return ev == TQVAdrISEventSt::aeAnswer || ev == TQVAdrISEventSt::aeNieZnam ||
           ev == TQVAdrISEventSt::aeError;
}

// The counting rule: an answer of any kind clears the count, an interrupted exchange makes
// the device unknown, anything else counts one more bad result.
void Licz(TStatusUrzadzenia& r, TQVAdrISEventSt ev)
{
    if (Odpowiedzial(ev))
        r.FIleZlychOdp = 0;
    else if (ev == TQVAdrISEventSt::aePrzerwano)
        r.FIleZlychOdp = 255;
    else if (r.FIleZlychOdp != 255)
        ++r.FIleZlychOdp; // at most 254 here: 255 is only ever set, not reached
}

void ZerujFlagiIdentyfikacji(TStatusUrzadzenia& r)
{
    r.InfoOK = r.Info2OK = r.ProgInfoOK = r.DevInfoOK = false;
    r.UserDataOK = r.APIInfoOK = r.MyDataOK = r.BtldrInfoOK = false;
}

std::chrono::milliseconds Ms(uint16_t v)
{
    return std::chrono::milliseconds(v);
}

// The polling thread's passes are at least this far apart (the pace of a connected port).
constexpr auto kNajkrotszyCykl = std::chrono::milliseconds(10);

} // namespace

bool TStatusUrzadzenia::IdentyfikacjaPelna() const
{
    if (FPytajOProgID)
        return APIInfoOK && ProgInfoOK && DevInfoOK && UserDataOK && MyDataOK && BtldrInfoOK;
    return InfoOK && Info2OK;
}

// ---- Table --------------------------------------------------------------------------------

void TQVAdrISServer::Sts_ZerujStatusyUrz(bool ZOdpytywaniem)
{
    for (int a = 0; a < 256; ++a)
        Sts_ZerujStatusUrz(static_cast<uint8_t>(a), ZOdpytywaniem);
}

void TQVAdrISServer::Sts_ZerujStatusUrz(uint8_t Adres, bool ZOdpytywaniem)
{
    {
        std::lock_guard guard(FStsLock);
        TStatusUrzadzenia& r = FStatusy[Adres];
        TStatusUrzadzenia fresh;
        fresh.FCzasLastTryClrError = r.FCzasLastTryClrError;
        fresh.FPytajOProgID = r.FPytajOProgID;
        fresh.FPytajCzyJest = ZOdpytywaniem ? false : r.FPytajCzyJest;
        r = fresh;
        FZapytanieOdlozone[Adres] = TCzas{};
    }
    std::lock_guard guard(FProcLock);
    FProc[Adres].sts = nullptr;
    FProc[Adres].stsOwner = nullptr;
}

uint8_t TQVAdrISServer::Sts_PodajIleZlychOdp(uint8_t Adres) const
{
    std::lock_guard guard(FStsLock);
    return FStatusy[Adres].FIleZlychOdp;
}

bool TQVAdrISServer::Sts_JestUrzadzenie(uint8_t Adres) const
{
    std::lock_guard guard(FStsLock);
    return FStatusy[Adres].FIleZlychOdp < FIleMaxZlychOdp.load();
}

bool TQVAdrISServer::Sts_UrzOK(uint8_t Adres) const
{
    std::lock_guard guard(FStsLock);
    const TStatusUrzadzenia& r = FStatusy[Adres];
    return r.FIleZlychOdp < FIleMaxZlychOdp.load() && r.IdentyfikacjaPelna();
}

TStatusUrzadzenia TQVAdrISServer::Sts_PodajStatusUrz(uint8_t Adres) const
{
    std::lock_guard guard(FStsLock);
    return FStatusy[Adres];
}

void TQVAdrISServer::Sts_ZerujCzasLastError(uint8_t Adres)
{
    std::lock_guard guard(FStsLock);
    FStatusy[Adres].FCzasLastError = TCzas{};
}

void TQVAdrISServer::Sts_ZerujCzasLastReset(uint8_t Adres)
{
    std::lock_guard guard(FStsLock);
    FStatusy[Adres].FCzasLastReset = TCzas{};
}

#define KLV05_STS_PODAJ(Name, Type, Field)                                 \
    Type TQVAdrISServer::Name(uint8_t Adres, bool& OK) const               \
    {                                                                      \
        std::lock_guard guard(FStsLock);                                   \
        OK = FStatusy[Adres].Field##OK;                                    \
        return FStatusy[Adres].Field;                                      \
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
    {
        std::lock_guard guard(FStsLock);
        FStatusy[Adres].UserDataOK = false;
    }
    ZglosNotify(Adres, TUrzNotifyType::ntUserDataChange);
    ObudzOdpytywanie();
}

void TQVAdrISServer::Sts_ZerujMyData(uint8_t Adres)
{
    {
        std::lock_guard guard(FStsLock);
        FStatusy[Adres].MyDataOK = false;
    }
    ZglosNotify(Adres, TUrzNotifyType::ntMyDataChange);
    ObudzOdpytywanie();
}

void TQVAdrISServer::Sts_OdpytujUrz(uint8_t Adres, bool Odpytuj)
{
    {
        std::lock_guard guard(FStsLock);
        FStatusy[Adres].FPytajCzyJest = Odpytuj;
    }
    if (!Odpytuj)
        return;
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
    std::lock_guard guard(FStsLock);
    FStatusy[Adres].FPytajOProgID = PytajOProgID;
}

void TQVAdrISServer::Sts_UstawTransObj(uint8_t Adres, QObject* AObj)
{
    std::lock_guard guard(FStsLock);
    FStatusy[Adres].FTransObject = AObj;
}

QObject* TQVAdrISServer::Sts_PodajTransObj(uint8_t Adres) const
{
    std::lock_guard guard(FStsLock);
    return FStatusy[Adres].FTransObject;
}

void TQVAdrISServer::Sts_UstawProcSts(uint8_t Adres, const void* Owner, TOnUrzSts AProc,
                                      const void* OwnerOld)
{
    {
        std::lock_guard guard(FProcLock);
        ProcAdresu& p = FProc[Adres];
        if (p.stsOwner != OwnerOld)
            return;
        p.stsOwner = AProc ? Owner : nullptr;
        p.sts = std::move(AProc);
    }
    if (OwnerOld)
        CzekajNaWywolania(OwnerOld);
}

void TQVAdrISServer::Sts_UstawProcNotify(uint8_t Adres, const void* Owner, TOnUrzNotify AProc,
                                         const void* OwnerOld)
{
    {
        std::lock_guard guard(FProcLock);
        ProcAdresu& p = FProc[Adres];
        if (p.notifyOwner != OwnerOld)
            return;
        p.notifyOwner = AProc ? Owner : nullptr;
        p.notify = std::move(AProc);
    }
    if (OwnerOld)
        CzekajNaWywolania(OwnerOld);
}

void TQVAdrISServer::CzekajNaWywolania(const void* owner)
{
    std::unique_lock guard(FProcLock);
    const std::thread::id me = std::this_thread::get_id();
    WaitServing(guard, FProcWolne, [&] {
        return std::none_of(FWywolaniaProc.begin(), FWywolaniaProc.end(),
                            [&](const auto& w) { return w.first == owner && w.second != me; });
    });
}

void TQVAdrISServer::Sts_OdpytajTerazWszystkie()
{
    std::lock_guard guard(FPollingLock);
    if (FPolling)
        FPolling->CheckAll();
}

void TQVAdrISServer::SetCoIleGetID_Lost(uint16_t v)
{
    FCoIleGetID_Lost = v;
    ObudzOdpytywanie();
}

void TQVAdrISServer::SetCoIleGetID_OK(uint16_t v)
{
    FCoIleGetID_OK = v;
    ObudzOdpytywanie();
}

void TQVAdrISServer::SetCoIleClrError(uint16_t v)
{
    FCoIleClrError = v;
    ObudzOdpytywanie();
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

void TQVAdrISServer::ZglosZdarzenie(TOnAdrISSts Events::*which, uint8_t A)
{
    TOnAdrISSts handler = FEvents->Get(which);
    if (!handler)
        return;
    StartShort([this, handler = std::move(handler), A] { Raport([&] { handler(this, A); }); });
}

// Calls an address's procedure (looked up now, on the calling thread) and keeps the call
// listed while it runs, so that a detach elsewhere can wait for it.
template <class Proc, class... Args>
void TQVAdrISServer::WywolajProcAdresu(uint8_t A, Proc ProcAdresu::*proc, const void* ProcAdresu::*owner,
                                       Args... args)
{
    Proc fn;
    const void* key;
    {
        std::lock_guard guard(FProcLock);
        fn = FProc[A].*proc;
        key = FProc[A].*owner;
        if (!fn)
            return;
        FWywolaniaProc.emplace_back(key, std::this_thread::get_id());
    }
    try {
        fn(this, A, args...);
    } catch (...) {
        // A device's fault stays with the device.
    }
    std::lock_guard guard(FProcLock);
    auto it = std::find(FWywolaniaProc.begin(), FWywolaniaProc.end(), std::make_pair(key, std::this_thread::get_id()));
    if (it != FWywolaniaProc.end())
        FWywolaniaProc.erase(it);
    FProcWolne.notify_all();
}

void TQVAdrISServer::ZglosSts(uint8_t A, TUrzStsSet set)
{
    {
        std::lock_guard guard(FProcLock);
        if (!FProc[A].sts)
            return;
    }
    StartShort([this, A, set] {
        Raport([&] { WywolajProcAdresu(A, &ProcAdresu::sts, &ProcAdresu::stsOwner, set); });
    });
}

void TQVAdrISServer::ZglosNotify(uint8_t A, TUrzNotifyType t)
{
    StartShort([this, A, t] {
        Raport([&] { WywolajProcAdresu(A, &ProcAdresu::notify, &ProcAdresu::notifyOwner, t); });
    });
}

// ---- One result ---------------------------------------------------------------------------

void TQVAdrISServer::PrzetworzWynik(const TPaczkaDoWyslania& P, TQVAdrISEventSt Event,
                                    const TPaczka& DaneIn, StatusActions& actions)
{
    const uint8_t A = P.DaneOut.Adres;
    const uint8_t max = FIleMaxZlychOdp.load();
    const bool transTylko = FTransTylkoZeZnanymiUrz.load();
    const TStatusUrzZnSet autoZn = AutoKasowanieZn();
    actions.wynik = Event;
    actions.odpowiedz = &DaneIn;
    std::lock_guard guard(FStsLock);
    TStatusUrzadzenia& R = FStatusy[A];
    auto jest = [&] { return R.FIleZlychOdp < max; };
    auto ok = [&] { return jest() && R.IdentyfikacjaPelna(); };

    bool prev = ok();
    Licz(R, Event);
    bool nowy = prev;
    if (P.ID == -1) {
        nowy = jest();
        if (Event == TQVAdrISEventSt::aeAnswer || Event == TQVAdrISEventSt::aeNieZnam)
            Dekoduj(R, P.Data, Event, DaneIn, A, actions);
        // The next identity record: asked at once after an answer, and after a failure
        // only while the device still counts as present (the polling thread asks an
        // absent one every CoIleGetID_Lost ms). An answer that left the record asked for
        // unread puts its next query off as long: the polling thread asks it then.
        const auto now = Clock::now();
        TPaczka request;
        const int32_t kod = NastepneZapytanieLocked(A, request);
        TCzas& odlozone = FZapytanieOdlozone[A];
        const bool identityQuery = P.Data == kzGetInfo || P.Data == kzGetInfo2 || P.Data >= kzProgInfo;
        if (identityQuery && Odpowiedzial(Event)) {
            if (kod >= 0 && kod == P.Data) {
                odlozone = now + std::max<Clock::duration>(Ms(FCoIleGetID_Lost.load()), kNajkrotszyCykl);
                actions.obudzOdpytywanie = true;
            } else {
                odlozone = TCzas{}; // the identity moved on
            }
        }
        if (kod >= 0 && (Odpowiedzial(Event) || jest()) && now >= odlozone)
            actions.zapytania.emplace_back(request, kod);
        if (P.Data == kzSzukanie) {
            actions.szukanie = true;
            actions.szukanieNumer = P.Data2;
        }
    } else if (!P.LuznaPaczka) {
        // A client's result counts once (see the header).
        if (prev)
            nowy = ok();
        else if (!transTylko)
            nowy = jest();
    }
    if (P.LuznaPaczka)
        return;
    if (transTylko && !R.IdentyfikacjaPelna()) {
        prev = false;
        nowy = false;
    }
    if (!jest()) {
        ZerujFlagiIdentyfikacji(R);
        R.stsError = false;
        R.stsReset = false;
    }
    if (nowy != prev) {
        if (nowy) {
            actions.zdarzenia.push_back(&Events::OnAdrISStsUrzConn);
            actions.zmiany |= spUrzConn;
        } else {
            actions.zdarzenia.push_back(&Events::OnAdrISStsUrzLost);
            actions.zmiany |= spUrzLost;
        }
    }
    if (Odpowiedzial(Event) && nowy) {
        const auto now = Clock::now();
        const bool e = DaneIn.Sts_Error();
        if (e != R.stsError) {
            R.stsError = e;
            if (e) {
                actions.zdarzenia.push_back(&Events::OnAdrISStsError);
                actions.zmiany |= spUrzStsError;
                R.FCzasLastError = now;
                if (autoZn.testFlag(znError)) {
                    R.FCzasLastTryClrError = now;
                    actions.zapytania.emplace_back(protocol::PodajPaczke_ClrError(A), kzClrFlag);
                }
            }
        }
        const bool r = DaneIn.Sts_Reset();
        if (r != R.stsReset) {
            R.stsReset = r;
            if (r) {
                actions.zdarzenia.push_back(&Events::OnAdrISStsReset);
                actions.zmiany |= spUrzStsReset;
                R.FCzasLastReset = now;
                ZerujFlagiIdentyfikacji(R); // the device's records are read again
            }
        }
        if (r && autoZn.testFlag(znReset))
            actions.zapytania.emplace_back(protocol::PodajPaczke_ClrReset(A), kzClrFlag);
    }
}

void TQVAdrISServer::Dekoduj(TStatusUrzadzenia& R, int32_t kod, TQVAdrISEventSt Event,
                             const TPaczka& DaneIn, uint8_t A, StatusActions& actions)
{
    (void)A;
    const bool answer = Event == TQVAdrISEventSt::aeAnswer;
    // Records a device does not know count as read and empty.
    switch (kod) {
    case kzGetInfo:
        R.InfoOK = DaneIn.DekodujRec_Info(R.Info);
        if (R.InfoOK)
            actions.zdarzenia.push_back(&Events::OnAdrISStsGetInfo);
        break;
    case kzGetInfo2:
        R.Info2OK = DaneIn.DekodujRec_Info2(R.Info2, 0);
        if (R.Info2OK)
            actions.zdarzenia.push_back(&Events::OnAdrISStsGetInfo2);
        break;
    case kzProgInfo:
        R.ProgInfoOK = DaneIn.DekodujRec_ProgInfo(R.ProgInfo);
        break;
    case kzUserData:
        if (answer) {
            R.UserDataOK = DaneIn.DekodujRec_UserData(R.UserData);
            if (R.UserDataOK)
                actions.powiadomienia.push_back(TUrzNotifyType::ntUserDataChange);
        } else {
            R.UserData.Clear();
            R.UserDataOK = true;
        }
        break;
    case kzDevInfo:
        if (answer) {
            R.DevInfoOK = DaneIn.DekodujRec_DevInfo(R.DevInfo);
        } else {
            R.DevInfo.Clear();
            R.DevInfoOK = true;
        }
        if (R.DevInfoOK)
            actions.powiadomienia.push_back(TUrzNotifyType::ntDevInfoChange);
        break;
    case kzAPIInfo:
        if (answer) {
            R.APIInfoOK = DaneIn.DekodujRec_APIInfo(R.APIInfo);
        } else {
            R.APIInfo.Clear();
            R.APIInfoOK = true;
        }
        break;
    case kzMyData:
        if (answer) {
            R.MyDataOK = DaneIn.DekodujRec_myData(R.MyData);
        } else {
            R.MyData.Clear();
            R.MyDataOK = true;
        }
        if (R.MyDataOK)
            actions.powiadomienia.push_back(TUrzNotifyType::ntMyDataChange);
        break;
    case kzBtldrInfo:
        if (answer) {
            R.BtldrInfoOK = DaneIn.DekodujRec_ProgInfo(R.BtldrInfo);
            if (R.BtldrInfoOK)
                actions.powiadomienia.push_back(TUrzNotifyType::ntBtldrInfoChange);
        } else {
            R.BtldrInfo.Clear();
            R.BtldrInfoOK = true;
        }
        break;
    default:
        break; // flag clearing, keep-alive and search decode nothing here
    }
}

int32_t TQVAdrISServer::NastepneZapytanieLocked(uint8_t A, TPaczka& request)
{
    TStatusUrzadzenia& R = FStatusy[A];
    if (R.FPytajOProgID) {
        if (!R.APIInfoOK) {
            request = protocol::PodajPaczke_GetAPIInfo(A);
            return kzAPIInfo;
        }
        if (!R.ProgInfoOK) {
            request = protocol::PodajPaczke_GetProgInfo(A);
            return kzProgInfo;
        }
        if (!R.DevInfoOK) {
            request = protocol::PodajPaczke_GetDevInfo(A);
            return kzDevInfo;
        }
        if (!R.UserDataOK) {
            request = protocol::PodajPaczke_GetUserData(A);
            return kzUserData;
        }
        if (!R.MyDataOK) {
            request = protocol::PodajPaczke_GetAdrISmyData(A);
            return kzMyData;
        }
        if (!R.BtldrInfoOK) {
            // Only devices of API version 2 and later have a bootloader to ask about.
            if (R.APIInfo.Wersja > 1) {
                request = protocol::PodajPaczke_GetBtldrInfo(A);
                return kzBtldrInfo;
            }
            R.BtldrInfo.Clear();
            R.BtldrInfoOK = true;
        }
        return -1;
    }
    if (!R.InfoOK) {
        request = protocol::PodajPaczkeRec_GetInfo(A);
        return kzGetInfo;
    }
    if (!R.Info2OK) {
        request = protocol::PodajPaczkeRec_GetInfo2(A);
        return kzGetInfo2;
    }
    return -1;
}

void TQVAdrISServer::ZapytajONastepne(uint8_t A, TCzas* odlozone)
{
    auto request = std::make_unique<TPaczka>();
    int32_t kod;
    {
        std::lock_guard guard(FStsLock);
        const TCzas nieWczesniej = FZapytanieOdlozone[A];
        if (Clock::now() < nieWczesniej) {
            if (odlozone)
                *odlozone = nieWczesniej;
            return;
        }
        kod = NastepneZapytanieLocked(A, *request);
    }
    if (kod >= 0)
        WyslijZapytanie(*request, kod);
}

bool TQVAdrISServer::WyslijZapytanie(const TPaczka& request, int32_t kod)
{
    auto fp = std::make_unique<TPaczkaDoWyslania>();
    fp->DaneOut.AssignUsed(request);
    fp->ID = -1;
    fp->Data = kod;
    fp->NazwaUrzDebug5 = QStringLiteral("-sv-");
    return Wyslij(*fp, true, true);
}

void TQVAdrISServer::Wykonaj(StatusActions& actions, uint8_t A)
{
    for (const auto& [request, kod] : actions.zapytania)
        WyslijZapytanie(request, kod);
    for (auto which : actions.zdarzenia)
        ZglosZdarzenie(which, A);
    for (TUrzNotifyType t : actions.powiadomienia)
        ZglosNotify(A, t);
    if (actions.obudzOdpytywanie)
        ObudzOdpytywanie();
    if (actions.szukanie && actions.odpowiedz)
        KrokSzukania(actions.szukanieNumer, actions.wynik, *actions.odpowiedz);
}

// ---- Polling ------------------------------------------------------------------------------

bool TQVAdrISServer::PortPolaczony() const
{
    TQVAdrIS* link = AdrIS();
    return link && link->Port() && link->Port()->Connected();
}

void TQVAdrISServer::ObudzOdpytywanie()
{
    std::lock_guard guard(FPollingLock);
    if (FPolling)
        FPolling->Wake();
}

void TQVAdrISServer::ZatrzymajOdpytywanie()
{
    std::unique_ptr<PollingThread> polling;
    {
        std::lock_guard guard(FPollingLock);
        polling.swap(FPolling);
    }
    polling.reset();
}

void TQVAdrISServer::PolePrzepytania(Clock::time_point now, bool checkAll, Clock::time_point& next)
{
    const bool connected = PortPolaczony();
    const auto okPeriod = Ms(FCoIleGetID_OK.load());
    const auto lostPeriod = Ms(FCoIleGetID_Lost.load());
    const auto clrPeriod = Ms(FCoIleClrError.load());
    const bool autoError = AutoKasowanieZn().testFlag(znError);
    const uint8_t max = FIleMaxZlychOdp.load();

    auto one = [&](uint8_t A) {
        bool watched, present, stsError, progId, complete;
        TCzas lastTrans, lastTryClr;
        {
            std::lock_guard guard(FStsLock);
            const TStatusUrzadzenia& R = FStatusy[A];
            watched = R.FPytajCzyJest;
            present = R.FIleZlychOdp < max;
            stsError = R.stsError;
            progId = R.FPytajOProgID;
            complete = R.IdentyfikacjaPelna();
            lastTrans = R.FCzasLastTrans;
            lastTryClr = R.FCzasLastTryClrError;
            if (watched && checkAll)
                FZapytanieOdlozone[A] = TCzas{};
        }
        if (!watched)
            return;
        // A poll queued but not sent yet counts as sent, so it is not queued again.
        const TCzas since = std::max(lastTrans, FPollZapytano[A]);
        if (present) {
            if (complete) {
                if (checkAll || now - since >= okPeriod) {
                    if (!PrzesunNaPoczJesliJestWKolejce(A))
                        WyslijZapytanie(protocol::PodajPaczkeRec_GetInfo(A), kzKeepAlive);
                    FPollZapytano[A] = now;
                    next = std::min(next, now + okPeriod);
                } else {
                    next = std::min(next, since + okPeriod);
                }
            }
            // While the identity is incomplete its queries are the device's polls, at the
            // pace the answers allow.
            TCzas odlozone{};
            ZapytajONastepne(A, &odlozone);
            if (odlozone != TCzas{})
                next = std::min(next, odlozone);
            if (stsError && autoError) {
                // Tested and taken in one step: the result processing may have just queued
                // a ClrError of its own (the flag newly seen).
                bool due;
                {
                    std::lock_guard guard(FStsLock);
                    TCzas& last = FStatusy[A].FCzasLastTryClrError;
                    due = now - last >= clrPeriod;
                    if (due)
                        last = now;
                    lastTryClr = last;
                }
                if (due)
                    WyslijZapytanie(protocol::PodajPaczke_ClrError(A), kzClrFlag);
                next = std::min(next, lastTryClr + clrPeriod);
            }
        } else if (connected) {
            if (checkAll || now - since >= lostPeriod) {
                if (progId)
                    WyslijZapytanie(protocol::PodajPaczke_GetProgInfo(A), kzProgInfo);
                else
                    WyslijZapytanie(protocol::PodajPaczkeRec_GetInfo(A), kzGetInfo);
                FPollZapytano[A] = now;
                next = std::min(next, now + lostPeriod);
            } else {
                next = std::min(next, since + lostPeriod);
            }
        } else {
            // Whether the port came back is looked at every 100 ms.
            next = std::min(next, now + std::chrono::milliseconds(100));
        }
    };
    for (int a = 0; a < 128; ++a)
        one(static_cast<uint8_t>(a));
    one(kAdresWildcard);
}

TQVAdrISServer::PollingThread::PollingThread(TQVAdrISServer& owner) : FOwner(owner)
{
    FThread = std::thread([this] { Run(); });
}

TQVAdrISServer::PollingThread::~PollingThread()
{
    Stop();
}

void TQVAdrISServer::PollingThread::Stop()
{
    FStop.Set();
    if (FThread.joinable())
        FThread.join();
}

void TQVAdrISServer::PollingThread::Run()
{
    auto next = Clock::now();
    auto lastPass = Clock::time_point{};
    for (;;) {
        // Passes keep their distance whatever woke us and whatever is due, so periods of 0
        // poll every 10 ms instead of spinning.
        const auto earliest = lastPass + kNajkrotszyCykl;
        if (Clock::now() < earliest) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
            pollfd stop = {FStop.Handle(), POLLIN, 0};
            ::poll(&stop, 1, static_cast<int>(std::max<int64_t>(rest.count(), 0)));
        }
        if (FStop.IsSet())
            return;
        const auto now = Clock::now();
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero()));
        pollfd fds[3] = {{FStop.Handle(), POLLIN, 0}, {FCheckAll.Handle(), POLLIN, 0}, {FWake.Handle(), POLLIN, 0}};
        // Nothing due for a long time still gets a look once a second.
        const int timeout = static_cast<int>(std::min<int64_t>(wait.count(), 1000));
        ::poll(fds, 3, timeout);
        if (FStop.IsSet())
            return;
        const bool checkAll = FCheckAll.IsSet();
        if (checkAll)
            FCheckAll.Reset();
        FWake.Reset();
        const auto passAt = Clock::now();
        lastPass = passAt;
        next = passAt + std::chrono::hours(1);
        FOwner.PolePrzepytania(passAt, checkAll, next);
    }
}

} // namespace klv05::busmaster
