/*
 * Binds one bus address of the master to a device object and keeps its state. Master reports enter
 * through StatusProc, which checks the identity, copies the records and calls UstawStatus; a move
 * into usOK then leads to UrzPodlaczone and the periodic worker. Commands leave as packet groups
 * whose Data2 names the kind, and AdrISGrupaKoniec uses that kind to route the result. Reading the
 * settings is a chain of groups, each sent from the end of the one before. FLock guards the
 * status, records and settings; it is not recursive, so it is released before handlers run or
 * packets are sent.
 */
#include "busmaster/device_base.h"

#include "busmaster/short_threads.h"
#include "busmaster/window_hooks.h"

#include "protocol/builders.h"
#include "threads/main_thread.h"

#include <algorithm>

namespace klv05::busmaster {

using protocol::TQVAdrISEventSt;

namespace {

// The settings area: header on page 0, data from page 1 to the last of 256 pages.
constexpr uint16_t kPageSize = 16;
// Page 0 holds the header, which leaves pages 1 to 255: 255 * 16 = 4080 bytes.
constexpr uint32_t kMaxSettingsBytes = 255u * kPageSize;

} // namespace

void TUrzSettings::Clear()
{
    Status = TUrzSettings_Status::ussNotRead;
    Busy = false;
    DataRAW.clear();
    FreeSizeBytes = 0;
    // A default TInfoPage carries kMagic, so after clearing it is Status, not the header, that
    // tells whether anything was read.
    InfoPage = TInfoPage{};
}

// ---- The periodic worker ------------------------------------------------------------------

class TQVZentUrz::AutoTransThread
{
public:
    explicit AutoTransThread(TQVZentUrz& owner) : FOwner(owner)
    {
        // Started in the constructor body, when the event, lock and flag that Run uses already
        // exist.
        FThread = std::thread([this] { Run(); });
    }
    // Signals stop and waits for the end (serving the main thread meanwhile, so a tick
    // being handed over to it cannot hold the wait up).
    ~AutoTransThread()
    {
        // Must not run on the worker thread itself: it would wait for an FDone that only its own
        // Run can set.
        FStopEvent.Set();
        {
            std::unique_lock guard(FLock);
            WaitServing(guard, FEnded, [this] { return FDone; });
        }
        FThread.join();
    }

private:
    void Run()
    {
        // The interval is read anew on each pass, so a change takes effect after the wait in
        // progress. The first tick comes one full interval after the start, not at once.
        while (!FStopEvent.Wait(FOwner.AutoTransInt())) {
            if (FOwner.AutoTransSynch())
                threads::ForceMainThread([this] {
                    // Stop may have been signalled while this tick was waiting for the main
                    // thread; it is then skipped.
                    if (!FStopEvent.IsSet())
                        FOwner.AutoTransKrok();
                });
            else
                FOwner.AutoTransKrok();
        }
        // Set under the lock, so the destructor cannot miss the notification between testing FDone
        // and going to sleep.
        std::lock_guard guard(FLock);
        FDone = true;
        FEnded.notify_all();
    }

