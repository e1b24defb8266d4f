#ifndef KLV05_SERIAL_COMMS_H
#define KLV05_SERIAL_COMMS_H

// TComPort: the serial port component. One component serves a tty device (COM ports, via
// the port map), an FTDI converter through the D2XX library (USB, by serial number) and the
// null port, chosen by the descriptor PortData.
//
// Threads. Opening, closing and settings belong to the main thread (or to the one thread
// that owns the port at the time, such as firmware programming); the link worker uses
// Write, Read, InQue, OutQue and the purges while the port is open. Each open port runs an
// event thread; a lost port or a failed open starts the reopening thread (AutoReconnect).
// Where each event runs:
//   OnRxChar, OnCTSChange, OnDSRChange  the event thread; the main thread when esOnData is
//                                       in EventSynchronize
//   OnOpen    the thread calling Open; after automatic reopening the reopening thread;
//             the main thread whenever esOnPortOpen is in EventSynchronize
//   OnClose   the thread calling Close; after port loss the event thread, after a failed
//             COM read or write the thread that read or wrote; the main thread whenever
//             esOnPortClose is in EventSynchronize
//   ComPortError  the thread where the error happened
// Calls into the main thread wait for it and need the main thread's event loop running. A
// wait on one of the port's own threads is withdrawn when the port closes or is destroyed
// first; a caller's thread (a link worker whose write failed) simply waits. Setting an
// event handler waits until calls of the previous one in other threads have returned
// (threads::CallbackSlot; on the main thread hand-overs are served meanwhile); a handler
// may set its own event again. A handler may open or close the port, but must not destroy
// it.
//
// For the link's waits on a tty, PollHandle() is the port's fd; converters announce
// received bytes through OnRxChar only.

#include "serial/port_types.h"
#include "threads/callback_slot.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

