#ifndef KLV05_SERIAL_PORT_BACKEND_H
#define KLV05_SERIAL_PORT_BACKEND_H

// Module-internal: the small interface behind TComPort that each kind of port implements
// (tty_port.cpp, d2xx_port.cpp, null_port.cpp). No OS types here.

#include "serial/port_types.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace klv05::serial {

// Why an operation on a port failed: a closed set of causes, the OS error or converter status
// captured where it happened, and the device it concerns.
enum class PortFault {
    None,
    NoDevice,       // nothing behind the name (no such device node, no such converter)
    NotMapped,      // the COM number has no device node
    AccessDenied,   // EACCES / EPERM on the device node
    Busy,           // open elsewhere, or locked by another program
    NotSerial,      // the node is not a terminal device
    Unsupported,    // a setting the device cannot do
    Io,             // an OS call failed (sysError)
    Stalled,        // a write made no progress in time
    Hangup,         // the device hung up or went away
    LibraryMissing, // the converter library (or one of its functions) is not there
    DeviceStatus,   // the converter library answered with a non-zero status (ftStatus)
};

struct PortProblem
{
    PortFault fault = PortFault::None;
    int sysError = 0;      // errno at the point of failure
    uint32_t ftStatus = 0; // converter library status
    QString device;        // device path or converter serial number
    QString what;          // the operation or setting concerned, for the text

    explicit operator bool() const { return fault != PortFault::None; }
    static PortProblem Errno(PortFault f, int err, const QString& dev, const QString& op = {});
};

// A clear text about the cause, naming the device; empty for PortFault::None. Shown below the
// fixed error text and kept in TComPort::LastErrorDetail().
QString DescribeProblem(const PortProblem& problem);

// The settings a backend applies, copied from the component when the port is opened or set up.
struct PortSettings
{
    uint32_t BaudRate = 115200;
    uint8_t DataBits = 8;
    TParity Parity = prNone;
    TStopBits StopBits = sbOneStopBit;
    TFlowControl FlowControl = fcNone;
    bool EnableDTR = false;
    int32_t WriteBufSize = 2048;
    int32_t ReadBufSize = 2048;
    uint8_t USBLatencyTimer = 1;
    uint32_t USBReadTimeOut = 1;
    uint32_t USBWriteTimeOut = 1000;
    TFTDIBitMode FTDIBitMode = fbmNormal;
    uint8_t FTDIBitMask = 0;
};

struct IoResult
{
    int32_t count = 0;
    PortProblem problem;
    // A write: when its last byte has passed the line at the port's speed and framing,
    // counted from the moment the write began. The driver may report an empty queue much
    // earlier (a pty at once); the write is not over before this.
    std::chrono::steady_clock::time_point onLineUntil{};
};

// A write whose byte count (or transmit queue) has not moved for longer than this has
// failed; progress is looked at in slices of at most kWriteSlice. At low speeds the limit
// is longer (StallLimit).
constexpr std::chrono::milliseconds kWriteStall{1000};
constexpr std::chrono::milliseconds kWriteSlice{250};

// What a UART takes from the kernel's queue at once when the driver does not say (a 16550).
constexpr int32_t kDefaultFifoBytes = 16;
// The queue of a device that moves its bytes in steps of `fifoBytes` goes down only once
// per step's time on the line: at 1200 baud a 16550 takes 133 ms per step, a USB adapter's
// 512-byte packet 4.3 s. A write stalls after kWriteStall, or after kStallFifos steps'
// time where that is longer.
constexpr int kStallFifos = 3;
std::chrono::nanoseconds StallLimit(const PortSettings& s, int32_t fifoBytes);

// How long `count` characters hold the line at the speed and framing of `s` (start bit,
// data bits, parity bit, stop bits); zero without a speed.
std::chrono::nanoseconds LineTime(const PortSettings& s, int32_t count);

// Waits until the transmit queue is empty. `outQue` gives the bytes still queued (or a
// problem). The queue is looked at after the time its bytes need, at least every
// kWriteSlice; when it has not gone down for more than `stallLimit` the write has failed
// (PortFault::Stalled, naming `device`). `queued` is what was left in the queue at the end.
PortProblem WaitTransmitted(const std::function<PortProblem(int32_t& queued)>& outQue,
                            std::chrono::nanoseconds charTime, std::chrono::nanoseconds stallLimit,
                            const QString& device, int32_t& queued);

struct ModemLines
{
    bool cts = false;
    bool dsr = false;
    bool operator==(const ModemLines&) const = default;
};

