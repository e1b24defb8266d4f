#ifndef KLV05_BUSMASTER_QVADRISSERVER_H
#define KLV05_BUSMASTER_QVADRISSERVER_H

// TQVAdrISServer: the bus master between the device objects and the link. Clients register
// and hand it packets (TPaczkaDoWyslania); it keeps one queue for all of them, removes
// duplicate requests, lets urgent packets jump ahead, hands one packet at a time to the
// link, and delivers each result to the client that sent it, after the packet's delivery
// pause, in a thread of its own or on the main thread. It also keeps what it knows about
// every address (TStatusUrzadzenia), polls the addresses that device objects watch, reads
// their identity, clears their error and reset flags, reports status changes, and searches
// an address range for devices.
//
// Threads.
//   Wyslij, WyczyscKolejke, UsunPaczkiGrupy, PrzesunNaPoczJesliJestWKolejce, IleWKolejce,
//   JestWKolejce and every Sts_ reader: any thread. DodajKlienta and UsunKlienta: any
//   thread as well (they take a lock of their own).
//   The result of an exchange is processed in the thread the link reports it in (its
//   worker, a sender's thread, the main thread with the link's AdrEvSynch, or a short
//   reporting thread), or in a short thread of the master for a synthetic time-out.
//   Answer procedures: on the main thread when the packet's AdrEvSynch is set (the
//   default), otherwise in a delivery thread. Status events, status and notification
//   procedures and search events: on the main thread with EventSynchronize (default),
//   otherwise in a reporting thread. Main-thread calls go through threads::ForceMainThread.
//   Set the event handlers (OnAdrISSts..., OnSzuk...) from the main thread; they are read
//   under a lock when raised.
//
// Decisions that the design leaves to us:
//   - Results that the master did not ask for are never taken for its own. The master
//     hooks the link's OnAdrisEvent when a link is assigned and processes a result only
//     while an exchange it handed to that same link is in progress; anything else (a
//     result of firmware programming on the detached link, or of any other sender) is
//     dropped, and only nudges the queue on. SetAdrIS(nullptr) unhooks at once when no
//     exchange of the master is under way, otherwise right after that exchange's result
//     (which is processed normally). Until then the link is busy: a caller that takes the
//     link over waits for WaitForExchangeEnd() or for the link's MoznaWysylac().
//   - A client's bad result counts once towards IleMaxZlychOdp, like the master's own
//     queries: the limit means "this many bad results in a row", whoever sent them, and a
//     device that misses client packets is not lost twice as fast as a polled one.
//   - Pace of identity queries: after a successful own query the next missing identity
//     record is asked at once; after a failed one only when the address is still present
//     (a present device that missed one query), never for an absent one. A watched, absent
//     address is asked by the polling thread every CoIleGetID_Lost ms while the port is
//     connected, and not at all while it is closed, so nothing spins while the link
//     refuses packets. A device that answers a record's query without giving the record
//     ("unknown command" to the identity block or the program information, an error, an
//     answer that does not decode) is paced like an absent one: the polling thread asks
//     for that record again CoIleGetID_Lost ms later, not sooner. While the identity of a
//     present device is incomplete, those queries are its polls (no keep-alive besides).
//   - The polling thread sleeps until the next poll, flag clearing or identity query is
//     due, or until it is woken (an address watched, a record dropped, check-all, stop);
//     while the port is not connected it looks every 100 ms whether it came back. Passes
//     are at least 10 ms apart, so periods of 0 poll every 10 ms instead of spinning.
//   - Lifetimes: the master never calls a client, status or notification procedure after
//     it was removed. Procedures are looked up when the call is made (after the delivery
//     pause, on the thread that runs it), and UsunKlienta / Sts_UstawProcSts /
//     Sts_UstawProcNotify return only once calls into the removed procedure running on
//     other threads have ended. UsunKlienta also drops the client's queued packets
//     (blocked senders released with aePrzerwano) and the delivery of its exchange in
//     progress, so a later client that gets the same ID never receives them. The
//     destructor ends pausing deliveries without delivering, releases every blocked
//     sender, waits for the threads it started and unhooks the link. Waits on the main
//     thread keep serving the main-thread hand-over, so a delivery that is handing a call
//     over meanwhile cannot deadlock them. Never destroy the master, or remove a client,
//     from inside one of the master's own calls on a thread other than the main thread.
//   - The status table has a lock of its own; readers get copies (Sts_PodajStatusUrz
//     returns the record by value, and the two times the status window may reset have
//     setters of their own). The table and the rules that turn a result into status
//     changes are TStatusTable (status_table.h); the master carries out what it decides.
//   - The search skips the broadcast address 0xAA (nothing answers there, so no result
//     would move the search on) and the wildcard 0xAB (every device answers there and would
//     be found a second time); they are not reported as checked.
//   - When the link refuses a packet, its blocked sender is released with aePrzerwano at
//     once, and the exchange's later aePrzerwano report no longer writes through the
//     sender's pointers (the sender may be gone by then).