namespace klv05::serial {

class PortBackend;
class PortThread;
class PortWatcher;
struct ModemLines;
struct PortProblem;
struct PortSettings;

// A conversion error (wrong kind of object given to an assignment).
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TComPort : public QObject
{
    Q_OBJECT
    Q_PROPERTY(klv05::serial::TDostepneOpcje WidoczneOpcje READ WidoczneOpcje WRITE SetWidoczneOpcje)
    Q_PROPERTY(klv05::serial::TDostepneOpcje DostepneOpcje READ DostepneOpcje WRITE SetDostepneOpcje)
    Q_PROPERTY(klv05::serial::dost_typy::Set DostTypyPortu READ DostTypyPortu WRITE SetDostTypyPortu)
    Q_PROPERTY(qint32 PolozenieKonf232X READ PolozenieKonf232X WRITE SetPolozenieKonf232X)
    Q_PROPERTY(qint32 PolozenieKonf232Y READ PolozenieKonf232Y WRITE SetPolozenieKonf232Y)
    Q_PROPERTY(quint32 BaudRate READ BaudRate WRITE SetBaudRate)
    Q_PROPERTY(QString PortData READ PortData WRITE SetPortData)
    Q_PROPERTY(klv05::serial::TParity Parity READ Parity WRITE SetParity)
    Q_PROPERTY(klv05::serial::TStopBits StopBits READ StopBits WRITE SetStopBits)
    Q_PROPERTY(klv05::serial::TFlowControl FlowControl READ FlowControl WRITE SetFlowControl)
    Q_PROPERTY(quint8 DataBits READ DataBits WRITE SetDataBits)
    Q_PROPERTY(bool EnableDTR READ EnableDTR WRITE SetEnableDTR)
    Q_PROPERTY(bool ErrMessageOn READ ErrMessageOn WRITE SetErrMessageOn)
    Q_PROPERTY(bool SerwisDziala READ SerwisDziala WRITE SetSerwisDziala)
    Q_PROPERTY(qint32 WriteBufSize READ WriteBufSize WRITE SetWriteBufSize)
    Q_PROPERTY(qint32 ReadBufSize READ ReadBufSize WRITE SetReadBufSize)
    Q_PROPERTY(bool AutoReconnect READ AutoReconnect WRITE SetAutoReconnect)
    Q_PROPERTY(qint32 AutoReconnectInt READ AutoReconnectInt WRITE SetAutoReconnectInt)
    Q_PROPERTY(bool AutoRecEventOn READ AutoRecEventOn WRITE SetAutoRecEventOn)
    Q_PROPERTY(bool PokazNazwyComReg READ PokazNazwyComReg WRITE SetPokazNazwyComReg)
    Q_PROPERTY(bool ResetujFTDI READ ResetujFTDI WRITE SetResetujFTDI)
    Q_PROPERTY(QString UserBaudRates READ UserBaudRates WRITE SetUserBaudRates)
    Q_PROPERTY(bool ShowStdBaudRate READ ShowStdBaudRate WRITE SetShowStdBaudRate)
    Q_PROPERTY(bool ShowUserBaudRate READ ShowUserBaudRate WRITE SetShowUserBaudRate)
    Q_PROPERTY(bool UserBaudRateEditable READ UserBaudRateEditable WRITE SetUserBaudRateEditable)
    Q_PROPERTY(bool UserBaudRateWyrozniaj READ UserBaudRateWyrozniaj WRITE SetUserBaudRateWyrozniaj)
    Q_PROPERTY(bool BaudRateStrict READ BaudRateStrict WRITE SetBaudRateStrict)
    Q_PROPERTY(qint32 Wersja READ Wersja)
    Q_PROPERTY(klv05::serial::TCPEventSynchronize EventSynchronize READ EventSynchronize WRITE SetEventSynchronize)
    Q_PROPERTY(quint8 USBLatencyTimer READ USBLatencyTimer WRITE SetUSBLatencyTimer)
    Q_PROPERTY(quint32 USBReadTimeOut READ USBReadTimeOut WRITE SetUSBReadTimeOut)
    Q_PROPERTY(quint32 USBWriteTimeOut READ USBWriteTimeOut WRITE SetUSBWriteTimeOut)
    Q_PROPERTY(klv05::serial::TFTDIBitMode FTDIBitMode READ FTDIBitMode WRITE SetFTDIBitMode)
    Q_PROPERTY(quint8 FTDIBitMask READ FTDIBitMask WRITE SetFTDIBitMask)

public:
    static constexpr int32_t kVersion = 20;

    explicit TComPort(QObject* AOwner = nullptr);
    // Switches AutoReconnect off, closes without OnClose and stops the reopening thread.
    ~TComPort() override;

    // ---- Operations ----
    void Open();
    // With RozpocznijAutoReconnect (and AutoReconnect on) reopening starts; otherwise a
    // running reopening stops.
    void Close(bool RozpocznijAutoReconnect = false);
    // Closes (without reopening) first and opens afterwards when AutoCloseOpen; in between
    // shows the port settings dialog (the window hooks' SettingsDialog). True when the user confirmed.
    bool Konfiguruj(bool AutoCloseOpen);

    QString ComString() const;
    TTypPortu PodajTypBiezPortu() const;
    // The descriptor of the port in use (copied from PortData at each open and close).
    QString PortDataInUse() const;
    bool ValidHandle() const;
    // The raw handle: the tty's fd, the converter's handle; -1 when none.
    intptr_t GetComHandle() const;
    // For the link's waits: an fd that polls readable (POLLIN) while received bytes wait and
    // reports POLLHUP when the device goes away; -1 for USB, NULL and a closed port. Valid
    // until the port closes.
    int PollHandle() const;
    bool UstawParametryPortu();

    int32_t InQue();
    int32_t OutQue();
    // A write returns once the bytes have left: the driver's (or converter's) transmit
    // queue is empty and the bytes' time on the line at BaudRate and the framing has passed
    // since it began. A queue that does not go down for more than 1000 ms fails the write
    // (cpZapisErr). NULL returns at once.
    int32_t Write(uint8_t Byte);
    int32_t Write(const QByteArray& Data);
    int32_t Write(const std::vector<uint8_t>& Data);
    int32_t Write(const void* Buf, int32_t Count);
    bool WriteBuffer(const QByteArray& Data);
    bool WriteBuffer(const std::vector<uint8_t>& Data);
    // Never waits for missing bytes on COM; on USB up to USBReadTimeOut.
    int32_t Read(void* Buf, int32_t Count);
    void PurgeIn();
    void PurgeOut();
    void PurgeAll();
    bool UstawStanDTR(bool NowyStan);
    bool UstawStanRTS(bool NowyStan);

    std::vector<int32_t> PodajUserBaudRates() const;
    QString FormatujUstawienia(bool UkryjNiedostepneOpcje, bool UkryjNiewidoczneOpcje) const;
    QString FormatujUstawieniaDostepne() const;

    uint32_t USB_EEUser_Size();
    bool USB_EEUser_Read(uint8_t* Data, uint32_t ReadCount, uint32_t* pBytesRead);
    bool USB_EEUser_Write(const uint8_t* Data, uint32_t WriteCount);
    // The driver version of the open converter (three low bytes: major, minor, build);
    // nothing for another kind of port, a closed port or a library that does not say.
    std::optional<uint32_t> USB_DriverVersion();

    // Copies the settings into another TComPort; throws EConvertError for anything else.
    void AssignTo(QObject* Dest) const;

    // While loading stored settings every speed is taken; Loaded() ends loading and writes
    // BaudRate again so that the strict-speed rule applies.
    void BeginLoading();
    void Loaded();

    // ---- Public state ----
    bool Connected() const { return FConnected.load(std::memory_order_acquire); }
    QString LastErrTekst() const;
    // The cause behind the last error in plain words (which device, why); empty when none.
    QString LastErrorDetail() const;
    bool LiniaCTS();
    bool LiniaDSR();

    // ---- Published properties ----
    TDostepneOpcje WidoczneOpcje() const { return FWidoczneOpcje; }
    void SetWidoczneOpcje(TDostepneOpcje v) { FWidoczneOpcje = v; }
    TDostepneOpcje DostepneOpcje() const { return FDostepneOpcje; }
    void SetDostepneOpcje(TDostepneOpcje v) { FDostepneOpcje = v; }
    TDostTypyPortu DostTypyPortu() const { return FDostTypyPortu; }
    void SetDostTypyPortu(TDostTypyPortu v) { FDostTypyPortu = v; }
    int32_t PolozenieKonf232X() const { return FPolozenieKonf232X; }
    void SetPolozenieKonf232X(int32_t v) { FPolozenieKonf232X = v; }
    int32_t PolozenieKonf232Y() const { return FPolozenieKonf232Y; }
    void SetPolozenieKonf232Y(int32_t v) { FPolozenieKonf232Y = v; }
    uint32_t BaudRate() const;
    void SetBaudRate(uint32_t v);
    QString PortData() const;
    // At most 255 characters are kept. Waits for an open under way (automatic reopening);
    // an open port keeps the descriptor it was opened with until it closes.
    void SetPortData(const QString& v);
    TParity Parity() const;
    void SetParity(TParity v);
    TStopBits StopBits() const;
    void SetStopBits(TStopBits v);
    TFlowControl FlowControl() const;
    void SetFlowControl(TFlowControl v);
    uint8_t DataBits() const;
    // Clamped to 5..8.
    void SetDataBits(uint8_t v);
    bool EnableDTR() const;
    void SetEnableDTR(bool v);
    bool ErrMessageOn() const { return FErrMessageOn.load(); }
    void SetErrMessageOn(bool v) { FErrMessageOn = v; }
    bool SerwisDziala() const { return FSerwisDziala; }
    void SetSerwisDziala(bool v) { FSerwisDziala = v; }
    int32_t WriteBufSize() const;
    void SetWriteBufSize(int32_t v);
    int32_t ReadBufSize() const;
    void SetReadBufSize(int32_t v);
    bool AutoReconnect() const { return FAutoReconnect.load(); }
    void SetAutoReconnect(bool v) { FAutoReconnect = v; }
    int32_t AutoReconnectInt() const { return FAutoReconnectInt.load(); }
    void SetAutoReconnectInt(int32_t v) { FAutoReconnectInt = v; }
    bool AutoRecEventOn() const { return FAutoRecEventOn.load(); }
    void SetAutoRecEventOn(bool v) { FAutoRecEventOn = v; }
    bool PokazNazwyComReg() const { return FPokazNazwyComReg; }
    void SetPokazNazwyComReg(bool v) { FPokazNazwyComReg = v; }
    bool ResetujFTDI() const { return FResetujFTDI; }
    void SetResetujFTDI(bool v) { FResetujFTDI = v; }
    QString UserBaudRates() const { return FUserBaudRates; }
    void SetUserBaudRates(const QString& v) { FUserBaudRates = v; }
    bool ShowStdBaudRate() const { return FShowStdBaudRate; }
    void SetShowStdBaudRate(bool v) { FShowStdBaudRate = v; }
    bool ShowUserBaudRate() const { return FShowUserBaudRate; }
    void SetShowUserBaudRate(bool v) { FShowUserBaudRate = v; }
    bool UserBaudRateEditable() const { return FUserBaudRateEditable; }
    void SetUserBaudRateEditable(bool v) { FUserBaudRateEditable = v; }
    bool UserBaudRateWyrozniaj() const { return FUserBaudRateWyrozniaj; }
    void SetUserBaudRateWyrozniaj(bool v) { FUserBaudRateWyrozniaj = v; }
    bool BaudRateStrict() const { return FBaudRateStrict; }
    // Re-applies the current speed under the new rule.
    void SetBaudRateStrict(bool v);
    int32_t Wersja() const { return kVersion; }
    TCPEventSynchronize EventSynchronize() const;
    void SetEventSynchronize(TCPEventSynchronize v);
    uint8_t USBLatencyTimer() const;
    void SetUSBLatencyTimer(uint8_t v);
    uint32_t USBReadTimeOut() const;
    void SetUSBReadTimeOut(uint32_t v);
    uint32_t USBWriteTimeOut() const;
    void SetUSBWriteTimeOut(uint32_t v);
    klv05::serial::TFTDIBitMode FTDIBitMode() const;
    void SetFTDIBitMode(klv05::serial::TFTDIBitMode v);
    uint8_t FTDIBitMask() const;
    void SetFTDIBitMask(uint8_t v);

    // ---- Events (which thread calls them: see the top of this file) ----
    TRxCharEvent OnRxChar() const { return FOnRxChar.Get(); }
    // Without a handler the event thread is not woken by arriving bytes.
    void SetOnRxChar(TRxCharEvent v);
    klv05::serial::TComPortError ComPortError() const { return FComPortError.Get(); }
    void SetComPortError(klv05::serial::TComPortError v) { FComPortError.Set(std::move(v)); }
    TNotifyEvent OnOpen() const { return FOnOpen.Get(); }
    void SetOnOpen(TNotifyEvent v) { FOnOpen.Set(std::move(v)); }
    TNotifyEvent OnClose() const { return FOnClose.Get(); }
    void SetOnClose(TNotifyEvent v) { FOnClose.Set(std::move(v)); }
    TComPortOnPortSearch OnPortSearch() const { return FOnPortSearch.Get(); }
    void SetOnPortSearch(TComPortOnPortSearch v) { FOnPortSearch.Set(std::move(v)); }
    TOnPortFilter OnPortFilter() const { return FOnPortFilter.Get(); }
    void SetOnPortFilter(TOnPortFilter v) { FOnPortFilter.Set(std::move(v)); }
    TOnCTSChange OnCTSChange() const { return FOnCTSChange.Get(); }
    void SetOnCTSChange(TOnCTSChange v) { FOnCTSChange.Set(std::move(v)); }
    TOnDSRChange OnDSRChange() const { return FOnDSRChange.Get(); }
    void SetOnDSRChange(TOnDSRChange v) { FOnDSRChange.Set(std::move(v)); }

    // The window hooks' types (serial/window_hooks.h, installed by the window layer).
    using SettingsDialog = std::function<bool(TComPort& Port)>;
    using ErrorMessageBox = std::function<void(const QString& Text)>;

private:
    enum class Origin { Caller, Reopen };
    static constexpr int32_t kMinReopenInterval = 10; // ms

    struct Settings; // what the helper threads read, under FDataMutex
    PortSettings SnapshotSettings() const;
    uint64_t Session() const;

    bool OpenPort(Origin origin, PortThread* self);
    void ClosePort(bool reopen, bool raiseOnClose, bool stopReopening);
    // Closes the port when it is still in the given session (any session without one);
    // true when it was open.
    bool CloseSession(bool reopen, bool raiseOnClose, bool stopReopening,
                      std::optional<uint64_t> session);
    void PortLost(PortThread& self);
    // Starts the reopening thread unless one runs or the port was closed by its user since
    // `generation` was taken.
    void StartReopening(uint64_t generation);
    void ReopenLoop(PortThread& self);
    void EventLoop(PortThread& self, const std::shared_ptr<PortWatcher>& watcher,
                   std::optional<ModemLines> last);
    void ReapThreads();
    void KeepForJoin(std::unique_ptr<PortThread> thread);
    // One read or write on the open backend, with the error handling of both.
    template <class Op>
    int32_t Transfer(TCPError error, Op&& op);
    bool WriteAll(const uint8_t* data, int32_t count);

    void ReportError(TCPError error, const PortProblem& problem, bool fromReopen);
    void ClearLastError();
    // Runs a delivery in the main thread when `item` is in EventSynchronize (and the caller
    // is not there already), else here. False when it was withdrawn by a stop.
    bool Deliver(TCPEventSynchronizeItem item, const std::function<void()>& call);

    // Runs fn on the open backend under the shared I/O lock; false when the port is closed.
    template <class Fn>
    bool WithBackend(Fn&& fn);

    // ---- state ----
    // Lock order. A thread that holds one of these locks takes only locks further down this
    // list, never one above it:
    //   FOpMutex       open, close and the thread slots
    //   FIoMutex       the backend (shared for I/O, exclusive to replace or set it up)
    //   FDataMutex     the settings and the port in use
    //   FWatcherMutex  the watcher of the open port (an open hands it over, a close forgets it)
    // The event slots (threads::CallbackSlot) are set and called with none of these held:
    // no handler is called and nothing is handed to the main thread under them. Under
    // FOpMutex threads are started and asked to stop, and only threads that have finished
    // are joined (a stopped one is joined once FOpMutex is released).
    mutable std::mutex FDataMutex;
    std::unique_ptr<Settings> FData;

    // Open, close and the thread slots. Never held while waiting for another thread.
    std::mutex FOpMutex;
    std::unique_ptr<PortThread> FEventThread;
    std::unique_ptr<PortThread> FReopenThread;
    std::vector<std::unique_ptr<PortThread>> FToJoin; // stopped threads not yet joined

    // Shared for I/O and queries, exclusive for replacing the backend or setting it up.
    mutable std::shared_mutex FIoMutex;
    std::unique_ptr<PortBackend> FBackend;
    std::atomic<bool> FConnected{false};

    // main-thread properties
    TDostepneOpcje FWidoczneOpcje{kAllOptions};
    TDostepneOpcje FDostepneOpcje{kAllOptions};
    TDostTypyPortu FDostTypyPortu{dost_typy::tpCOM | dost_typy::tpUSB | dost_typy::tpNULL};
    int32_t FPolozenieKonf232X = -1;
    int32_t FPolozenieKonf232Y = -1;
    bool FSerwisDziala = true;
    bool FPokazNazwyComReg = false;
    bool FResetujFTDI = true;
    QString FUserBaudRates;
    bool FShowStdBaudRate = true;
    bool FShowUserBaudRate = false;
    bool FUserBaudRateEditable = false;
    bool FUserBaudRateWyrozniaj = true;
    bool FBaudRateStrict = false;
    bool FLoading = false;

    // read by the helper threads
    std::atomic<bool> FErrMessageOn{false};
    std::atomic<bool> FAutoReconnect{true};
    std::atomic<int32_t> FAutoReconnectInt{2000};
    std::atomic<bool> FAutoRecEventOn{false};
    std::atomic<int> FEventSynchronize{esOnPortOpen | esOnPortClose};

    threads::CallbackSlot<TRxCharEvent> FOnRxChar;
    // The watcher of the open port, told whether bytes matter; forgotten before the
    // backend (whose descriptor it watches) is released.
    std::mutex FWatcherMutex;
    std::shared_ptr<PortWatcher> FWatcher;
    bool FWatchReceived = false; // a receive handler is hooked (under FWatcherMutex)
    void ForgetWatcher();
    threads::CallbackSlot<klv05::serial::TComPortError> FComPortError;
    threads::CallbackSlot<TNotifyEvent> FOnOpen;
    threads::CallbackSlot<TNotifyEvent> FOnClose;
    threads::CallbackSlot<TComPortOnPortSearch> FOnPortSearch;
    threads::CallbackSlot<TOnPortFilter> FOnPortFilter;
    threads::CallbackSlot<TOnCTSChange> FOnCTSChange;
    threads::CallbackSlot<TOnDSRChange> FOnDSRChange;
};

} // namespace klv05::serial

#endif