// Changes of CTS and DSR that the driver counted since the last look.
struct LineCounts
{
    int cts = 0;
    int dsr = 0;
};

// What the event thread learnt after a wake-up.
struct PortEvents
{
    bool lost = false;
    int32_t rxCount = -1;             // received bytes waiting; -1 = no receive event
    std::optional<ModemLines> lines;  // current lines, when they may have changed
    std::optional<LineCounts> counted; // with `lines`, where the driver counts changes
};

// How many change events one modem line gets after a look at it. Lines are looked at in
// slices, so a pulse or two changes within one slice leave the line as it was; a driver's
// transition counter (`counted`, -1 without one) still shows them. `changed`: the line
// differs from what was last reported. The counter and the line are not read at one
// instant, and some drivers count a change later than the line shows it (or count two quick
// edges as one), so the result always agrees with `changed` (odd when it changed), and a
// change reported ahead of the counter is kept in `ahead` (0 or 1, per line) and not
// reported again when the counter catches up. At most kMaxLineEvents per look.
constexpr int kMaxLineEvents = 16;
int LineChangeEvents(int counted, bool changed, int& ahead);

// Waits for the next thing to look at on an open port. Owned by the port's event thread;
// never touches the port handle itself, so it stays valid after the port closes.
class PortWatcher
{
public:
    enum class Wake { Stop, Event, Slice };
    virtual ~PortWatcher() = default;
    // Waits for a port event, the end of the backend's time slice, or stopFd readable.
    // `hints` receives the backend's own wake reasons, handed back to PortBackend::Events().
    virtual Wake Wait(int stopFd, uint32_t& hints) = 0;
    // Makes a running Wait return (the stop fd is set as well; backends that cannot poll it
    // need this).
    virtual void Interrupt() {}
    // Whether arriving bytes wake Wait(). Without a receive handler nobody needs to hear of
    // them (the link reads a tty itself), so the thread stays asleep; the stop fd still
    // wakes it, and a lost device is still found (a tty looks in slices of its own).
    // May be called from any thread.
    virtual void WatchReceived(bool /*on*/) {}
};

// One open port. All calls come with the component's I/O lock held (shared for data and
// queries, exclusive for opening, setup and closing); the destructor releases the handle.
class PortBackend
{
public:
    virtual ~PortBackend() = default;
    virtual TTypPortu Kind() const = 0;
    virtual PortProblem Open() = 0;
    virtual PortProblem Apply(const PortSettings& settings) = 0;
    virtual IoResult Write(const uint8_t* data, int32_t count) = 0;
    virtual IoResult Read(uint8_t* data, int32_t count) = 0;
    virtual int32_t InQue() = 0;
    virtual int32_t OutQue() = 0;
    virtual void Purge(bool input, bool output) = 0;
    virtual bool SetDTR(bool on) = 0;
    virtual bool SetRTS(bool on) = 0;
    virtual std::optional<ModemLines> Lines() = 0;
    // The lines when the event thread starts; changes are counted from here on.
    virtual std::optional<ModemLines> WatchLines() { return Lines(); }
    // The watcher for the event thread; null with a problem when notifications cannot be had.
    virtual std::unique_ptr<PortWatcher> CreateWatcher(PortProblem& problem) = 0;
    // Looks at the port after the watcher woke (hints from the watcher).
    virtual PortEvents Events(uint32_t hints) = 0;
    // The raw handle (fd, converter handle); -1 when there is none.
    virtual intptr_t Handle() const = 0;
    // An fd that polls readable when received bytes wait; -1 when there is none.
    virtual int PollFd() const { return -1; }
    // The converter's EEPROM user area.
    virtual bool EEUserSize(uint32_t& /*size*/) { return false; }
    virtual bool EEUserRead(uint8_t* /*data*/, uint32_t /*count*/, uint32_t& /*read*/) { return false; }
    virtual bool EEUserWrite(const uint8_t* /*data*/, uint32_t /*count*/) { return false; }
    // The converter driver's version; false for other ports.
    virtual bool DriverVersion(uint32_t& /*version*/) { return false; }
};

// The backends. `path` is the device node (for COM), `serial` the converter's serial number.
std::unique_ptr<PortBackend> MakeTtyBackend(const QString& path);
std::unique_ptr<PortBackend> MakeD2xxBackend(const QString& serial);
std::unique_ptr<PortBackend> MakeNullBackend();

} // namespace klv05::serial

#endif