#include "link/adris_link.h"
#include "protocol/paczka.h"
#include "protocol/records.h"
#include "threads/QVEventList.h"
#include "threads/callback_slot.h"

#include <QFlags>
#include <QObject>
#include <QPointer>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace klv05::busmaster {

using protocol::TAdrISRec_AdrIS_MyData;
using protocol::TAdrISRec_APIInfo;
using protocol::TAdrISRec_DevInfo;
using protocol::TAdrISRec_Info;
using protocol::TAdrISRec_Info2;
using protocol::TAdrISRec_ProgInfo;
using protocol::TAdrISRec_UserData;
using protocol::TPaczka;
using klv05::link::TQVAdrIS;
using protocol::TQVAdrISEventSt;
using klv05::link::TQVAdrISNazwaUrz5;

class TQVAdrISServer;
class ShortThreads;
class TStatusTable;
struct StatusActions;
struct TQuery;

// Whether the master waits for the client's answer procedure before it goes on.
enum class TCzekajNaWykonanieOnAns : uint8_t {
    tcAuto = 0,     // as the master's CzekajNaWykonanieAns says
    tcCzekaj = 1,   // wait
    tcNieCzekaj = 2 // do not wait
};

// The event a blocked sender waits on (Block_Event). A mutex and a condition rather than an
// eventfd: the sender's answer and result are written before Set(), and the sender reads
// them once Wait() returned, which the lock orders; and the sender may destroy the event as
// soon as Wait() returned.
class BlockEvent
{
public:
    void Set();
    bool IsSet() const;
    // Without limit. On the main thread the application's event loop is served meanwhile,
    // so answers handed over to the main thread still run.
    void Wait() const;

private:
    mutable std::mutex FLock;
    mutable std::condition_variable FSet;
    bool FIsSet = false;
};

// One queued packet. A plain value; the queue keeps heap copies (the request alone is
// 64 KiB, see TPaczka). A default-constructed one is the cleared packet every sender starts
// from: DaneOut cleared, tags 0, CzasSleep -1, AdrEvSynch true, tcAuto, not loose, no
// priority, no name, no block fields.
struct TPaczkaDoWyslania
{
    TPaczka DaneOut;
    int32_t ID = 0;   // sending client, -1 for the master's own queries
    int32_t Data = 0; // caller's tag; for the master's own queries the query code
    int32_t Data2 = 0;
    int32_t CzasSleep = -1; // ms before delivery; negative: CzasPrzerwyPoOdczycie
    bool AdrEvSynch = true; // deliver on the main thread
    TCzekajNaWykonanieOnAns CzekajNaWykonanieOnAns = TCzekajNaWykonanieOnAns::tcAuto;
    int32_t Grupa_ID = 0; // packet group, 0 = single packet
    int32_t Grupa_PInd = 0;
    bool LuznaPaczka = false; // neither updates nor depends on the status table
    bool ToJestPriorytet = false;
    TQVAdrISNazwaUrz5 NazwaUrzDebug5;
    // A blocked sender: where it wants the answer and the result, and the event the master
    // signals once the exchange of this packet has ended (or the packet was dropped). Each
    // must stay valid until that event is signalled.
    TPaczka* Block_PDaneIn = nullptr;
    TQVAdrISEventSt* Block_PAdrISSts = nullptr;
    BlockEvent* Block_Event = nullptr;

    void Clear();
    // The same result as assignment, copying only the used bytes of DaneOut.
    void AssignUsed(const TPaczkaDoWyslania& src);
};

