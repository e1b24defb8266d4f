// The converter backend: an FTDI USB serial converter driven through the D2XX library,
// opened by its serial number.

#include "serial/D2XXUnit_qv.h"
#include "serial/d2xx_abi.h"
#include "serial/port_backend.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

namespace klv05::serial {
namespace {

using d2xx::Library;
using d2xx::Status;

// The event thread looks at the converter at least this often, which is how a converter
// that went away without a notification is noticed.
constexpr long kStatusSliceMs = 250;

// The library's transmit queue goes to the converter in USB packets, which it takes only as
// its buffer has room: so the queue goes down 64 bytes at once on full-speed chips and 512
// on high-speed ones (device types 6, 7 and 8: 2232H, 4232H, 232H).
int32_t ConverterStepBytes(const Library& lib, const QString& serial)
{
    uint32_t count = 0;
    std::vector<d2xx::DeviceInfo> list;
    if (lib.CreateDeviceInfoList(count) == d2xx::kOk && lib.GetDeviceInfoList(list) == d2xx::kOk)
        for (const d2xx::DeviceInfo& info : list)
            if (info.SerialNumber == serial)
                return info.Type >= 6 && info.Type <= 8 ? 512 : 64;
    // Reached when either call fails or no entry has exactly this serial number.
    return 512; // unknown: the longer wait
}

// Set by D2xxWatcher::Wait and tested in D2xxBackend::Events, to tell a real notification from a
// slice that merely ran out.
enum D2xxHint : uint32_t { kNotified = 1 };

// The notification object, shared by the port (which registers it) and its event thread
// (which waits on it), so that it outlives whichever goes first.
class D2xxEvent
{
public:
    D2xxEvent()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Must be the clock that Wait reads for its deadline. On the default realtime clock a
        // monotonic deadline would normally lie far in the past, and waits would time out at once.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&FHandle.eCondVar, &attr);
        pthread_condattr_destroy(&attr);
        pthread_mutex_init(&FHandle.eMutex, nullptr);
        FHandle.iVar = 0;
    }
    ~D2xxEvent()
    {
        pthread_cond_destroy(&FHandle.eCondVar);
        pthread_mutex_destroy(&FHandle.eMutex);
    }
    D2xxEvent(const D2xxEvent&) = delete;
    D2xxEvent& operator=(const D2xxEvent&) = delete;

    // The library gets this bare pointer and holds no share in the object, so the backend has to
    // keep the event alive while it is registered.
    FT_EVENT_HANDLE* Handle() { return &FHandle; }

    // Waits up to one slice for a notification or an interruption.
    PortWatcher::Wake Wait()
    {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // The nanoseconds may pass one second, so the excess is carried before the remainder is
        // taken. From 900,000,000 the sum is 1,150,000,000: one second is added and 150,000,000
        // remain.
        deadline.tv_nsec += kStatusSliceMs * 1'000'000L;
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000L;
        deadline.tv_nsec %= 1'000'000'000L;
        pthread_mutex_lock(&FHandle.eMutex);
        int rc = 0;
        // The loop absorbs spurious wakeups, and the absolute deadline keeps them from lengthening
        // the slice. A notification that came before the wait is seen at once, because iVar is
        // tested before sleeping.
        while (FHandle.iVar == 0 && !FInterrupted && rc != ETIMEDOUT)
            rc = pthread_cond_timedwait(&FHandle.eCondVar, &FHandle.eMutex, &deadline);
        PortWatcher::Wake wake = PortWatcher::Wake::Slice;
        // An interruption wins over a pending notification. The flag is not reset, so later waits
        // also answer Stop.
        if (FInterrupted) {
            wake = PortWatcher::Wake::Stop;
        } else if (FHandle.iVar != 0) {
            // Cleared under the mutex, so a later signal sets it again. Several signals before
            // this point count as one event.
            FHandle.iVar = 0;
            wake = PortWatcher::Wake::Event;
        }
        pthread_mutex_unlock(&FHandle.eMutex);
        return wake;
    }

