#ifndef KLV05_LINK_ADRIS_LINK_H
#define KLV05_LINK_ADRIS_LINK_H

// TQVAdrIS: the AdrIS link over one serial port. Exactly one exchange runs at a time: it
// encodes the request, purges the port, writes the frame, discards the echo, waits for the
// answer, retransmits on a timeout, checksum or address error, and reports the classified
// result. The link's worker thread runs every exchange sent without waiting; a waiting send
// on an idle link runs in the sending thread itself (sparing two thread hand-overs, which
// cost more than the exchange on a fast line), otherwise it too goes to the worker.
//
// Threads.
//   Send entries (Nadaj, NadajPaczke), control and settings: any caller thread. There is no
//   lock around sending: callers that may send concurrently serialise themselves (the bus
//   master does so under its own lock) and check CzekamNaOdpowiedz first.
//   OnAdrisEvent: the main thread when AdrEvSynch (the exchanging thread waits for it),
//   otherwise the thread that ran the exchange (the worker or the waiting sender); for a
//   refused packet a short-lived reporting thread (or the main thread).
//   The monitor and statistics hooks: always the main thread, and the exchanging thread waits.
// Blocking. NadajPaczke with waiting blocks until the exchange is delivered. Delivery needs
// the main thread whenever AdrEvSynch is on or a monitor or statistics hook is attached;
// a waiting send from the main thread then works only while the worker is idle (it runs
// inline), and deadlocks when the worker is still delivering an earlier exchange: send
// with waiting from another thread than the main thread. Never send with waiting from
// OnAdrisEvent or a window hook (sending without waiting there is fine).

#include "protocol/paczka.h"
#include "threads/callback_slot.h"

#include <QFlags>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace klv05::serial {
class TComPort;
}

namespace klv05::link {

// The frames and results the link carries are the protocol layer's.
using protocol::TPaczka;
using protocol::TQVAdrISAdresRcv;
using protocol::TQVAdrISEventSt;
using protocol::kEventStCount;
Q_NAMESPACE

// Settings that the link settings dialog lets the user change (and that the settings text
// shows). Only used as a set, so each value is its bit.
enum TAvailableLinkOption {
    odAdres = 1 << 0,
    odTimeOut = 1 << 1,
    odRetransmisja = 1 << 2,
    odPrzerwa = 1 << 3,
    odPrzerwaPoPBajcie = 1 << 4,
    odUsunEcho = 1 << 5,
};
Q_DECLARE_FLAGS(TDostepneOpcje, TAvailableLinkOption)
Q_FLAG_NS(TDostepneOpcje)

// The device name shown by the protocol monitor: at most 5 characters.
using TQVAdrISNazwaUrz5 = QString;

// Finished exchanges counted by result, indexed by TQVAdrISEventSt.
using TQVAdrISRxStat = std::array<uint32_t, kEventStCount>;

// What the protocol monitor is told about each transmission and each finished exchange.
// Kierunek 1: first transmission of a request, 2: a retransmission (Paczka = the request,
// Status aeAnswer, no buffer); 0: end of the exchange (Paczka = the answer, Status = the
// result, Buf/BufCount = the raw bytes of the last transmission's answer, 0 for a
// broadcast). Valid only during the call.
// The worker stamps each record where it happened, before it waits for the main thread:
// TimeUs, microseconds since the epoch (UTC; 0: not stamped, the receiver takes its own
// time), and Adres, the address the exchange went to (also for an end that carries no
// answer: a timeout, a broadcast, an interruption).
struct TAdrISDebugRec
{
    uint8_t Kierunek = 0;
    const TPaczka* Paczka = nullptr;
    TQVAdrISEventSt Status = TQVAdrISEventSt::aeAnswer;
    TQVAdrISNazwaUrz5 NazwaUrz;
    const uint8_t* Buf = nullptr;
    int32_t BufCount = 0;
    int64_t TimeUs = 0;
    uint8_t Adres = 0;
};

// Now as TAdrISDebugRec::TimeUs counts it.
int64_t DebugTimeUs();

class TQVAdrIS;
class TQVAdrISThread;

// Result of every exchange. Sender is the link (handlers in this system do not use it).
using TOnAdrisEvent =
    std::function<void(QObject* Sender, TQVAdrISEventSt Event, const TPaczka& DaneIn)>;
// The monitor window's notification (called in the main thread, the worker waits).
using TAdrISDebugHook = std::function<void(const TAdrISDebugRec& Rec)>;
// The statistics window's refresh (main thread); it reads the counters itself.
using TAdrISDiagHook = std::function<void()>;

class TQVAdrIS : public QObject
{
    Q_OBJECT
    Q_PROPERTY(klv05::link::TDostepneOpcje DostepneOpcje READ DostepneOpcje WRITE SetDostepneOpcje)
    Q_PROPERTY(klv05::link::TDostepneOpcje WidoczneOpcje READ WidoczneOpcje WRITE SetWidoczneOpcje)
    Q_PROPERTY(QString FormDebugData READ FormDebugData WRITE SetFormDebugData)
    Q_PROPERTY(QString FormDiagData READ FormDiagData WRITE SetFormDiagData)
    Q_PROPERTY(QString FormKonfData READ FormKonfData WRITE SetFormKonfData)
    Q_PROPERTY(quint8 MinAdres READ MinAdres WRITE SetMinAdres)
    Q_PROPERTY(quint8 MaxAdres READ MaxAdres WRITE SetMaxAdres)
    Q_PROPERTY(quint16 TimeOut READ TimeOut WRITE SetTimeOut)
    Q_PROPERTY(quint16 Retrans READ Retrans WRITE SetRetrans)
    Q_PROPERTY(quint16 Przerwa READ Przerwa WRITE SetPrzerwa)
    Q_PROPERTY(quint16 PrzerwaPoPBajcie READ PrzerwaPoPBajcie WRITE SetPrzerwaPoPBajcie)
    Q_PROPERTY(quint8 Adres READ Adres WRITE SetAdres)
    Q_PROPERTY(bool AdrEvSynch READ AdrEvSynch WRITE SetAdrEvSynch)
    Q_PROPERTY(bool SerwisDziala READ SerwisDziala WRITE SetSerwisDziala)
    Q_PROPERTY(bool PokazujAdresHex READ PokazujAdresHex WRITE SetPokazujAdresHex)
    Q_PROPERTY(bool AutoObliczajCRC READ AutoObliczajCRC WRITE SetAutoObliczajCRC)
    Q_PROPERTY(bool OdbierajPaczki2b READ OdbierajPaczki2b WRITE SetOdbierajPaczki2b)
    Q_PROPERTY(bool DlugiTimeOutDla2b READ DlugiTimeOutDla2b WRITE SetDlugiTimeOutDla2b)
    Q_PROPERTY(bool BajtyTx_Negacja READ BajtyTx_Negacja WRITE SetBajtyTx_Negacja)
    Q_PROPERTY(bool BajtyRx_Negacja READ BajtyRx_Negacja WRITE SetBajtyRx_Negacja)
    Q_PROPERTY(bool Echo_Odrzuc READ Echo_Odrzuc WRITE SetEcho_Odrzuc)
    Q_PROPERTY(quint16 Echo_Timeout READ Echo_Timeout WRITE SetEcho_Timeout)
    Q_PROPERTY(qint32 Wersja READ Wersja)

public:
    static constexpr int32_t kVersion = 41;
    static constexpr TDostepneOpcje::Int kDefaultOptions =
        odTimeOut | odRetransmisja | odPrzerwa | odPrzerwaPoPBajcie | odUsunEcho;