// Answer procedure of a client: (the master, the result, the answer, the packet sent).
using TOnAdrISSrvEvent = std::function<void(TQVAdrISServer* Sender, TQVAdrISEventSt AEvent,
                                            const TPaczka& ADaneIn, const TPaczkaDoWyslania& AData)>;

// A client slot; ID -1 marks a free one. Slots are reused, never removed. The procedure
// sits in a callback slot of its own, which a delivery keeps while it calls it and which
// UsunKlienta resets (threads::CallbackSlot: once reset, the procedure runs nowhere).
struct TKlient
{
    int32_t ID = -1;
    std::shared_ptr<threads::CallbackSlot<TOnAdrISSrvEvent>> OnAnswerProc;
    uint64_t Rejestracja = 0; // tells a slot's successive clients apart
};

// Device flags that the master can clear by itself.
enum TStatusUrzZnBit : uint8_t { znError = 1 << 0, znReset = 1 << 1 };
Q_DECLARE_FLAGS(TStatusUrzZnSet, TStatusUrzZnBit)

enum class TUrzNotifyType : uint8_t {
    ntUserDataChange = 0,
    ntDevInfoChange = 1,
    ntMyDataChange = 2,
    ntBtldrInfoChange = 3,
};

// Times in the status table are points on the monotonic clock; a default one means "never"
// (every period counted from it has passed). TimeToTDateTime gives the wall-clock
// date-time for showing.
using TTimePoint = std::chrono::steady_clock::time_point;
framework::TDateTime TimeToTDateTime(TTimePoint when);

// What the master knows about one address. The address's status and notification
// procedures are kept by the master beside the table (Sts_UstawProcSts, Sts_UstawProcNotify).
struct TStatusUrzadzenia
{
    uint8_t FIleZlychOdp = 255; // bad results in a row; 255 = unknown
    TTimePoint FCzasLastTrans{};     // last packet (not loose) handed to the link
    TTimePoint FCzasLastReset{};     // reset flag last seen becoming set
    TTimePoint FCzasLastError{};     // error flag last seen becoming set
    TTimePoint FCzasLastTryClrError{};
    int32_t FCzasOdPrevTrans = 0; // ms between the last two transmissions
    bool FPytajCzyJest = false;   // watched by the polling thread
    bool FPytajOProgID = false;   // identified by the program records
    QObject* FTransObject = nullptr; // the device object bound to the address
    bool stsError = true;
    bool stsReset = true;
    bool InfoOK = false;
    TAdrISRec_Info Info;
    bool Info2OK = false;
    TAdrISRec_Info2 Info2;
    bool ProgInfoOK = false;
    TAdrISRec_ProgInfo ProgInfo;
    bool DevInfoOK = false;
    TAdrISRec_DevInfo DevInfo;
    bool UserDataOK = false;
    TAdrISRec_UserData UserData;
    bool APIInfoOK = false;
    TAdrISRec_APIInfo APIInfo;
    bool MyDataOK = false;
    TAdrISRec_AdrIS_MyData MyData;
    bool BtldrInfoOK = false;
    TAdrISRec_ProgInfo BtldrInfo;

    bool IdentyfikacjaPelna() const;
};

// Device search.
struct TSzukUrzData
{
    bool Jest = false;
    TAdrISRec_Info Info;
};
using TSzukUrzList = std::array<TSzukUrzData, 256>;

// The search window. The master makes one through the window hooks' SearchWindow factory
// (busmaster/window_hooks.h; none installed: no window) and calls it on the main thread:
// DodajAdres after each checked address (Jest: a device answered there), then Odswiez, and
// Zamknij at the end.
// Zamknij may come from inside Szukanie_Przerwij, that is from the window's own "Przerwij"
// button, and the object is destroyed right after it: a window closes itself later
// (deleteLater), never inside the call.
class TSearchWindow
{
public:
    virtual ~TSearchWindow() = default;
    virtual void DodajAdres(uint8_t Adres, bool Jest) = 0;
    virtual void Odswiez() = 0;
    virtual void Zamknij() = 0;
};
using TSearchWindowFactory = std::function<std::unique_ptr<TSearchWindow>(
    TQVAdrISServer& Serwer, uint8_t MinAdres, uint8_t MaxAdres)>;