    // The flag changes under the mutex, so it cannot slip in between the waiter's test and its
    // sleep and be missed.
    void Interrupt()
    {
        pthread_mutex_lock(&FHandle.eMutex);
        FInterrupted = true;
        pthread_cond_broadcast(&FHandle.eCondVar);
        pthread_mutex_unlock(&FHandle.eMutex);
    }

private:
    FT_EVENT_HANDLE FHandle{};
    bool FInterrupted = false; // under FHandle.eMutex
};

// The event thread's side of the notification. It shares only the event object and touches neither
// the backend nor the library handle.
class D2xxWatcher final : public PortWatcher
{
public:
    explicit D2xxWatcher(std::shared_ptr<D2xxEvent> event) : FEvent(std::move(event)) {}
    Wake Wait(int /*stopFd: see Interrupt*/, uint32_t& hints) override
    {
        const Wake wake = FEvent->Wait();
        // After a slice the hints are 0, which makes Events check only that the converter still
        // answers.
        hints = wake == Wake::Event ? uint32_t{kNotified} : 0u;
        return wake;
    }
    void Interrupt() override { FEvent->Interrupt(); }

private:
    std::shared_ptr<D2xxEvent> FEvent;
};

// Drives one converter through the library taken in Open. The other calls use FLib without testing
// it, so Open has to come first; Apply then sets the line and records the framing that Write uses
// for its timing.
class D2xxBackend final : public PortBackend
{
public:
    explicit D2xxBackend(const QString& serial) : FSerial(serial) {}
    ~D2xxBackend() override
    {
        // Runs while FLib and FEvent are still held, so the library is loaded and the event object
        // exists until the handle is closed.
        if (FHandle != nullptr)
            FLib->Close(FHandle);
    }

    TTypPortu Kind() const override { return tpUSB; }
    intptr_t Handle() const override { return reinterpret_cast<intptr_t>(FHandle); }

    PortProblem Open() override
    {
        // Kept for the life of the port, so a later UseLibrary does not change the library under
        // an open handle.
        FLib = d2xx::CurrentLibrary();
        d2xx::Handle h = nullptr;
        const Status s = FLib->OpenEx(FSerial.toLocal8Bit(), h);
        // A null handle counts as a failure even when the status is kOk.
        if (s != d2xx::kOk || h == nullptr) {
            PortProblem p = Problem(s, QStringLiteral("FT_OpenEx"));
            if (s == kFtDeviceNotFound)
                p.fault = PortFault::NoDevice;
            else if (s == kFtDeviceNotOpened)
                p.fault = PortFault::Busy;
            return p;
        }
        // Set only after success, so the destructor never closes a handle that was not opened.
        FHandle = h;
        FStepBytes = ConverterStepBytes(*FLib, FSerial);
        return {};
    }

    PortProblem Apply(const PortSettings& s) override
    {
        // Indexed by the numeric value of FlowControl, clamped to 0..2 below: 5 would select
        // XON/XOFF and -1 no flow control. The order must match that enumeration.
        static constexpr unsigned short kFlow[] = {kFtFlowNone, kFtFlowRtsCts, kFtFlowXonXoff};
        // Data bits other than 7 become 8, and stop bits other than two become one.
        const uint8_t wordLength = s.DataBits == 7 ? 7 : 8;
        const uint8_t stopBits = s.StopBits == sbTwoStopBits ? kFtStopBits2 : kFtStopBits1;
        // In this order, stopping at the first refusal.
        const std::pair<const char*, std::function<Status()>> steps[] = {
            {"FT_SetBaudRate", [&] { return FLib->SetBaudRate(FHandle, s.BaudRate); }},
            {"FT_SetDataCharacteristics",
             [&] {
                 return FLib->SetDataCharacteristics(FHandle, wordLength, stopBits,
                                                     static_cast<uint8_t>(s.Parity));
             }},
            {"FT_SetFlowControl",
             [&] { return FLib->SetFlowControl(FHandle, kFlow[std::clamp(int(s.FlowControl), 0, 2)], kFtXon, kFtXoff); }},
            {s.EnableDTR ? "FT_SetDtr" : "FT_ClrDtr",
             [&] { return s.EnableDTR ? FLib->SetDtr(FHandle) : FLib->ClrDtr(FHandle); }},
            {"FT_SetLatencyTimer", [&] { return FLib->SetLatencyTimer(FHandle, s.USBLatencyTimer); }},
            {"FT_SetTimeouts",
             [&] { return FLib->SetTimeouts(FHandle, s.USBReadTimeOut, s.USBWriteTimeOut); }},
            {"FT_SetBitMode",
             [&] {
                 return FLib->SetBitMode(FHandle, s.FTDIBitMask, FTDIBitModeValue(s.FTDIBitMode));
             }},
        };
        // The steps run only here. A refusal does not undo the earlier ones: if FT_SetFlowControl
        // fails, the new baud rate is already in force while FFraming still holds the old
        // settings.
        for (const auto& [name, call] : steps)
            if (const Status status = call(); status != d2xx::kOk)
                return Problem(status, QString::fromLatin1(name));
        // Recorded once every step has succeeded, with the data and stop bits actually sent, so
        // that line times match the converter and not the raw request.
        FFraming = s;
        FFraming.DataBits = wordLength;
        FFraming.StopBits = s.StopBits == sbTwoStopBits ? sbTwoStopBits : sbOneStopBit;
        return {};
    }