    explicit TQVAdrIS(QObject* AOwner = nullptr);
    // Detaches the windows, stops everything, stops and joins the worker.
    ~TQVAdrIS() override;

    // ---- Sending ----
    // The main entry. pSts gets aePrzerwano at once and the result when waiting; pDaneIn
    // the answer when waiting. True when the packet went to the worker. A refused packet
    // without waiting is reported shortly after through OnAdrisEvent with aePrzerwano.
    bool NadajPaczke(const TPaczka& Paczka, bool CzekajNaAns, TPaczka* pDaneIn,
                     TQVAdrISEventSt* pSts, const TQVAdrISNazwaUrz5& NazwaUrzDebug5);
    // Waits for the exchange; aePrzerwano when the packet was refused.
    TQVAdrISEventSt NadajPaczke(const TPaczka& Paczka, TPaczka& DaneIn);
    // Without waiting: the bus master's entry.
    bool Nadaj(const TPaczka& Paczka, const TQVAdrISNazwaUrz5& NazwaUrzDebug5);
    // Sends DaneOut without waiting.
    bool Nadaj();

    // ---- Control ----
    bool MoznaWysylac();
    void ZakonczWszystko();
    void WyczyscZnacznikKonca();
    bool StopMarker() const { return FStopMarker.load(); }
    void AssignTo(TQVAdrIS& Dest) const;
    // "Adres/TimeOut/Retrans/Przerwa/PrzerwaPoPBajcie/e0" (or "e=<Echo_Timeout>" with the
    // echo left on the line); with UkryjNiedostepneOpcje only the parts in DostepneOpcje.
    static QString FormatujUstawieniaAdrISa(const TQVAdrIS& QVAdrIS, bool UkryjNiedostepneOpcje);