// The server information window: Pokaz true brings it up for this master, false closes it.
using TInfoWindowHook = std::function<void(TQVAdrISServer& Serwer, bool Pokaz)>;

class TQVAdrISServer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint16 CzasPrzerwyPoOdczycie READ CzasPrzerwyPoOdczycie WRITE SetCzasPrzerwyPoOdczycie)
    Q_PROPERTY(bool UsuwajPowtRozk READ UsuwajPowtRozk WRITE SetUsuwajPowtRozk)
    Q_PROPERTY(bool CzekajNaWykonanieAns READ CzekajNaWykonanieAns WRITE SetCzekajNaWykonanieAns)
    Q_PROPERTY(bool SortujKolejke READ SortujKolejke WRITE SetSortujKolejke)
    Q_PROPERTY(bool SortujKolejke_PriorytetyNajpierw READ SortujKolejke_PriorytetyNajpierw WRITE
                   SetSortujKolejke_PriorytetyNajpierw)
    Q_PROPERTY(bool TransTylkoZeZnanymiUrz READ TransTylkoZeZnanymiUrz WRITE SetTransTylkoZeZnanymiUrz)
    Q_PROPERTY(quint8 IleMaxZlychOdp READ IleMaxZlychOdp WRITE SetIleMaxZlychOdp)
    Q_PROPERTY(bool EventSynchronize READ EventSynchronize WRITE SetEventSynchronize)
    Q_PROPERTY(quint16 CoIleGetID_Lost READ CoIleGetID_Lost WRITE SetCoIleGetID_Lost)
    Q_PROPERTY(quint16 CoIleGetID_OK READ CoIleGetID_OK WRITE SetCoIleGetID_OK)
    Q_PROPERTY(quint16 CoIleClrError READ CoIleClrError WRITE SetCoIleClrError)
    Q_PROPERTY(bool Szukanie_PokazForme READ Szukanie_PokazForme WRITE SetSzukanie_PokazForme)

