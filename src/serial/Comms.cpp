/*
 * Runs one port, a tty, a USB converter or a null device, behind a common backend interface.
 * Opening builds and configures a backend and starts an event thread, which turns watcher wake-ups
 * into data and line events; closing or losing the port takes both away and may start a thread
 * that retries opening. FOpMutex serialises opening and closing and is taken before the other
 * locks. FIoMutex guards the backend, shared for I/O and exclusive for replacing it, and
 * FDataMutex guards the settings and error texts. Handlers run with none of these held, because
 * they may close the port themselves.
 */
#include "serial/Comms.h"

#include "serial/port_backend.h"
#include "serial/port_map.h"
#include "serial/port_thread.h"
#include "serial/window_hooks.h"
#include "threads/main_thread.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <thread>

namespace klv05::serial {

// State guarded by FDataMutex. portData is the descriptor for the next open, while inUse names
// what was last opened, or the next port when closed. The two counters let work that began earlier
// find out that the port has been closed or reopened since.
struct TComPort::Settings
{
    PortSettings port;
    QString portData = QStringLiteral("COM;1");
    TPortDescriptor inUse = TPortDescriptor::Parse(QStringLiteral("COM;1"));
    uint64_t session = 0;     // counts successful opens
    uint64_t stopGeneration = 0; // counts closes that end automatic reopening
    QString lastErr;
    QString lastDetail;
};

namespace {

// Returns the unopened backend for a descriptor. Only a COM number goes through the port map; when
// it has no device path, the result is null and `problem` is set, so the caller must test
// `problem` before using the pointer.
std::unique_ptr<PortBackend> MakeBackend(const TPortDescriptor& d, PortProblem& problem)
{
    switch (d.Typ) {
    case tpUSB:
        return MakeD2xxBackend(d.SerNr);
    case tpNULL:
        return MakeNullBackend();
    case tpCOM:
        break;
    }
    const QString path = TComPortMap::Global().DevicePath(d.Numer);
    if (path.isEmpty()) {
        problem.fault = PortFault::NotMapped;
        problem.device = d.ComString();
        return nullptr;
    }
    return MakeTtyBackend(path);
}

} // namespace

TComPort::TComPort(QObject* AOwner) : QObject(AOwner), FData(std::make_unique<Settings>()) {}

TComPort::~TComPort()
{
    // Switched off first, so that nothing ending during destruction starts another reopening
    // thread.
    FAutoReconnect = false;
    ClosePort(false, false, true);
    std::vector<std::unique_ptr<PortThread>> threads;
    {
        std::lock_guard lock(FOpMutex);
        // The threads are moved out under the lock but joined after it is released, since a thread
        // that is ending may itself need FOpMutex.
        threads = std::move(FToJoin);
        if (FReopenThread)
            threads.push_back(std::move(FReopenThread));
    }
    // Each thread is asked to stop before the first join, so they wind down side by side and a
    // wait for the main thread is withdrawn.
    for (auto& t : threads)
        t->RequestStop();
    threads.clear(); // joins
}

// ---- settings under FDataMutex -----------------------------------------------------------

PortSettings TComPort::SnapshotSettings() const
{
    // A copy is handed out so that a backend can apply the settings without FDataMutex being held
    // during device calls.
    std::lock_guard lock(FDataMutex);
    return FData->port;
}

// The setters only store a value. A port that is already open takes it over at the next
// UstawParametryPortu or the next open.
#define KLV05_SETTING(Type, Name, Field)                                                       \
    Type TComPort::Name() const                                                                \
    {                                                                                          \
        std::lock_guard lock(FDataMutex);                                                      \
        return FData->port.Field;                                                              \
    }                                                                                          \
    void TComPort::Set##Name(Type v)                                                           \
    {                                                                                          \
        std::lock_guard lock(FDataMutex);                                                      \
        FData->port.Field = v;                                                                 \
    }

KLV05_SETTING(TParity, Parity, Parity)
KLV05_SETTING(TStopBits, StopBits, StopBits)
KLV05_SETTING(TFlowControl, FlowControl, FlowControl)
KLV05_SETTING(bool, EnableDTR, EnableDTR)
KLV05_SETTING(int32_t, WriteBufSize, WriteBufSize)
KLV05_SETTING(int32_t, ReadBufSize, ReadBufSize)
KLV05_SETTING(uint8_t, USBLatencyTimer, USBLatencyTimer)
KLV05_SETTING(uint32_t, USBReadTimeOut, USBReadTimeOut)
KLV05_SETTING(uint32_t, USBWriteTimeOut, USBWriteTimeOut)
KLV05_SETTING(klv05::serial::TFTDIBitMode, FTDIBitMode, FTDIBitMode)
KLV05_SETTING(uint8_t, FTDIBitMask, FTDIBitMask)
#undef KLV05_SETTING

uint32_t TComPort::BaudRate() const
{
    std::lock_guard lock(FDataMutex);
    return FData->port.BaudRate;
}

void TComPort::SetBaudRate(uint32_t v)
{
    uint32_t taken = v;
    // In strict mode a speed must be in a list that is shown. With the user list "9600,19200" and
    // a request for 12345, the result is 110 if the standard list is shown too, 9600 if only the
    // user list is, and the current speed if neither is.
    if (!FLoading && FBaudRateStrict) {
        bool ok = false;
        taken = BaudRate(); // fallback: the current speed
        if (FShowUserBaudRate) {
            const std::vector<int32_t> user = PodajUserBaudRates();
            ok = std::find(user.begin(), user.end(), static_cast<int64_t>(v)) != user.end();
            if (!user.empty())
                taken = static_cast<uint32_t>(user.front());
        }
        if (!ok && FShowStdBaudRate) {
            ok = IsStandardBaudRate(v);
            taken = 110;
        }
        if (ok)
            taken = v;
    }
    // Locked only now, because BaudRate() above takes the same mutex.
    std::lock_guard lock(FDataMutex);
    FData->port.BaudRate = taken;
}

void TComPort::SetBaudRateStrict(bool v)
{
    FBaudRateStrict = v;
    // Sends the current speed through the check again, so switching strict mode on corrects a
    // speed that is not in the lists.
    SetBaudRate(BaudRate());
}

uint8_t TComPort::DataBits() const
{
    std::lock_guard lock(FDataMutex);
    return FData->port.DataBits;
}

void TComPort::SetDataBits(uint8_t v)
{
    std::lock_guard lock(FDataMutex);
    FData->port.DataBits = std::clamp<uint8_t>(v, 5, 8);
}

QString TComPort::PortData() const
{
    std::lock_guard lock(FDataMutex);
    return FData->portData;
}

void TComPort::SetPortData(const QString& v)
{
    // Under the operation lock: an open under way (the reopening thread's) finishes with
    // the descriptor it took, so the port in use is always named by what was opened.
    std::lock_guard op(FOpMutex);
    std::lock_guard lock(FDataMutex);
    FData->portData = v.left(255);
    // A closed port shows the name it will open under.
    if (!Connected())
        FData->inUse = TPortDescriptor::Parse(FData->portData);
}

TCPEventSynchronize TComPort::EventSynchronize() const
{
    return TCPEventSynchronize(FEventSynchronize.load());
}

void TComPort::SetEventSynchronize(TCPEventSynchronize v)
{
    FEventSynchronize = static_cast<int>(v.toInt());
}

QString TComPort::LastErrTekst() const
{
    std::lock_guard lock(FDataMutex);
    return FData->lastErr;
}

QString TComPort::LastErrorDetail() const
{
    std::lock_guard lock(FDataMutex);
    return FData->lastDetail;
}

void TComPort::ClearLastError()
{
    std::lock_guard lock(FDataMutex);
    FData->lastErr.clear();
    FData->lastDetail.clear();
}

QString TComPort::ComString() const
{
    std::lock_guard lock(FDataMutex);
    return FData->inUse.ComString();
}

TTypPortu TComPort::PodajTypBiezPortu() const
{
    std::lock_guard lock(FDataMutex);
    return FData->inUse.Typ;
}

QString TComPort::PortDataInUse() const
{
    std::lock_guard lock(FDataMutex);
    return FData->inUse.Text();
}

void TComPort::BeginLoading()
{
    // While loading, any speed is accepted, since the lists and flags it depends on may be set
    // after it. Loaded() then makes up for the check.
    FLoading = true;
}

void TComPort::Loaded()
{
    FLoading = false;
    SetBaudRate(BaudRate());
}

std::vector<int32_t> TComPort::PodajUserBaudRates() const
{
    std::vector<int32_t> list;
    // Parts that are not whole numbers, or are negative, are skipped: "9600, x,,-5,19200" gives
    // 9600 and 19200. The order is kept, and SetBaudRate uses the first entry as its fallback.
    for (const QString& part : FUserBaudRates.split(QLatin1Char(','))) {
        bool ok = false;
        const int32_t value = part.trimmed().toInt(&ok, 10);
        if (ok && value >= 0)
            list.push_back(value);
    }
    return list;
}

QString TComPort::FormatujUstawienia(bool UkryjNiedostepneOpcje, bool UkryjNiewidoczneOpcje) const
{
    // Starts with every option and narrows the set by each requested mask, so with both flags an
    // option must be available and visible to appear.
    TDostepneOpcje mask(kAllOptions);
    if (UkryjNiedostepneOpcje)
        mask &= FDostepneOpcje;
    if (UkryjNiewidoczneOpcje)
        mask &= FWidoczneOpcje;
    const PortSettings s = SnapshotSettings();
    static const char* const kStop[] = {"1", "1.5", "2"};
    static const char* const kParity[] = {"Brak", "Odd", "Even", "Mark", "Space"};
    static const char* const kFlow[] = {"Brak", "RTS-CTS", "XOn-XOff"};
    QStringList parts;
    if (mask.testFlag(oPort))
        parts << ComString();
    if (mask.testFlag(oSzybkosc))
        parts << QString::number(s.BaudRate);
    if (mask.testFlag(oBityDanych))
        parts << QString::number(s.DataBits);
    // Clamping keeps an unexpected setting value from indexing outside the text table.
    if (mask.testFlag(oBityStopu))
        parts << QLatin1String(kStop[std::clamp(int(s.StopBits), 0, 2)]);
    if (mask.testFlag(oParzystosc))
        parts << QLatin1String(kParity[std::clamp(int(s.Parity), 0, 4)]);
    if (mask.testFlag(oKontrolaPrzeplywu))
        parts << QLatin1String(kFlow[std::clamp(int(s.FlowControl), 0, 2)]);
    if (mask.testFlag(oSterowanieDTR))
        parts << QLatin1String(s.EnableDTR ? "On" : "Off");
    return parts.join(QStringLiteral(" / ")).trimmed();
}

QString TComPort::FormatujUstawieniaDostepne() const
{
    return FormatujUstawienia(true, true);
}

void TComPort::AssignTo(QObject* Dest) const
{
    auto* d = qobject_cast<TComPort*>(Dest);
    if (d == nullptr)
        throw EConvertError("Niezgodność typów przy kopiowaniu właściwości !");
    // Copying goes through the setters, so a strict destination applies its own speed lists and
    // may store another speed. The USB and bit-mode settings of the destination are not touched.
    d->SetBaudRate(BaudRate());
    d->SetPortData(PortData());
    d->SetParity(Parity());
    d->SetStopBits(StopBits());
    d->SetFlowControl(FlowControl());
    d->SetDataBits(DataBits());
    d->SetEnableDTR(EnableDTR());
    d->SetWidoczneOpcje(WidoczneOpcje());
    d->SetDostepneOpcje(DostepneOpcje());
    d->SetDostTypyPortu(DostTypyPortu());
    d->SetWriteBufSize(WriteBufSize());
    d->SetReadBufSize(ReadBufSize());
}

// ---- events and errors -------------------------------------------------------------------

bool TComPort::Deliver(TCPEventSynchronizeItem item, const std::function<void()>& call)
{
    // An event not marked for synchronizing runs on the calling thread. A caller already on the
    // main thread also calls directly, as handing over to itself would mean waiting for itself. A
    // false result means the call was withdrawn, and the event loop ends on it.
    if (!EventSynchronize().testFlag(item) || threads::IsMainThread()) {
        call();
        return true;
    }
    // On the port's own threads the wait is withdrawn when the thread is stopped (the port
    // closing or going away), so a main thread that stops them never waits for itself.
    return HandToMainThread(call);
}

void TComPort::ReportError(TCPError error, const PortProblem& problem, bool fromReopen)
{
    const QString text = FixedErrorText(error, ComString());
    const QString detail = DescribeProblem(problem);
    {
        // The texts are stored before the handler runs, so a handler that asks for the last error
        // already finds this one.
        std::lock_guard lock(FDataMutex);
        FData->lastErr = text;
        FData->lastDetail = detail;
    }
    bool show = ErrMessageOn();
    // A reopening attempt can fail at each interval, so it reaches the handler only with
    // AutoRecEventOn and does not bring up the message box.
    if (!fromReopen || AutoRecEventOn())
        FComPortError.Invoke(this, error, text, show);
    if (fromReopen || !show)
        return;
    if (const ErrorMessageBox box = WindowHooks::Installed().ErrorMessageBox) {
        const QString message = detail.isEmpty() ? text : text + QStringLiteral("\n\n") + detail;
        HandToMainThread([&] { box(message); });
    }
}

// ---- open and close ------------------------------------------------------------------------

void TComPort::Open()
{
    OpenPort(Origin::Caller, nullptr);
}

// Returns true only for the call that made the connection; a port that is already open gives false
// without an error. `self` is the reopening thread, or null for other callers.
bool TComPort::OpenPort(Origin origin, PortThread* self)
{
    PortProblem problem;
    TCPError error = cpNiedostErr;
    uint64_t generation = 0;
    {
        std::lock_guard op(FOpMutex);
        // Checked under the lock: a reopening thread told to stop while it waited here must not
        // open the port after a close.
        if (self != nullptr && self->StopRequested())
            return false;
        if (Connected())
            return false;
        ReapThreads();
        TPortDescriptor desc;
        {
            std::lock_guard lock(FDataMutex);
            FData->inUse = TPortDescriptor::Parse(FData->portData);
            desc = FData->inUse;
            FData->lastErr.clear();
            FData->lastDetail.clear();
            // Remembered from the start of the attempt, so that a close arriving before
            // StartReopening below cancels the automatic retry.
            generation = FData->stopGeneration;
        }
        std::unique_ptr<PortBackend> backend = MakeBackend(desc, problem);
        // This test also covers a null backend, which comes with `problem` set.
        if (!problem)
            problem = backend->Open();
        std::shared_ptr<PortWatcher> watcher;
        std::optional<ModemLines> lines;
        if (!problem) {
            // The device has opened; from here on a failure is reported as one of port settings,
            // not of availability.
            error = cpUstPortErr;
            problem = backend->Apply(SnapshotSettings());
            if (!problem)
                watcher = backend->CreateWatcher(problem);
            if (!problem) {
                // The watcher is published and given the receive flag under one lock, so a
                // simultaneous SetOnRxChar either finds this watcher or leaves its flag to be
                // picked up here.
                std::lock_guard lock(FWatcherMutex);
                FWatcher = watcher;
                FWatcher->WatchReceived(FWatchReceived);
            }
            // The lines as they are now; the event thread reports changes from here on.
            if (!problem)
                lines = backend->WatchLines();
        }
        if (!problem) {
            {
                // Backend and session number change together under the exclusive lock, so an I/O
                // call holding the shared lock reads the number that belongs to its backend.
                std::unique_lock io(FIoMutex);
                FBackend = std::move(backend);
                std::lock_guard lock(FDataMutex);
                ++FData->session;
            }
            // Set after the backend is in place, so whoever sees the port as connected can also
            // use it.
            FConnected.store(true, std::memory_order_release);
            // A port opened by someone else makes the waiting reopening thread pointless. When
            // that thread is the opener it stays in its slot, as it is still running this code.
            if (FReopenThread && FReopenThread.get() != self) {
                FReopenThread->RequestStop();
                FToJoin.push_back(std::move(FReopenThread));
            }
            // The thread's functions share ownership of the watcher, which therefore outlives
            // ForgetWatcher() until the thread is gone. Interrupting it wakes a Wait in progress.
            FEventThread = std::make_unique<PortThread>(
                [this, watcher, lines](PortThread& t) { EventLoop(t, watcher, lines); },
                [watcher] { watcher->Interrupt(); });
        }
        // A failed backend releases its handle here.
    }
    // Reported after the lock is released, since the error handler may open or close the port.
    if (problem) {
        ReportError(error, problem, origin == Origin::Reopen);
        // A failed reopening attempt starts nothing new: ReopenLoop is still running and will try
        // again.
        if (origin != Origin::Reopen)
            StartReopening(generation);
        return false;
    }
    if (origin == Origin::Caller)
        Deliver(esOnPortOpen, [this] { FOnOpen.Invoke(this); });
    return true;
}

void TComPort::Close(bool RozpocznijAutoReconnect)
{
    // Without automatic reopening, the close also ends a reopening already in progress; with it,
    // that thread is left alone.
    ClosePort(RozpocznijAutoReconnect, true, !RozpocznijAutoReconnect);
}

void TComPort::ClosePort(bool reopen, bool raiseOnClose, bool stopReopening)
{
    CloseSession(reopen, raiseOnClose, stopReopening, std::nullopt);
}

// Returns whether this call closed an open port. With a session given it acts only while that
// session is current, so a late error cannot close a port that was reopened in the meantime.
bool TComPort::CloseSession(bool reopen, bool raiseOnClose, bool stopReopening,
                            std::optional<uint64_t> session)
{
    std::unique_ptr<PortThread> events;
    std::unique_ptr<PortThread> reopening;
    std::unique_ptr<PortBackend> backend;
    // A handler on one of the port's threads may be what closes the port. That thread is
    // stopped only after OnClose, which it may still have to hand to the main thread; it is
    // listed for joining at once, so that destroying the port meanwhile still stops it.
    PortThread* caller = nullptr;
    const auto take = [&](std::unique_ptr<PortThread>& slot, std::unique_ptr<PortThread>& out) {
        // A thread cannot join itself, so the calling one goes to the join list; another one is
        // handed out to be joined below, after the lock is released.
        if (slot && slot->IsCurrent()) {
            caller = slot.get();
            FToJoin.push_back(std::move(slot));
        } else {
            out = std::move(slot);
        }
    };
    bool wasConnected = false;
    uint64_t generation = 0;
    {
        std::lock_guard op(FOpMutex);
        {
            std::lock_guard lock(FDataMutex);
            if (session && (*session != FData->session || !Connected()))
                return false; // that session has ended already
            if (stopReopening)
                ++FData->stopGeneration;
            generation = FData->stopGeneration;
        }
        wasConnected = Connected();
        if (wasConnected) {
            // Cleared before the I/O lock is requested, so that loops testing Connected(), such as
            // the wait in Write, end early.
            FConnected.store(false, std::memory_order_release);
            take(FEventThread, events);
            // Waits for I/O calls in progress; afterwards WithBackend finds no backend and returns
            // false.
            std::unique_lock io(FIoMutex);
            backend = std::move(FBackend);
            ForgetWatcher(); // its descriptors go with the backend
        }
        if (stopReopening)
            take(FReopenThread, reopening);
        std::lock_guard lock(FDataMutex);
        FData->inUse = TPortDescriptor::Parse(FData->portData);
    }
    // Joined without FOpMutex, because these threads may be waiting for it in OpenPort or
    // PortLost. One that cannot be joined now is kept for later.
    for (auto* t : {&events, &reopening})
        if (*t && !(*t)->TryJoin())
            KeepForJoin(std::move(*t));
    // The handle is released before OnClose and before any reopening, so the device is free when
    // either tries to open it.
    backend.reset();
    if (wasConnected && raiseOnClose)
        Deliver(esOnPortClose, [this] { FOnClose.Invoke(this); });
    if (caller != nullptr)
        caller->RequestStop(); // still alive: nobody joins it before it returns
    // Uses the generation read under the lock, so a user's close during the OnClose handler still
    // prevents the reopening.
    if (reopen)
        StartReopening(generation);
    return wasConnected;
}

// Runs on the event thread when the device has gone. The thread cannot join itself, so it moves to
// the join list and is collected by a later open or by the destructor.
void TComPort::PortLost(PortThread& self)
{
    std::unique_ptr<PortBackend> backend;
    uint64_t generation = 0;
    {
        std::lock_guard op(FOpMutex);
        // A close that got the lock first has already taken the thread out of its slot and does
        // the rest itself.
        if (FEventThread.get() != &self)
            return; // closed meanwhile
        FConnected.store(false, std::memory_order_release);
        FToJoin.push_back(std::move(FEventThread));
        {
            std::unique_lock io(FIoMutex);
            backend = std::move(FBackend);
            ForgetWatcher(); // its descriptors go with the backend
        }
        std::lock_guard lock(FDataMutex);
        FData->inUse = TPortDescriptor::Parse(FData->portData);
        generation = FData->stopGeneration;
    }
    backend.reset();
    if (!Deliver(esOnPortClose, [this] { FOnClose.Invoke(this); }))
        return;
    // A stop may have been requested while the handler ran, and then the port must stay closed.
    if (!self.StopRequested())
        StartReopening(generation);
}

void TComPort::StartReopening(uint64_t generation)
{
    if (!AutoReconnect())
        return;
    std::lock_guard op(FOpMutex);
    {
        std::lock_guard lock(FDataMutex);
        // A different generation means that a close meant to be final came after the event that
        // asked for reopening.
        if (generation != FData->stopGeneration)
            return; // closed by its user meanwhile
    }
    if (FReopenThread) {
        if (!FReopenThread->Finished() && !FReopenThread->StopRequested())
            return; // at most one
        // A thread that is finished or told to stop gives up its slot without a join here, because
        // FOpMutex is held.
        FToJoin.push_back(std::move(FReopenThread));
    }
    FReopenThread = std::make_unique<PortThread>([this](PortThread& t) { ReopenLoop(t); });
}

void TComPort::ReopenLoop(PortThread& self)
{
    // The wait comes first, so the first attempt follows one interval after the loss. Interval and
    // AutoReconnect are read anew in each round, so changes take effect without a restart, and the
    // lower bound prevents a busy loop.
    for (;;) {
        const auto interval = std::chrono::milliseconds(std::max(AutoReconnectInt(), kMinReopenInterval));
        if (self.WaitStop(interval) || !AutoReconnect() || Connected())
            return;
        if (OpenPort(Origin::Reopen, &self)) {
            Deliver(esOnPortOpen, [this] { FOnOpen.Invoke(this); });
            return;
        }
    }
}

void TComPort::ForgetWatcher()
{
    std::lock_guard lock(FWatcherMutex);
    FWatcher.reset();
}

void TComPort::SetOnRxChar(TRxCharEvent v)
{
    // Noted before the handler is moved away. The watcher then reports received data only while
    // someone handles it.
    const bool assigned = static_cast<bool>(v);
    FOnRxChar.Set(std::move(v));
    // Not under FOpMutex: Set waits for a handler call in progress, and a handler may close
    // the port.
    std::lock_guard lock(FWatcherMutex);
    FWatchReceived = assigned;
    if (FWatcher)
        FWatcher->WatchReceived(assigned);
}

void TComPort::EventLoop(PortThread& self, const std::shared_ptr<PortWatcher>& watcher,
                         std::optional<ModemLines> last)
{
    int ctsAhead = 0, dsrAhead = 0; // see LineChangeEvents
    for (;;) {
        uint32_t hints = 0;
        // The stop flag is tested as well, since a stop may arrive together with another wake-up.
        if (watcher->Wait(self.StopFd(), hints) == PortWatcher::Wake::Stop || self.StopRequested())
            return;
        PortEvents events;
        // The events are copied out under the I/O lock and handled after it is released, so a
        // handler can read from the port or close it.
        if (!WithBackend([&](PortBackend& b) { events = b.Events(hints); }))
            return;
        if (events.lost) {
            PortLost(self);
            return;
        }
        if (events.rxCount > 0) {
            const int32_t inQue = events.rxCount;
            if (!Deliver(esOnData, [&] { FOnRxChar.Invoke(this, inQue); }))
                return;
        }
        if (events.lines) {
            const ModemLines now = *events.lines;
            // Without a known start every line is announced once; after that, each change
            // the driver counted (or, without counters, each change seen).
            const bool known = last.has_value();
            // The value -1 stands for "no count", passed when the driver has no counters or the
            // starting state is unknown; the comparison of states then decides.
            const int cts = LineChangeEvents(known && events.counted ? events.counted->cts : -1,
                                             !known || last->cts != now.cts, ctsAhead);
            const int dsr = LineChangeEvents(known && events.counted ? events.counted->dsr : -1,
                                             !known || last->dsr != now.dsr, dsrAhead);
            last = now;
            // The events run up to the line's state now, each the opposite of the one before.
            for (int i = cts - 1; i >= 0; --i) {
                // With three changes and the line now on, i runs 2, 1, 0 and gives on, off, on;
                // the last event always carries the present state.
                const bool state = now.cts != (i % 2 == 1);
                if (!Deliver(esOnData, [&] { FOnCTSChange.Invoke(this, state); }))
                    return;
            }
            for (int i = dsr - 1; i >= 0; --i) {
                const bool state = now.dsr != (i % 2 == 1);
                if (!Deliver(esOnData, [&] { FOnDSRChange.Invoke(this, state); }))
                    return;
            }
        }
    }
}

void TComPort::KeepForJoin(std::unique_ptr<PortThread> thread)
{
    std::lock_guard op(FOpMutex);
    FToJoin.push_back(std::move(thread));
}

void TComPort::ReapThreads()
{
    // Called with FOpMutex held: only threads that have finished are joined here.
    auto done = std::partition(FToJoin.begin(), FToJoin.end(),
                               [](const auto& t) { return !t->Finished(); });
    // The partition put the finished threads at the end; erasing them destroys them, which joins
    // them without a wait.
    FToJoin.erase(done, FToJoin.end());
}

bool TComPort::Konfiguruj(bool AutoCloseOpen)
{
    // Close(false) also ends automatic reopening, so the port stays free while the dialog is
    // shown.
    if (AutoCloseOpen)
        Close(false);
    const SettingsDialog dialog = WindowHooks::Installed().SettingsDialog;
    const bool confirmed = dialog ? dialog(*this) : false;
    // Opens whatever the dialog returned, including when no dialog is installed and the result is
    // false.
    if (AutoCloseOpen)
        Open();
    return confirmed;
}

// ---- I/O -------------------------------------------------------------------------------------

template <class Fn>
bool TComPort::WithBackend(Fn&& fn)
{
    // The shared lock lets a read and a write run side by side and keeps the backend alive during
    // `fn`. So `fn` must not close the port or change its settings, as both need the lock
    // exclusively.
    std::shared_lock io(FIoMutex);
    if (!FBackend)
        return false;
    fn(*FBackend);
    return true;
}

uint64_t TComPort::Session() const
{
    std::lock_guard lock(FDataMutex);
    return FData->session;
}

bool TComPort::ValidHandle() const
{
    // The null port counts as valid even when closed, so the type is tested before the backend.
    if (PodajTypBiezPortu() == tpNULL)
        return true;
    std::shared_lock io(FIoMutex);
    return FBackend != nullptr;
}

intptr_t TComPort::GetComHandle() const
{
    std::shared_lock io(FIoMutex);
    return FBackend ? FBackend->Handle() : -1;
}

int TComPort::PollHandle() const
{
    std::shared_lock io(FIoMutex);
    return FBackend ? FBackend->PollFd() : -1;
}

bool TComPort::UstawParametryPortu()
{
    ClearLastError();
    const PortSettings settings = SnapshotSettings();
    PortProblem problem;
    {
        // Exclusive, so that no transfer runs while the settings change. The lock ends before the
        // error is reported, because a handler may close the port.
        std::unique_lock io(FIoMutex);
        if (!FBackend)
            return false;
        problem = FBackend->Apply(settings);
    }
    if (problem) {
        ReportError(cpUstPortErr, problem, false);
        return false;
    }
    return true;
}

int32_t TComPort::InQue()
{
    // Stays 0 when the port is closed, which the caller cannot tell from an empty queue.
    int32_t n = 0;
    WithBackend([&](PortBackend& b) { n = b.InQue(); });
    return n;
}

int32_t TComPort::OutQue()
{
    int32_t n = 0;
    WithBackend([&](PortBackend& b) { n = b.OutQue(); });
    return n;
}

template <class Op>
int32_t TComPort::Transfer(TCPError error, Op&& op)
{
    if (!Connected())
        return 0;
    ClearLastError();
    IoResult r;
    TTypPortu kind = tpNULL;
    uint64_t session = 0;
    if (!WithBackend([&](PortBackend& b) {
            // Taken under the I/O lock, so it names the session that really did the transfer;
            // CloseSession below ignores the error if that session has ended since.
            session = Session();
            kind = b.Kind();
            r = op(b);
        }))
        return 0;
    if (!r.problem)
        return r.count;
    ReportError(error, r.problem, false);
    if (kind != tpCOM)
        return 0; // a converter stays open; its event thread notices when it is gone
    // A tty is closed and reopened; a write tells how much went out before it failed.
    CloseSession(true, true, false, session);
    return error == cpZapisErr ? r.count : 0;
}

int32_t TComPort::Write(uint8_t Byte)
{
    return Write(&Byte, 1);
}

int32_t TComPort::Write(const QByteArray& Data)
{
    return Write(Data.constData(), static_cast<int32_t>(Data.size()));
}

int32_t TComPort::Write(const std::vector<uint8_t>& Data)
{
    return Write(Data.data(), static_cast<int32_t>(Data.size()));
}

int32_t TComPort::Write(const void* Buf, int32_t Count)
{
    using Clock = std::chrono::steady_clock;
    if (Buf == nullptr || Count <= 0)
        return 0;
    // The clock's epoch lies in the past, so the wait below is skipped when nothing was
    // transferred.
    Clock::time_point onLineUntil{};
    const int32_t n = Transfer(cpZapisErr, [&](PortBackend& b) {
        IoResult r = b.Write(static_cast<const uint8_t*>(Buf), Count);
        onLineUntil = r.onLineUntil;
        return r;
    });
    // The rest of the frame's time on the line is waited for without the I/O lock, so that
    // closing the port meanwhile ends the wait.
    constexpr Clock::duration kLook = std::chrono::milliseconds(50);
    // Sleeps in short steps to notice a close: 120 ms left are slept as 50, 50 and 20.
    for (auto now = Clock::now(); now < onLineUntil && Connected(); now = Clock::now())
        std::this_thread::sleep_for(std::min(onLineUntil - now, kLook));
    return n;
}

bool TComPort::WriteBuffer(const QByteArray& Data)
{
    return WriteAll(reinterpret_cast<const uint8_t*>(Data.constData()),
                    static_cast<int32_t>(Data.size()));
}

bool TComPort::WriteBuffer(const std::vector<uint8_t>& Data)
{
    return WriteAll(Data.data(), static_cast<int32_t>(Data.size()));
}

bool TComPort::WriteAll(const uint8_t* data, int32_t count)
{
    // A write that moves nothing has failed (a converter stays open after a failed write),
    // so it ends the loop as well as a closed port does.
    int32_t done = 0;
    // A partial write goes on from where it stopped: 60 of 100 bytes leave a second call for 40.
    // After a failed tty write the part sent is still counted, and the loop then ends because the
    // port is closed.
    while (done < count && Connected()) {
        const int32_t n = Write(data + done, count - done);
        if (n <= 0)
            break;
        done += n;
    }
    // Empty data counts as written, even on a closed port.
    return done >= count;
}

int32_t TComPort::Read(void* Buf, int32_t Count)
{
    if (Buf == nullptr || Count <= 0)
        return 0;
    return Transfer(cpOdczytErr, [&](PortBackend& b) {
        return b.Read(static_cast<uint8_t*>(Buf), Count);
    });
}

void TComPort::PurgeIn()
{
    // The flags select the receive and the send side, in that order. On a closed port the purge
    // does nothing.
    WithBackend([](PortBackend& b) { b.Purge(true, false); });
}

void TComPort::PurgeOut()
{
    WithBackend([](PortBackend& b) { b.Purge(false, true); });
}

void TComPort::PurgeAll()
{
    WithBackend([](PortBackend& b) { b.Purge(true, true); });
}

bool TComPort::UstawStanDTR(bool NowyStan)
{
    // Remains false when there is no backend, so a closed port and a refused change look the same
    // to the caller.
    bool ok = false;
    WithBackend([&](PortBackend& b) { ok = b.SetDTR(NowyStan); });
    return ok;
}

bool TComPort::UstawStanRTS(bool NowyStan)
{
    bool ok = false;
    WithBackend([&](PortBackend& b) { ok = b.SetRTS(NowyStan); });
    return ok;
}

bool TComPort::LiniaCTS()
{
    std::optional<ModemLines> lines;
    WithBackend([&](PortBackend& b) { lines = b.Lines(); });
    // Lines that cannot be read, or a closed port, are reported as off.
    return lines && lines->cts;
}

bool TComPort::LiniaDSR()
{
    std::optional<ModemLines> lines;
    WithBackend([&](PortBackend& b) { lines = b.Lines(); });
    return lines && lines->dsr;
}

uint32_t TComPort::USB_EEUser_Size()
{
    uint32_t size = 0;
    WithBackend([&](PortBackend& b) {
        // A failed query may have left something in `size`, so it is set back to 0.
        if (!b.EEUserSize(size))
            size = 0;
    });
    return size;
}

bool TComPort::USB_EEUser_Read(uint8_t* Data, uint32_t ReadCount, uint32_t* pBytesRead)
{
    uint32_t got = 0;
    bool ok = false;
    if (Data != nullptr)
        WithBackend([&](PortBackend& b) { ok = b.EEUserRead(Data, ReadCount, got); });
    // The count is passed on even after a failure, so the caller can see how much arrived. Success
    // needs the full count; a short read returns false.
    if (pBytesRead != nullptr)
        *pBytesRead = got;
    return ok && got == ReadCount;
}

bool TComPort::USB_EEUser_Write(const uint8_t* Data, uint32_t WriteCount)
{
    bool ok = false;
    if (Data != nullptr)
        WithBackend([&](PortBackend& b) { ok = b.EEUserWrite(Data, WriteCount); });
    return ok;
}

std::optional<uint32_t> TComPort::USB_DriverVersion()
{
    uint32_t version = 0;
    bool ok = false;
    WithBackend([&](PortBackend& b) { ok = b.DriverVersion(version); });
    // An empty result separates "not available" from a version number of 0.
    return ok ? std::optional<uint32_t>(version) : std::nullopt;
}

} // namespace klv05::serial