    // Over when the converter's transmit queue is empty and the frame's time on the line
    // has passed since the write began.
    IoResult Write(const uint8_t* data, int32_t count) override
    {
        // Taken before FT_Write, because bytes may start going out while that call is still
        // running.
        const auto began = std::chrono::steady_clock::now();
        uint32_t written = 0;
        const Status s = FLib->Write(FHandle, data, static_cast<uint32_t>(count), written);
        if (s != d2xx::kOk)
            return {0, Problem(s, QStringLiteral("FT_Write")), {}};
        IoResult r{static_cast<int32_t>(written), {}, {}};
        int32_t queued = 0;
        r.problem = WaitTransmitted(
            [this](int32_t& q) {
                uint32_t rx = 0, tx = 0, events = 0;
                const Status st = FLib->GetStatus(FHandle, rx, tx, events);
                // On a failed call tx may be 0, which looks like an empty queue; the returned
                // problem is what tells the two apart.
                q = static_cast<int32_t>(tx);
                return st == d2xx::kOk ? PortProblem{}
                                       : Problem(st, QStringLiteral("FT_GetStatus"));
            },
            LineTime(FFraming, 1), StallLimit(FFraming, FStepBytes), FSerial, queued);
        // Reports 0 bytes although the library had accepted some, so a caller must not read 0 as
        // proof that nothing was sent.
        if (r.problem)
            return {0, r.problem, {}};
        // Counted from the start, so time already spent waiting is not added again. If the frame
        // needs 10 ms and 8 ms have passed, 2 ms remain. It uses the accepted count, which may be
        // below the requested one.
        r.onLineUntil = began + LineTime(FFraming, r.count);
        return r;
    }

    IoResult Read(uint8_t* data, int32_t count) override
    {
        uint32_t read = 0;
        const Status s = FLib->Read(FHandle, data, static_cast<uint32_t>(count), read);
        if (s != d2xx::kOk)
            return {0, Problem(s, QStringLiteral("FT_Read"))};
        // May be fewer bytes than asked for, without a problem being set.
        return {static_cast<int32_t>(read), {}};
    }

    int32_t InQue() override
    {
        uint32_t rx = 0, tx = 0, events = 0;
        // A failed status call also gives 0, so an empty queue here does not prove the converter
        // is present; Events reports a loss.
        return FLib->GetStatus(FHandle, rx, tx, events) == d2xx::kOk ? static_cast<int32_t>(rx) : 0;
    }

    int32_t OutQue() override
    {
        uint32_t rx = 0, tx = 0, events = 0;
        return FLib->GetStatus(FHandle, rx, tx, events) == d2xx::kOk ? static_cast<int32_t>(tx) : 0;
    }