    TQVZentUrz& FOwner;
    threads::ManualResetEvent FStopEvent;
    std::mutex FLock;
    std::condition_variable FEnded;
    bool FDone = false;
    std::thread FThread;
};

// ---- Life -----------------------------------------------------------------------------------

TQVZentUrz::TQVZentUrz(QObject* AOwner) : TQVCustomAdrISClient(AOwner)
{
    // GetID is the base's here (a constructor calls no override): 0.
    FAdres = static_cast<uint8_t>(GetID() & 0x7F);
    FUrzSettings.Clear();
}

TQVZentUrz::~TQVZentUrz()
{
    DetachBeforeDeletion();
}

// A repeated call is harmless: FAttached is false by then, which skips the detach, and
// AutoTransStop finds no worker.
void TQVZentUrz::DetachBeforeDeletion()
{
    // Taken before unregistering, so the detach below does not depend on what Wyrejestruj leaves
    // in AdrISServer().
    TQVAdrISServer* server = AdrISServer();
    Wyrejestruj(); // no answer reaches our handlers from now on
    if (server && FAttached)
        DetachFromServer(server, FAdres.load());
    // Last: a status report running until the detach above may still have started it.
    AutoTransStop();
}

void TQVZentUrz::BeginLoading()
{
    FLoading = true;
}

void TQVZentUrz::Loaded()
{
    // Cleared first, so that SetAdres detaches before it attaches again.
    FLoading = false;
    SetAdres(FAdres.load());
}

void TQVZentUrz::SetAdrISServer(TQVAdrISServer* Value)
{
    // The old master must be detached here, while it is still at hand: once the base has stored
    // the new one, UrzOdlacz inside SetAdres works on the new master only.
    TQVAdrISServer* old = AdrISServer();
    if (old && old != Value && FAttached)
        DetachFromServer(old, FAdres.load());
    TQVCustomAdrISClient::SetAdrISServer(Value);
    if (Value) {
        Value->SetTransTylkoZeZnanymiUrz(true);
        SetAdres(FAdres.load());
    }
}

// Without a master the address is only stored, and SetAdrISServer attaches it later. With one, the
// device is attached afresh even if the address is unchanged.
void TQVZentUrz::SetAdres(uint8_t Value)
{
    if (!AdrISServer()) {
        FAdres = Value;
        return;
    }
    // Must come before FAdres changes, because UrzOdlacz reads the address from it. Going from 5
    // to 9: the procedures are taken off 5, the status becomes usBrak, FAdres becomes 9 and the
    // procedures are set on 9.
    if (!FLoading)
        UrzOdlacz();
    FAdres = Value;
    UrzPodlacz();
}

void TQVZentUrz::UrzPodlacz()
{
    TQVAdrISServer* server = AdrISServer();
    if (!server)
        return;
    const uint8_t a = FAdres.load();
    // The order matters: the old record is reset first, then the procedures are set, and polling
    // is switched on last, so the first report about this address finds its handlers in place.
    server->Sts_ZerujStatusUrz(a, true);
    server->Sts_UstawProcSts(
        a, this, [this](TQVAdrISServer*, uint8_t, TQVAdrISServer::TUrzStsSet s) { StatusProc(s); }, nullptr);
    server->Sts_UstawProcNotify(
        a, this, [this](TQVAdrISServer*, uint8_t, TUrzNotifyType t) { NotifyProc(t); }, nullptr);
    server->Sts_UstawTransObj(a, this);
    // The program identifier is needed only when GetID is 0, since StatusProc then compares it
    // instead of the type identifier.
    server->Sts_PytajOProgID(a, GetID() == 0);
    FAttached = true;
    server->Sts_OdpytujUrz(a, true);
}

void TQVZentUrz::DetachFromServer(TQVAdrISServer* server, uint8_t busAddress)
{
    server->Sts_UstawProcSts(busAddress, nullptr, {}, this);
    server->Sts_UstawProcNotify(busAddress, nullptr, {}, this);
    // Another object may have been bound to this address since; only our own binding is removed.
    if (server->Sts_PodajTransObj(busAddress) == this)
        server->Sts_UstawTransObj(busAddress, nullptr);
    server->Sts_OdpytujUrz(busAddress, false);
    server->Sts_ZerujStatusUrz(busAddress, true);
    FAttached = false;
}

void TQVZentUrz::UrzOdlacz()
{
    TQVAdrISServer* server = AdrISServer();
    if (!server)
        return;
    DetachFromServer(server, FAdres.load());
    // UstawStatus takes FLock itself, so it has to run before the guard below.
    UstawStatus(TUrzSts::usBrak);
    std::lock_guard guard(FLock);
    FUrzInfo = TUrzInfo{};
}

// ---- Status ---------------------------------------------------------------------------------

TUrzSts TQVZentUrz::UrzSts() const
{
    // This getter and the ones below return copies made under the lock, so a caller holds a
    // consistent snapshot that later reports do not change.
    std::lock_guard guard(FLock);
    return FUrzSts;
}

TUrzInfo TQVZentUrz::UrzInfo() const
{
    std::lock_guard guard(FLock);
    return FUrzInfo;
}

TUrzProgInfo TQVZentUrz::UrzProgInfo() const
{
    std::lock_guard guard(FLock);
    return FUrzProgInfo;
}

TUrzSettings TQVZentUrz::UrzSettings() const
{
    std::lock_guard guard(FLock);
    return FUrzSettings;
}

void TQVZentUrz::SetSettingsAutoRead(bool on)
{
    std::lock_guard guard(FLock);
    FUrzSettings.AutoRead = on;
}

TAdrISRec_Info2 TQVZentUrz::UrzInfo2(bool& Info2OK) const
{
    Info2OK = false;
    TQVAdrISServer* server = AdrISServer();
    if (!server)
        return {};
    return server->Sts_PodajInfo2Urz(FAdres.load(), Info2OK);
}

TAdrISRec_Info2 TQVZentUrz::UrzInfo2() const
{
    bool ok = false;
    const TAdrISRec_Info2 info2 = UrzInfo2(ok);
    return ok ? info2 : TAdrISRec_Info2{};
}

// All three parts must match. The version is left out on purpose of the comparison: UrzPodlaczone
// checks it separately against MinWersja.
bool TQVZentUrz::ProgIDZgodny(const TAdrISRec_ProgInfo& pi)
{
    const TProgID id = GetProgID();
    return pi.ID_Odbiorca == id.ID_Odbiorca && pi.ID_Projekt == id.ID_Projekt && pi.ID_Program == id.ID_Program;
}

// One report may carry several flags. They are handled in the order connected, lost, error, reset,
// so a report with both connected and lost ends in usBrak.
void TQVZentUrz::StatusProc(TQVAdrISServer::TUrzStsSet S)
{
    TQVAdrISServer* server = AdrISServer();
    if (!server)
        return;
    const uint8_t a = FAdres.load();
    if (S.testFlag(TQVAdrISServer::spUrzConn)) {
        TUrzSts result = TUrzSts::usBadID;
        // A non-zero GetID is compared with the type identifier in Info.ID; with 0 the program
        // identifier decides, and the whole set of program records is copied.
        if (GetID() != 0) {
            bool ok = false;
            const TAdrISRec_Info info = server->Sts_PodajInfoUrz(a, ok);
            if (info.ID == GetID()) {
                result = TUrzSts::usOK;
                std::lock_guard guard(FLock);
                FUrzInfo = {true, info};
            }
        } else {
            const TStatusUrzadzenia r = server->Sts_PodajStatusUrz(a);
            if (ProgIDZgodny(r.ProgInfo)) {
                result = TUrzSts::usOK;
                std::lock_guard guard(FLock);
                FUrzProgInfo.Info = r.ProgInfo;
                FUrzProgInfo.InfoOK = true;
                FUrzProgInfo.InfoDev = r.DevInfo;
                FUrzProgInfo.UserData = r.UserData;
                FUrzProgInfo.UserDataOK = r.UserDataOK;
                FUrzProgInfo.APIInfo.Wersja = r.APIInfo.Wersja;
                FUrzProgInfo.MyData = r.MyData;
                FUrzProgInfo.MyDataOK = r.MyDataOK;
                FUrzProgInfo.BtldrInfo = r.BtldrInfo;
                FUrzProgInfo.BtldrInfoOK = r.BtldrInfoOK;
            } else {
                std::lock_guard guard(FLock);
                // What answers there, for the unsupported-device warning.
                FUrzProgInfo.Info = r.ProgInfo;
                FUrzProgInfo.InfoOK = false;
            }
        }
        // When an automatic read starts, the status stops at usReadSettings. UrzPodlaczone, and
        // with it the worker, then waits until EndSettingsRead moves the status to usOK.
        if (result == TUrzSts::usOK && AutoReadSettings())
            UstawStatus(TUrzSts::usReadSettings);
        else
            UstawStatus(result);
    }
    if (S.testFlag(TQVAdrISServer::spUrzLost)) {
        // Set before UrzUtracone, so an OnUrzLost handler that asks UrzSts already sees usBrak.
        UstawStatus(TUrzSts::usBrak);
        UrzUtracone();
        std::lock_guard guard(FLock);
        FUrzInfo = TUrzInfo{};
    }
    if (S.testFlag(TQVAdrISServer::spUrzStsError))
        UrzBlad();
    if (S.testFlag(TQVAdrISServer::spUrzStsReset))
        UrzReset();
}

void TQVZentUrz::NotifyProc(TUrzNotifyType T)
{
    // The record is refreshed before OnUrzNotify, so the handler can read the new data from
    // UrzProgInfo.
    if (T == TUrzNotifyType::ntUserDataChange) {
        if (TQVAdrISServer* server = AdrISServer()) {
            bool ok = false;
            const TAdrISRec_UserData ud = server->Sts_PodajUserData(FAdres.load(), ok);
            std::lock_guard guard(FLock);
            FUrzProgInfo.UserData = ud;
            FUrzProgInfo.UserDataOK = ok;
        }
    }
    if (OnUrzNotify)
        OnUrzNotify(this, T);
}

void TQVZentUrz::UstawStatus(TUrzSts s)
{
    bool attached = false, zle = false;
    TUrzSts now;
    {
        // The old status is compared and replaced under one lock, so two threads cannot both take
        // the same move for theirs. From usReadSettings to usOK counts as a connection; from usOK
        // to usOK does not.
        std::lock_guard guard(FLock);
        attached = FUrzSts != TUrzSts::usOK && s == TUrzSts::usOK;
        zle = FUrzSts != TUrzSts::usBadID && s == TUrzSts::usBadID;
        FUrzSts = s;
        now = s;
    }
    // UrzOK is asked again, not assumed: it is virtual, and the status may have changed since the
    // lock was released.
    if (attached)
        UrzPodlaczone(UrzOK());
    else if (zle)
        UrzPodlaczone(false);
    // Raised on each call, even when the status stayed the same. The handler is tested again on
    // the main thread because it may have been emptied meanwhile.
    if (OnUrzStsChange)
        threads::ForceMainThread([this, now] {
            if (OnUrzStsChange)
                OnUrzStsChange(this, now);
        });
}

void TQVZentUrz::UrzPodlaczone(bool IDOK)
{
    const TUrzProgInfo pi = UrzProgInfo();
    const TShowMessagesSet show = ShowMessages();
    // FShowMessages starts at 0, so neither warning appears until SetShowMessages enables it.
    if (IDOK && pi.Info.Wersja < MinWersja() && show.testFlag(smOldProgVer))
        WarningBox(QStringLiteral("Podłączone urządzenie ma oprogramowanie układowe w wersji %1. "
                                   "Ten program wymaga wersji %2 lub nowszej. Pewne funkcje mogą "
                                   "nie działać prawidłowo!")
                        .arg(pi.Info.Wersja)
                        .arg(MinWersja()));
    // The address is formatted on its own so that toUpper touches the digits but not the 0x
    // prefix: 10 gives 0x0A.
    if (!IDOK && show.testFlag(smBadID))
        WarningBox(QStringLiteral("Pod adresem 0x%1 wykryto nieobsługiwane urządzenie o identyfikatorze %2!")
                        .arg(QStringLiteral("%1").arg(FAdres.load(), 2, 16, QLatin1Char('0')).toUpper(),
                             pi.Info.IDToString()));
    if (OnUrzConn)
        OnUrzConn(this, IDOK);
    // Comes after OnUrzConn, so a value of AutoTrans set in that handler already counts here.
    if (IDOK)
        SetAutoTrans(FAutoTrans.load());
}

void TQVZentUrz::WarningBox(const QString& text)
{
    const TWarningBoxHook hook = WindowHooks::Installed().WarningBox;
    // The lambda refers to the local hook and to text, so it must have run before ForceMainThread
    // returns.
    if (hook)
        threads::ForceMainThread([&] { hook(text); });
}

void TQVZentUrz::UrzUtracone()
{
    // The worker has ended before OnUrzLost runs.
    AutoTransStop();
    if (OnUrzLost)
        OnUrzLost(this);
    std::lock_guard guard(FLock);
    const bool autoRead = FUrzSettings.AutoRead;
    // Puts the status back to ussNotRead, which makes the automatic read due again at the next
    // connection.
    FUrzSettings.Clear();
    FUrzSettings.AutoRead = autoRead;
}

void TQVZentUrz::UrzBlad()
{
    if (OnUrzStsError)
        OnUrzStsError(this);
}

void TQVZentUrz::UrzReset()
{
    if (OnUrzStsReset)
        OnUrzStsReset(this);
    {
        std::lock_guard guard(FLock);
        const bool autoRead = FUrzSettings.AutoRead;
        // Without this a finished read would keep its status and AutoReadSettings below would
        // refuse to start another.
        FUrzSettings.Clear();
        FUrzSettings.AutoRead = autoRead;
    }
    AutoReadSettings();
}

// ---- Periodic worker ------------------------------------------------------------------------

void TQVZentUrz::SetAutoTrans(bool Value)
{
    // The wish is kept even while the device is not connected; UrzPodlaczone applies it on
    // connection.
    FAutoTrans = Value;
    if (Value && UrzOK())
        AutoTransStart();
    else
        AutoTransStop();
}

void TQVZentUrz::AutoTransStart()
{
    std::lock_guard guard(FAutoTransLock);
    // A running worker is kept, so repeated starts do not create a second thread.
    if (!FAutoTransThread)
        FAutoTransThread = std::make_unique<AutoTransThread>(*this);
}

void TQVZentUrz::AutoTransStop()
{
    std::unique_ptr<AutoTransThread> worker;
    {
        std::lock_guard guard(FAutoTransLock);
        // The worker is moved out under the lock but destroyed after it. Its destructor may wait
        // for a tick and serve main-thread work, and either could need FAutoTransLock.
        worker.swap(FAutoTransThread);
    }
    worker.reset(); // stops and waits
}

// ---- Commands -------------------------------------------------------------------------------

void TQVZentUrz::SendAsGroup(const TPaczka& request, TRodzajGrupy kind, int32_t data)
{
    // The kind travels as Data2 and comes back as FData2 in AdrISGrupaKoniec; data comes back as
    // FData.
    WyslijGrupe(std::span<const TPaczka>(&request, 1), data, kind, -1, true);
}

void TQVZentUrz::SetTrybEI()
{
    SendAsGroup(protocol::PodajPaczke_SetTrybEI(FAdres.load()), rgTrybEI);
}

void TQVZentUrz::Wyslij_UserData()
{
    const TAdrISRec_UserData ud = UrzProgInfo().UserData;
    SendAsGroup(protocol::PodajPaczke_SetUserData(FAdres.load(), ud), rgUserData);
}

void TQVZentUrz::Wyslij_MyData()
{
    const TAdrISRec_AdrIS_MyData md = UrzProgInfo().MyData;
    SendAsGroup(protocol::PodajPaczke_SetAdrISmyData(FAdres.load(), md), rgMyData);
}

void TQVZentUrz::Wyslij_MyData(const TAdrISRec_AdrIS_MyData& NewMyData)
{
    {
        // Stored first, because the overload without arguments sends whatever the record holds.
        std::lock_guard guard(FLock);
        FUrzProgInfo.MyData = NewMyData;
    }
    Wyslij_MyData();
}

void TQVZentUrz::Wyslij_RTCGet()
{
    SendAsGroup(protocol::PodajPaczke_GetRTC_DT(FAdres.load()), rgRTCGet);
}

void TQVZentUrz::Wyslij_RTCSet(const TAdrISRec_RTC_DT& rtc)
{
    SendAsGroup(protocol::PodajPaczke_SetRTC_DT(FAdres.load(), rtc), rgRTCSet);
}

void TQVZentUrz::Wyslij_RTCSet(framework::TDateTime dt)
{
    TAdrISRec_RTC_DT rtc;
    rtc.FromDateTime(dt);
    Wyslij_RTCSet(rtc);
}

void TQVZentUrz::Wyslij_Reset()
{
    // Sent outside the group path, so its answer does not pass through AdrISGrupaKoniec.
    WyslijPaczkeEx(protocol::PodajPaczke_Reset(FAdres.load()), 0, 0, -1, false,
                   TCzekajNaWykonanieOnAns::tcAuto, true, false);
}

void TQVZentUrz::UrzInfo_Pokaz()
{
    TQVAdrISServer* server = AdrISServer();
    const TDeviceInfoWindowHook hook = WindowHooks::Installed().DeviceInfoWindow;
    if (server && hook)
        hook(*server, FAdres.load());
}

bool TQVZentUrz::UserData_Edytuj(bool AutoWyslij)
{
    const TUserDataEditor editor = WindowHooks::Installed().UserDataEditor;
    // The dialog edits a copy and FLock is not held while it is open; a cancelled dialog leaves
    // the record untouched.
    TUrzProgInfo pi = UrzProgInfo();
    if (!AdrISServer() || !pi.UserDataOK || !editor)
        return false;
    if (!editor(pi.UserData))
        return false;
    {
        std::lock_guard guard(FLock);
        // Only this field is written back, so other records that arrived while the dialog was open
        // are kept.
        FUrzProgInfo.UserData = pi.UserData;
    }
    if (AutoWyslij)
        Wyslij_UserData();
    return true;
}

bool TQVZentUrz::MyData_Edytuj(bool AutoWyslij)
{
    const TMyDataEditor editor = WindowHooks::Installed().MyDataEditor;
    // Works on a copy in the same way as UserData_Edytuj.
    TUrzProgInfo pi = UrzProgInfo();
    if (!AdrISServer() || !pi.MyDataOK || !editor)
        return false;
    if (!editor(pi.MyData))
        return false;
    {
        std::lock_guard guard(FLock);
        FUrzProgInfo.MyData = pi.MyData;
    }
    if (AutoWyslij)
        Wyslij_MyData();
    return true;
}

// ---- Groups ---------------------------------------------------------------------------------

namespace {

// Joins the answers in the order of the requests, so three answers of 16 bytes give 48 bytes.
QByteArray JoinedData(const TGrupaPaczek& g)
{
    QByteArray bytes;
    for (const TGrupaPaczka& p : g.Paczki)
        bytes.append(reinterpret_cast<const char*>(p.PaczkaIn.Dane.data()), p.PaczkaIn.IleDanych);
    return bytes;
}

} // namespace

void TQVZentUrz::EEPROMOdczytany(const QByteArray&, bool, int32_t) {}
void TQVZentUrz::EEPROMZapisany(int32_t, bool) {}
void TQVZentUrz::EEPROMExOdczytany(const QByteArray&, bool, int32_t) {}
void TQVZentUrz::EEPROMExZapisany(int32_t, bool) {}

void TQVZentUrz::AdrISGrupaKoniec(TGrupaPaczek& Grupa)
{
    const bool ok = WszystkieOK(Grupa);
    // There is a first packet, because WyslijGrupe refuses an empty request list.
    const TGrupaPaczka& first = Grupa.Paczki.front();
    switch (Grupa.FData2) {
    case rgEEPROMRead:
        // A failed read hands over no bytes at all, not the part that did arrive.
        EEPROMOdczytany(ok ? JoinedData(Grupa) : QByteArray(), ok, Grupa.FData);
        break;
    case rgEEPROMExRead:
        EEPROMExOdczytany(ok ? JoinedData(Grupa) : QByteArray(), ok, Grupa.FData);
        break;
    case rgEEPROMWrite:
        EEPROMZapisany(Grupa.FData, ok);
        break;
    case rgEEPROMExWrite:
        EEPROMExZapisany(Grupa.FData, ok);
        break;
    case rgSettingsRead:
        SettingsReadStep(Grupa.FData, Grupa, ok);
        break;
    case rgSettingsWrite: {
        {
            std::lock_guard guard(FLock);
            FUrzSettings.LastDataWrite_OK = ok;
            // Cleared before the handlers run, so a handler may start a new read with
            // CzytajNastawy.
            FUrzSettings.Busy = false;
        }
        threads::ForceMainThread([this, ok] {
            NastawyZapisane(ok);
            if (OnUrzSetSettings)
                OnUrzSetSettings(this, ok);
        });
        break;
    }
    case rgTrybEI:
        FOnSetTrybEI_OK = ok;
        threads::ForceMainThread([this, ok] {
            if (OnUrzSetTrybEI)
                OnUrzSetTrybEI(this, ok);
        });
        break;
    case rgUserData:
    case rgMyData: {
        // The master reads the record back whatever the result.
        {
            std::lock_guard guard(FLock);
            (Grupa.FData2 == rgUserData ? FUrzProgInfo.UserDataOK : FUrzProgInfo.MyDataOK) = false;
        }
        // Until a later report marks the record valid again, the matching edit operation returns
        // false.
        if (TQVAdrISServer* server = AdrISServer()) {
            if (Grupa.FData2 == rgUserData)
                server->Sts_ZerujUserData(FAdres.load());
            else
                server->Sts_ZerujMyData(FAdres.load());
        }
        break;
    }
    case rgRTCGet:
        // Unlike the settings and rgTrybEI results, the clock results are raised on the thread
        // that delivered the answer.
        if (OnUrzRTCGet) {
            TAdrISRec_RTC_DT rtc;
            const bool decoded = first.PaczkaIn.DekodujRec_RTC_Data(rtc);
            OnUrzRTCGet(this, decoded && first.JestOdp && first.Event == TQVAdrISEventSt::aeAnswer, rtc);
        }
        break;
    case rgRTCSet:
        if (OnUrzRTCSet)
            OnUrzRTCSet(this, first.JestOdp && first.Event == TQVAdrISEventSt::aeAnswer);
        break;
    default:
        // Kinds not listed above, rgZwykla among them, get the base class handling.
        TQVCustomAdrISClient::AdrISGrupaKoniec(Grupa);
        break;
    }
}

// ---- Settings -------------------------------------------------------------------------------

bool TQVZentUrz::AutoReadSettings()
{
    {
        std::lock_guard guard(FLock);
        // Any finished attempt, including ussError and ussEmpty, blocks further automatic reads
        // until a loss or a reset clears the status. CzytajNastawy called directly has no such
        // limit.
        if (FUrzSettings.Busy || !FUrzSettings.AutoRead ||
            FUrzSettings.Status != TUrzSettings_Status::ussNotRead)
            return false;
    }
    CzytajNastawy();
    return true;
}

void TQVZentUrz::CzytajNastawy()
{
    {
        std::lock_guard guard(FLock);
        // Busy is tested and set under the same lock, so two callers cannot start two chains of
        // reads.
        if (FUrzSettings.Busy)
            return;
        const bool autoRead = FUrzSettings.AutoRead;
        FUrzSettings.Clear();
        FUrzSettings.AutoRead = autoRead;
        FUrzSettings.Busy = true;
    }
    SendAsGroup(protocol::PodajPaczke_EEPROM_GetFreePagesCount(FAdres.load()), rgSettingsRead, 1);
}

// The step number is the group's Data and tells which answer has come: 1 the free page count, 2
// the header page, 3 the data pages. Each step either sends the next group or ends the read.
void TQVZentUrz::SettingsReadStep(int32_t step, const TGrupaPaczek& Grupa, bool ok)
{
    if (!ok) {
        EndSettingsRead(TUrzSettings_Status::ussError, {});
        return;
    }
    const uint8_t a = FAdres.load();
    auto sendPages = [&](uint8_t page, uint16_t size, int32_t nextStep) {
        protocol::TPaczkiList list;
        protocol::PodajPaczki_EEPROM_Get(list, a, page, size);
        const protocol::TPaczki packets = list.AsArray();
        WyslijGrupe(packets, nextStep, rgSettingsRead, -1, true);
    };
    const TPaczka& answer = Grupa.Paczki.front().PaczkaIn;
    switch (step) {
    case 1: {
        {
            std::lock_guard guard(FLock);
            // The first byte counts pages of 16 bytes: 64 gives 1024. An empty answer gives 0.
            FUrzSettings.FreeSizeBytes = static_cast<uint16_t>(answer.IleDanych > 0 ? answer.Dane[0] * kPageSize : 0);
        }
        sendPages(0, kPageSize, 2);
        break;
    }
    case 2: {
        if (answer.IleDanych < 3) {
            EndSettingsRead(TUrzSettings_Status::ussError, {});
            return;
        }
        TInfoPage header;
        header.MagicByte = answer.Dane[0];
        // Low byte first: 0x2C followed by 0x01 gives 300.
        header.DataSize = static_cast<uint16_t>(answer.Dane[1] | (answer.Dane[2] << 8));
        {
            std::lock_guard guard(FLock);
            FUrzSettings.InfoPage = header;
        }
        // The marker is tested first, since the size means nothing without it. A size of 4080 is
        // still read; 4081 ends with ussError.
        if (header.MagicByte != TInfoPage::kMagic)
            EndSettingsRead(TUrzSettings_Status::ussEmpty, {});
        else if (header.DataSize == 0)
            EndSettingsRead(TUrzSettings_Status::ussOK, {});
        else if (header.DataSize > kMaxSettingsBytes)
            EndSettingsRead(TUrzSettings_Status::ussError, {});
        else
            sendPages(1, header.DataSize, 3);
        break;
    }
    case 3: {
        uint16_t size;
        {
            std::lock_guard guard(FLock);
            size = FUrzSettings.InfoPage.DataSize;
        }
        // Cuts off what the answers hold beyond the size in the header; a shorter answer is passed
        // on as it is.
        EndSettingsRead(TUrzSettings_Status::ussOK, JoinedData(Grupa).left(size));
        break;
    }
    default:
        // An unknown step must end the read too, or Busy would stay set and block later reads.
        EndSettingsRead(TUrzSettings_Status::ussError, {});
        break;
    }
}

void TQVZentUrz::EndSettingsRead(TUrzSettings_Status status, const QByteArray& bytes)
{
    {
        std::lock_guard guard(FLock);
        FUrzSettings.Status = status;
        FUrzSettings.Busy = false;
        // Bytes are kept only with ussOK, so DataRAW is empty after an error or an empty area.
        FUrzSettings.DataRAW = status == TUrzSettings_Status::ussOK ? bytes : QByteArray();
    }
    threads::ForceMainThread([this, status] {
        NastawyOdczytane();
        if (OnUrzGetSettings)
            OnUrzGetSettings(this, status);
        // Comes last, so both settings handlers run before UrzPodlaczone. It applies after
        // ussError and ussEmpty as well. The test keeps a status set meanwhile, such as usBrak
        // after a loss, and leaves usOK alone when the read was started by hand.
        if (UrzSts() == TUrzSts::usReadSettings)
            UstawStatus(TUrzSts::usOK);
    });
}

} // namespace klv05::busmaster