    // ---- Windows ----
    // Opened through the window layer's hooks (link/window_hooks.h); without a hook
    // Konfiguruj returns false and the others do nothing. Main thread.
    bool Konfiguruj();
    void Diag_Pokaz();
    void Debug_Pokaz();
    // An open monitor or statistics window binds itself here; an attach (and Zamknij)
    // returns once the hook it replaced is no longer running.
    void Debug_Attach(TAdrISDebugHook hook);
    void Debug_Zamknij();
    bool Debug_JestOkno() const;
    void Diag_Attach(TAdrISDiagHook hook);
    void Diag_Zamknij();
    bool Diag_JestOkno() const;
    // Zeroes IleTx, IleTxTr and the eight IleRx counters and refreshes the window.
    void Diag_Reset();
    // The worker's raw receive buffer and its count (of the last transmission); nothing
    // and 0 without a worker. Meaningful between exchanges.
    void Debug_PodajRxBuf(const uint8_t*& ABuf, int32_t& ABufCount) const;

    // ---- State ----
    bool CzekamNaOdpowiedz() const { return FCzekam.load(); }
    uint32_t IleTx() const { return FIleTx.load(std::memory_order_relaxed); }
    uint32_t IleTxTr() const { return FIleTxTr.load(std::memory_order_relaxed); }
    TQVAdrISRxStat IleRx() const;
    // What the line did wrong since the link was made, counted per transmission and never
    // zeroed (Diag_Reset leaves it): whoever has the link to itself for a while (the
    // programmer) takes the difference over that while.
    struct LineTroubles
    {
        uint32_t timedOut = 0;  // transmissions whose answer did not come in time
        uint32_t damaged = 0;   // answers with a wrong checksum or address
        uint32_t lateBytes = 0; // bytes of late answers dropped before a request
        uint32_t Frames() const { return timedOut + damaged; }
    };
    LineTroubles Troubles() const;
    // The last packet passed to a send entry.
    TPaczka DaneOut() const;
    void SetDaneOut(const TPaczka& p);

    // ---- Port ----
    serial::TComPort* Port() const { return FPort; }
    // Stops and joins the old worker; starts a new one for a non-empty port.
    void SetPort(serial::TComPort* port);

    // ---- Published properties ----
    TDostepneOpcje DostepneOpcje() const { return FDostepneOpcje; }
    void SetDostepneOpcje(TDostepneOpcje v) { FDostepneOpcje = v; }
    TDostepneOpcje WidoczneOpcje() const { return FWidoczneOpcje; }
    void SetWidoczneOpcje(TDostepneOpcje v) { FWidoczneOpcje = v; }
    QString FormDebugData() const { return FFormDebugData; }
    void SetFormDebugData(const QString& v) { FFormDebugData = v; }
    QString FormDiagData() const { return FFormDiagData; }
    void SetFormDiagData(const QString& v) { FFormDiagData = v; }
    QString FormKonfData() const { return FFormKonfData; }
    void SetFormKonfData(const QString& v) { FFormKonfData = v; }
    uint8_t MinAdres() const { return FMinAdres; }
    // Raises MaxAdres to the new MinAdres when it would be lower.
    void SetMinAdres(uint8_t v);
    uint8_t MaxAdres() const { return FMaxAdres; }
    // Never below MinAdres.
    void SetMaxAdres(uint8_t v);
    uint16_t TimeOut() const { return FTimeOut.load(); }
    // 0 stores 100.
    void SetTimeOut(uint16_t v) { FTimeOut = v == 0 ? 100 : v; }
    uint16_t Retrans() const { return FRetrans.load(); }
    void SetRetrans(uint16_t v) { FRetrans = v; }
    uint16_t Przerwa() const { return FPrzerwa.load(); }
    void SetPrzerwa(uint16_t v) { FPrzerwa = v; }
    uint16_t PrzerwaPoPBajcie() const { return FPrzerwaPoPBajcie.load(); }
    void SetPrzerwaPoPBajcie(uint16_t v) { FPrzerwaPoPBajcie = v; }
    uint8_t Adres() const { return FAdres; }
    void SetAdres(uint8_t v) { FAdres = v; }
    bool AdrEvSynch() const { return FAdrEvSynch.load(); }
    void SetAdrEvSynch(bool v) { FAdrEvSynch = v; }
    TQVAdrISAdresRcv AdresRcvTyp() const { return FAdresRcvTyp.load(); }
    void SetAdresRcvTyp(TQVAdrISAdresRcv v) { FAdresRcvTyp = v; }
    bool SerwisDziala() const { return FSerwisDziala; }
    void SetSerwisDziala(bool v) { FSerwisDziala = v; }
    bool PokazujAdresHex() const { return FPokazujAdresHex; }
    void SetPokazujAdresHex(bool v) { FPokazujAdresHex = v; }
    bool AutoObliczajCRC() const { return FAutoObliczajCRC.load(); }
    void SetAutoObliczajCRC(bool v) { FAutoObliczajCRC = v; }
    bool OdbierajPaczki2b() const { return FOdbierajPaczki2b.load(); }
    void SetOdbierajPaczki2b(bool v) { FOdbierajPaczki2b = v; }
    bool DlugiTimeOutDla2b() const { return FDlugiTimeOutDla2b.load(); }
    void SetDlugiTimeOutDla2b(bool v) { FDlugiTimeOutDla2b = v; }
    bool BajtyTx_Negacja() const { return FBajtyTx_Negacja.load(); }
    void SetBajtyTx_Negacja(bool v) { FBajtyTx_Negacja = v; }
    bool BajtyRx_Negacja() const { return FBajtyRx_Negacja.load(); }
    void SetBajtyRx_Negacja(bool v) { FBajtyRx_Negacja = v; }
    bool Echo_Odrzuc() const { return FEcho_Odrzuc.load(); }
    void SetEcho_Odrzuc(bool v) { FEcho_Odrzuc = v; }
    uint16_t Echo_Timeout() const { return FEcho_Timeout.load(); }
    void SetEcho_Timeout(uint16_t v) { FEcho_Timeout = v; }
    int32_t Wersja() const { return kVersion; }