    void Purge(bool input, bool output) override
    {
        // Both directions give mask 3. With neither chosen the mask is 0 and the library is not
        // called.
        const uint32_t mask = (input ? uint32_t{kFtPurgeRx} : 0u) | (output ? uint32_t{kFtPurgeTx} : 0u);
        if (mask != 0)
            FLib->Purge(FHandle, mask);
    }

    bool SetDTR(bool on) override
    {
        return (on ? FLib->SetDtr(FHandle) : FLib->ClrDtr(FHandle)) == d2xx::kOk;
    }

    bool SetRTS(bool on) override
    {
        return (on ? FLib->SetRts(FHandle) : FLib->ClrRts(FHandle)) == d2xx::kOk;
    }

    std::optional<ModemLines> Lines() override
    {
        uint32_t status = 0;
        if (FLib->GetModemStatus(FHandle, status) != d2xx::kOk)
            return std::nullopt;
        // A status of 0x30 means both lines are on, 0x10 only CTS.
        return ModemLines{(status & kFtModemCts) != 0, (status & kFtModemDsr) != 0};
    }

    std::unique_ptr<PortWatcher> CreateWatcher(PortProblem& problem) override
    {
        auto event = std::make_shared<D2xxEvent>();
        const Status s = FLib->SetEventNotification(FHandle, kFtEventRxChar | kFtEventModemStatus,
                                                    event->Handle());
        if (s != d2xx::kOk) {
            problem = Problem(s, QStringLiteral("FT_SetEventNotification"));
            return nullptr;
        }
        // The backend keeps one share because the library holds a bare pointer, and the watcher
        // takes the other. Replacing the old event only after the new one is registered keeps it
        // alive until the library has switched over.
        FEvent = event;
        return std::make_unique<D2xxWatcher>(std::move(event));
    }

    PortEvents Events(uint32_t hints) override
    {
        PortEvents e;
        uint32_t rx = 0, tx = 0, events = 0;
        // Also the liveness test: a converter that went away answers with an error.
        if (FLib->GetStatus(FHandle, rx, tx, events) != d2xx::kOk) {
            e.lost = true;
            return e;
        }
        if (hints & kNotified) {
            if (rx > 0)
                e.rxCount = static_cast<int32_t>(rx);
            // The hint does not say which event came, so the lines are read after every
            // notification, even one for received bytes.
            e.lines = Lines();
        }
        return e;
    }

    bool EEUserSize(uint32_t& size) override
    {
        // The user area and version calls reduce the status to true or false, so the reason for a
        // failure is not passed on.
        return FLib->EE_UASize(FHandle, size) == d2xx::kOk;
    }
    bool EEUserRead(uint8_t* data, uint32_t count, uint32_t& read) override
    {
        return FLib->EE_UARead(FHandle, data, count, read) == d2xx::kOk;
    }
    bool EEUserWrite(const uint8_t* data, uint32_t count) override
    {
        return FLib->EE_UAWrite(FHandle, data, count) == d2xx::kOk;
    }
    bool DriverVersion(uint32_t& version) override
    {
        return FLib->GetDriverVersion(FHandle, version) == d2xx::kOk;
    }

private:
    PortProblem Problem(Status s, const QString& call) const
    {
        PortProblem p;
        p.ftStatus = s;
        p.what = call;
        // Status 18 has two causes. If the library did not load, the problem names the library; if
        // only one function is absent, it is reported as a device status with the converter's
        // serial number.
        if (s == d2xx::kLibraryMissing && !FLib->Loaded()) {
            p.fault = PortFault::LibraryMissing;
            p.device = FLib->Name();
        } else {
            p.fault = PortFault::DeviceStatus;
            p.device = FSerial;
        }
        return p;
    }

    QString FSerial;
    PortSettings FFraming; // as applied: speed and framing time the line
    std::shared_ptr<const Library> FLib;
    d2xx::Handle FHandle = nullptr;
    std::shared_ptr<D2xxEvent> FEvent;
    int32_t FStepBytes = 512; // see ConverterStepBytes
};

} // namespace

std::unique_ptr<PortBackend> MakeD2xxBackend(const QString& serial)
{
    // Only stores the serial number; the library is not touched until Open.
    return std::make_unique<D2xxBackend>(serial);
}

} // namespace klv05::serial