public:
    // The master's own set of status changes of one address (the device class has a
    // TUrzSts of its own).
    enum TUrzStsBit : uint8_t {
        spUrzStsError = 1 << 0,
        spUrzStsReset = 1 << 1,
        spUrzConn = 1 << 2,
        spUrzLost = 1 << 3,
    };
    Q_DECLARE_FLAGS(TUrzStsSet, TUrzStsBit)

    using TOnAdrISSts = std::function<void(TQVAdrISServer* Sender, uint8_t Adres)>;
    using TOnUrzSts = std::function<void(TQVAdrISServer* Sender, uint8_t AAdres, TUrzStsSet ASts)>;
    using TOnUrzNotify =
        std::function<void(TQVAdrISServer* Sender, uint8_t AAdres, TUrzNotifyType ANotifyType)>;
    using TNotifyEvent = std::function<void(TQVAdrISServer* Sender)>;
    using TOnSzukKoniec =
        std::function<void(TQVAdrISServer* Sender, const TSzukUrzList& AUrzList, bool APrzerwano)>;
    using TOnSzukAdresSpr = std::function<void(TQVAdrISServer* Sender, uint8_t AAdres, bool AJest,
                                               const TAdrISRec_Info& AInfo)>;

    // Query codes of the master's own packets (in their Data).
    enum QueryCode : int32_t {
        kzClrFlag = 0,
        kzGetInfo = 1,
        kzGetInfo2 = 2,
        kzKeepAlive = 3,
        kzSearch = 4,
        kzProgInfo = 5,
        kzUserData = 6,
        kzDevInfo = 7,
        kzAPIInfo = 8,
        kzMyData = 9,
        kzBtldrInfo = 10,
    };
    // The wildcard address (any device answers) is polled after 0..127.
    static constexpr uint8_t kWildcardAddress = protocol::kWildcardAddress;

    explicit TQVAdrISServer(QObject* AOwner = nullptr);
    // Closes the search window, ends for good (pausing deliveries dropped), stops the
    // polling thread, releases every blocked sender, waits for its threads, unhooks the link.
    ~TQVAdrISServer() override;

    // ---- Link ----
    TQVAdrIS* AdrIS() const;
    // Hooks the link's OnAdrisEvent. nullptr detaches: nothing more is sent and Wyslij
    // fails until a link is assigned again (see the header comment for the exchange that
    // may still be under way).
    void SetAdrIS(TQVAdrIS* link);
    // Waits up to ms (WaitForever: no limit) until no exchange of the master is in
    // progress; true when none is. On the main thread only with short time-outs.
    bool WaitForExchangeEnd(uint32_t ms);

    // ---- Clients ----
    // The new client's ID: the smallest integer >= 0 that no slot carries.
    int32_t DodajKlienta(TOnAdrISSrvEvent OnAnswerProc);
    void UsunKlienta(int32_t ID);

    // ---- Queue ----
    // Queues a copy; false without a link or for a duplicate (see the rules in the .cpp).
    bool Wyslij(const TPaczkaDoWyslania& FP, bool Priorytet, bool SprawdzajPowt);
    // Drops every queued packet, releasing blocked senders with aePrzerwano.
    void WyczyscKolejke();
    void UsunPaczkiGrupy(int32_t GrupaID);
    bool PrzesunNaPoczJesliJestWKolejce(uint8_t Adres);
    int32_t IleWKolejce() const;
    int32_t IleWKolejce(uint8_t Adres) const;
    // The addresses of the queued packets, in queue order (status window, tests).
    std::vector<uint8_t> QueueAddresses() const;
    bool JestWKolejce(int32_t ID, int32_t Data, uint8_t Adres) const;
    bool MoznaWysylac() const;
    bool Wstrzymanie() const { return FWstrzymanie.load(); }
    void WstrzymajWysylanie();
    void WznowWysylanie();
    // Permanent end: nothing is sent any more and pausing deliveries end undelivered.
    void UstawPermKoniec();
    bool PermKoniec() const { return FPermKoniec.load(); }

    // ---- Windows ----
    // The bus status window, through the window hooks' InfoWindow (busmaster/window_hooks.h);
    // nothing happens without one.
    void Info_Pokaz();
    void Info_Zamknij();

    // ---- Status table ----
    void Sts_ZerujStatusyUrz(bool ZOdpytywaniem);
    void Sts_ZerujStatusUrz(uint8_t Adres, bool ZOdpytywaniem);
    uint8_t Sts_PodajIleZlychOdp(uint8_t Adres) const;
    bool Sts_JestUrzadzenie(uint8_t Adres) const;
    bool Sts_UrzOK(uint8_t Adres) const;
    TStatusUrzadzenia Sts_PodajStatusUrz(uint8_t Adres) const;
    // The status window's "forget" of the last error / reset time.
    void Sts_ClearLastErrorTime(uint8_t Adres);
    void Sts_ClearLastResetTime(uint8_t Adres);
    TAdrISRec_Info Sts_PodajInfoUrz(uint8_t Adres, bool& OK) const;
    TAdrISRec_Info2 Sts_PodajInfo2Urz(uint8_t Adres, bool& OK) const;
    TAdrISRec_ProgInfo Sts_PodajProgInfo(uint8_t Adres, bool& OK) const;
    TAdrISRec_DevInfo Sts_PodajDevInfo(uint8_t Adres, bool& OK) const;
    TAdrISRec_UserData Sts_PodajUserData(uint8_t Adres, bool& OK) const;
    TAdrISRec_APIInfo Sts_PodajAPIInfo(uint8_t Adres, bool& OK) const;
    TAdrISRec_AdrIS_MyData Sts_PodajMyData(uint8_t Adres, bool& OK) const;
    TAdrISRec_ProgInfo Sts_PodajBtldrInfo(uint8_t Adres, bool& OK) const;
    // Drop the record so that the polling thread reads it again; a notification follows.
    void Sts_ZerujUserData(uint8_t Adres);
    void Sts_ZerujMyData(uint8_t Adres);
    // Watch the address (starts the polling thread) or stop watching it.
    void Sts_OdpytujUrz(uint8_t Adres, bool Odpytuj);
    void Sts_PytajOProgID(uint8_t Adres, bool PytajOProgID);
    // Compare-and-set of an address's procedure. A procedure is known by its owner (the
    // device object): the procedure becomes AProc (owned by Owner) only when the current
    // one's owner is OwnerOld (nullptr: no procedure). Attach with (this, proc, nullptr),
    // detach with (nullptr, {}, this); a detach returns once a call into the old procedure
    // on another thread has ended.
    void Sts_UstawProcSts(uint8_t Adres, const void* Owner, TOnUrzSts AProc, const void* OwnerOld);
    void Sts_UstawProcNotify(uint8_t Adres, const void* Owner, TOnUrzNotify AProc,
                             const void* OwnerOld);
    void Sts_UstawTransObj(uint8_t Adres, QObject* AObj);
    QObject* Sts_PodajTransObj(uint8_t Adres) const;
    // Every watched address is polled at once.
    void Sts_OdpytajTerazWszystkie();

    // ---- Search ----
    // Checks MinAdres..MaxAdres of the link one address at a time. Ignored while a search
    // runs or without a link. OnSzukStart runs in the caller's thread; the other search
    // events as the status events do. Without a window the search runs the same way.
    void Szukanie_Start();
    // Ends the search: at once when its query has not gone out (it is dropped), otherwise
    // with that query's result.
    void Szukanie_Przerwij();
    bool SearchRunning() const;

    // ---- Published properties ----
    uint16_t CzasPrzerwyPoOdczycie() const { return FCzasPrzerwyPoOdczycie.load(); }
    void SetCzasPrzerwyPoOdczycie(uint16_t v) { FCzasPrzerwyPoOdczycie = v; }
    bool UsuwajPowtRozk() const { return FUsuwajPowtRozk.load(); }
    void SetUsuwajPowtRozk(bool v) { FUsuwajPowtRozk = v; }
    bool CzekajNaWykonanieAns() const { return FCzekajNaWykonanieAns.load(); }
    void SetCzekajNaWykonanieAns(bool v) { FCzekajNaWykonanieAns = v; }
    bool SortujKolejke() const { return FSortujKolejke.load(); }
    void SetSortujKolejke(bool v) { FSortujKolejke = v; }
    bool SortujKolejke_PriorytetyNajpierw() const { return FSortujPriorytety.load(); }
    void SetSortujKolejke_PriorytetyNajpierw(bool v) { FSortujPriorytety = v; }
    bool TransTylkoZeZnanymiUrz() const { return FTransTylkoZeZnanymiUrz.load(); }
    void SetTransTylkoZeZnanymiUrz(bool v) { FTransTylkoZeZnanymiUrz = v; }
    uint8_t IleMaxZlychOdp() const { return FIleMaxZlychOdp.load(); }
    void SetIleMaxZlychOdp(uint8_t v) { FIleMaxZlychOdp = v; }
    bool EventSynchronize() const { return FEventSynchronize.load(); }
    void SetEventSynchronize(bool v) { FEventSynchronize = v; }
    TStatusUrzZnSet AutoKasowanieZn() const { return TStatusUrzZnSet(FAutoKasowanieZn.load()); }
    void SetAutoKasowanieZn(TStatusUrzZnSet v) { FAutoKasowanieZn = v.toInt(); }
    uint16_t CoIleGetID_Lost() const { return FCoIleGetID_Lost.load(); }
    void SetCoIleGetID_Lost(uint16_t v);
    uint16_t CoIleGetID_OK() const { return FCoIleGetID_OK.load(); }
    void SetCoIleGetID_OK(uint16_t v);
    uint16_t CoIleClrError() const { return FCoIleClrError.load(); }
    void SetCoIleClrError(uint16_t v);
    bool Szukanie_PokazForme() const { return FSzukanie_PokazForme.load(); }
    void SetSzukanie_PokazForme(bool v) { FSzukanie_PokazForme = v; }

    // ---- Events (set from the main thread) ----
    void SetOnAdrISStsError(TOnAdrISSts e);
    void SetOnAdrISStsReset(TOnAdrISSts e);
    void SetOnAdrISStsUrzConn(TOnAdrISSts e);
    void SetOnAdrISStsUrzLost(TOnAdrISSts e);
    void SetOnAdrISStsGetInfo(TOnAdrISSts e);
    void SetOnAdrISStsGetInfo2(TOnAdrISSts e);
    void SetOnSzukStart(TNotifyEvent e);
    void SetOnSzukKoniec(TOnSzukKoniec e);
    void SetOnSzukAdresSpr(TOnSzukAdresSpr e);

    // ---- For tests and the benchmark ----
    // The round-robin choice over the current queue (moves the round-robin address on).
    int32_t WybierzNastepna();
    uint8_t SortujKolejke_NextAdr() const;
    void SetSortujKolejke_NextAdr(uint8_t v);