    TOnAdrisEvent OnAdrisEvent() const;
    void SetOnAdrisEvent(TOnAdrisEvent handler);

private:
    friend class TQVAdrISThread;

    // Reports a refused packet (cleared data, tags kept) with aePrzerwano.
    void ReportRefused(const TPaczka& Paczka);
    void StopWorker();
    // Calls into the windows (main thread, waiting for it).
    void NotifyDebug(const TAdrISDebugRec& rec);
    void NotifyDiag();
    void CountResult(TQVAdrISEventSt ev);
    void CountTransmission() { FIleTxTr.fetch_add(1, std::memory_order_relaxed); }
    void CountTrouble(TQVAdrISEventSt ev);
    void CountLateBytes(uint32_t n) { FLateBytes.fetch_add(n, std::memory_order_relaxed); }
    void DeliverEvent(QObject* sender, TQVAdrISEventSt ev, const TPaczka& answer);

    serial::TComPort* FPort = nullptr;
    std::unique_ptr<TQVAdrISThread> FWorker;

    TDostepneOpcje FDostepneOpcje{kDefaultOptions};
    TDostepneOpcje FWidoczneOpcje{kDefaultOptions};
    QString FFormDebugData, FFormDiagData, FFormKonfData;
    uint8_t FMinAdres = 0;
    uint8_t FMaxAdres = 127;
    uint8_t FAdres = 0;
    bool FSerwisDziala = true;
    bool FPokazujAdresHex = true;
    // Read by the worker at each transmission, written by callers between exchanges.
    std::atomic<uint16_t> FTimeOut{100};
    std::atomic<uint16_t> FRetrans{5};
    std::atomic<uint16_t> FPrzerwa{0};
    std::atomic<uint16_t> FPrzerwaPoPBajcie{0};
    std::atomic<bool> FAdrEvSynch{true};
    std::atomic<TQVAdrISAdresRcv> FAdresRcvTyp{TQVAdrISAdresRcv::arUstNajstarszyBit};
    std::atomic<bool> FAutoObliczajCRC{true};
    std::atomic<bool> FOdbierajPaczki2b{true};
    std::atomic<bool> FDlugiTimeOutDla2b{true};
    std::atomic<bool> FBajtyTx_Negacja{false};
    std::atomic<bool> FBajtyRx_Negacja{false};
    std::atomic<bool> FEcho_Odrzuc{false};
    std::atomic<uint16_t> FEcho_Timeout{100};

    std::atomic<bool> FCzekam{false};
    std::atomic<bool> FStopMarker{false};
    std::atomic<uint32_t> FIleTx{0};
    std::atomic<uint32_t> FIleTxTr{0};
    std::array<std::atomic<uint32_t>, kEventStCount> FIleRx{};
    std::atomic<uint32_t> FTimedOut{0};
    std::atomic<uint32_t> FDamaged{0};
    std::atomic<uint32_t> FLateBytes{0};

    mutable std::mutex FOutDataLock;
    std::unique_ptr<TPaczka> FDaneOut;

    mutable std::mutex FHooksLock;
    TOnAdrisEvent FOnAdrisEvent;
    // The window hooks: once Debug_Attach / Diag_Attach returned, the hook they replaced is
    // no longer running (its window may go).
    threads::CallbackSlot<TAdrISDebugHook> FDebugHook;
    threads::CallbackSlot<TAdrISDiagHook> FDiagHook;

    // Reports of refused packets still running; joined before the link goes away.
    struct RefusalReports;
    std::unique_ptr<RefusalReports> FRefusals;
};

} // namespace klv05::link

#endif