private:
    struct HookGate;
    struct Events;
    // A queued packet with the registration of the client that sent it, so that its answer
    // never reaches a later client that was given the same ID.
    struct Wpis : TPaczkaDoWyslania
    {
        uint64_t Rejestracja = 0;
    };
    class PollingThread;
    enum class Zrodlo : uint8_t { None, Link, Fake };

    // Wyslij without handing anything to the link (the caller calls NadajNastepna).
    bool Zakolejkuj(const TPaczkaDoWyslania& FP, bool Priorytet, bool SprawdzajPowt);
    // Result of the link for the master's exchange, or a foreign one (dropped).
    void ResultFromLink(TQVAdrIS* link, TQVAdrISEventSt Event, const TPaczka& DaneIn);
    void ObslugaOdpowiedzi(TQVAdrISEventSt Event, const TPaczka& DaneIn);
    void NadajNastepna();
    int32_t PickNextLocked();
    // Releases a blocked sender with aePrzerwano (result first, then the event).
    static void ZwolnijBlok(const TPaczkaDoWyslania& p);
    // Unhooks the link when it is still hooked to this master and no exchange is in
    // progress on it. Caller holds FLock.
    void UnhookLocked();
    void Dostarcz(const std::shared_ptr<const Wpis>& P, const std::shared_ptr<const TPaczka>& answer,
                  TQVAdrISEventSt Event);
    void WywolajKlienta(TQVAdrISEventSt Event, const TPaczka& answer, const Wpis& P);
    uint64_t RejestracjaKlienta(int32_t ID) const;
    // Runs call on the main thread with EventSynchronize, else here.
    void Raport(const std::function<void()>& call);
    // Starts a short thread unless the master is ending.
    void StartShort(std::function<void()> task);

    // Status (server_status.cpp; the table's rules are TStatusTable's, status_table.cpp).
    // The table's processing of one result, with the master's settings and the time now.
    void ProcessResult(const TPaczkaDoWyslania& P, TQVAdrISEventSt Event, const TPaczka& DaneIn,
                        StatusActions& actions);
    // The next missing identity record of A, queued (code), or none.
    // Not before the time an answer without the record put off the next query of it;
    // `odlozone` gets that time when it is still to come.
    void ZapytajONastepne(uint8_t A, TTimePoint* odlozone = nullptr);
    bool WyslijZapytanie(const TPaczka& request, int32_t code);
    // Builds the query's request for A on the heap and queues it.
    bool WyslijZapytanie(uint8_t A, const TQuery& z);
    void CarryOut(StatusActions& actions, uint8_t A);
    void ReportEvent(TOnAdrISSts TQVAdrISServer::Events::*which, uint8_t A);
    void ReportNotify(uint8_t A, TUrzNotifyType t);
    void ReportStatus(uint8_t A, TUrzStsSet set);
    struct AddressProcs;
    template <class Proc, class... Args>
    void CallAddressProc(uint8_t A, threads::CallbackSlot<Proc> AddressProcs::*proc, Args... args);
    void PolePrzepytania(std::chrono::steady_clock::time_point now, bool checkAll,
                         std::chrono::steady_clock::time_point& next);
    bool PortConnected() const;
    void WakePolling();
    void StopPolling();

    // Search (server_search.cpp).
    void SearchStep(int32_t number, TQVAdrISEventSt Event, const TPaczka& DaneIn);
    // Queues the query of the first searched address from `od` on; false when none is
    // left or it cannot be queued. Caller holds FSearchLock.
    bool QueueSearchQueryLocked(int od);
    // Whether the search's query is in exchange; a queued one is dropped. Caller holds
    // FSearchLock.
    bool SearchQueryInExchange();
    void CloseSearchWindow();
    void EndSearch(bool aborted);

    // Lock order. A thread that holds one of these locks takes only locks further down this
    // list, never one above it:
    //   FSearchLock           the search state
    //   FLock               the queue, the exchange in progress and the link
    //   FKlienciLock        the clients (Zakolejkuj looks the sender's registration up)
    //   the status table's  (TStatusTable; NadajNastepna notes the transmission)
    // FProcLock, FPollingLock, FEvents->lock and FHak's slot are taken with none of the above
    // held and take no other lock (FProcLock takes the address procedures' callback slots,
    // whose locks are held only inside a slot's own operation). Under FSearchLock and FLock the master also calls into the
    // link (its address range, Nadaj, which does not wait for the exchange, and the hook),
    // sets blocked senders' events and starts short threads; the link reports results with
    // no lock of its own held, and the master takes FLock there. Nothing else is called out
    // (procedures, events, the main thread) while a lock of this list is held, and a wait
    // under one releases it (WaitServing).

    // Link and exchange. FLock guards the queue, the exchange in progress and the link.
    mutable std::mutex FLock;
    std::condition_variable FExchangeEnd; // FCzekamNaOdp went false
    TQVAdrIS* FAdrIS = nullptr;
    std::vector<TQVAdrIS*> FHakLinki; // links whose OnAdrisEvent we hooked
    std::shared_ptr<HookGate> FHak;
    std::vector<std::unique_ptr<Wpis>> FPaczki;
    std::unique_ptr<Wpis> FPaczkaBiez;
    Zrodlo FZrodlo = Zrodlo::None;
    TQVAdrIS* FLinkWymiany = nullptr;
    bool FCzekamNaOdp = false;
    uint8_t FSortujKolejke_NextAdr = 0;
    std::atomic<bool> FWstrzymanie{false};
    std::atomic<bool> FPermKoniec{false};
    threads::ManualResetEvent FPermKoniecEv;

    // Clients.
    mutable std::mutex FKlienciLock;
    std::vector<TKlient> FKlienci;
    uint64_t FNastRejestracja = 0;

    // Status table (with its own lock) and the address procedures.
    std::unique_ptr<TStatusTable> FTabela;
    // The owners under FProcLock; each procedure in a callback slot, swapped under FProcLock
    // so that owner and procedure change together, and waited for once it is released.
    struct AddressProcs
    {
        const void* stsOwner = nullptr;
        threads::CallbackSlot<TOnUrzSts> sts;
        const void* notifyOwner = nullptr;
        threads::CallbackSlot<TOnUrzNotify> notify;
    };
    mutable std::mutex FProcLock;
    std::array<AddressProcs, 256> FProc;

    // Search state, under FSearchLock.
    mutable std::mutex FSearchLock;
    bool FSzukam = false;
    int32_t FSearchAddr = -1;
    uint8_t FSearchMax = 0;
    bool FSearchInterrupt = false;
    // The query of FSearchAddr is out (queued or in exchange) and its result is awaited; its
    // Data2 carries FSearchNumber, so a result of an earlier one is never taken for it.
    bool FSearchWaiting = false;
    int32_t FSearchNumber = 0;
    bool FSearchEnding = false; // EndSearch under way (called once per search)
    TSzukUrzList FSearchList{};
    std::unique_ptr<TSearchWindow> FSearchWindow; // main thread only

    std::unique_ptr<Events> FEvents;
    std::mutex FPollingLock; // starting and stopping the polling thread
    std::unique_ptr<PollingThread> FPolling;
    // When the polling thread last queued a poll for each address (its own).
    std::array<TTimePoint, 256> FPollQueriedAt{};
    std::unique_ptr<ShortThreads> FShort;

    std::atomic<uint16_t> FCzasPrzerwyPoOdczycie{100};
    std::atomic<bool> FUsuwajPowtRozk{true};
    std::atomic<bool> FCzekajNaWykonanieAns{false};
    std::atomic<bool> FSortujKolejke{false};
    std::atomic<bool> FSortujPriorytety{true};
    std::atomic<bool> FTransTylkoZeZnanymiUrz{true};
    std::atomic<uint8_t> FIleMaxZlychOdp{5};
    std::atomic<bool> FEventSynchronize{true};
    std::atomic<int> FAutoKasowanieZn{znError | znReset};
    std::atomic<uint16_t> FCoIleGetID_Lost{2000};
    std::atomic<uint16_t> FCoIleGetID_OK{1000};
    std::atomic<uint16_t> FCoIleClrError{5000};
    std::atomic<bool> FSzukanie_PokazForme{true};
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TStatusUrzZnSet)
Q_DECLARE_OPERATORS_FOR_FLAGS(TQVAdrISServer::TUrzStsSet)

} // namespace klv05::busmaster

#endif
