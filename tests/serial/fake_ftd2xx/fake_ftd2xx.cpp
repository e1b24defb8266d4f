// A stand-in for the converter library, for tests: each "converter" is a loopback to an fd
// that the test gives it (one end of a socketpair or a pty), so a test peer or the device
// simulator sits on the other end. The test plugs and unplugs converters, sets their modem
// lines, makes calls fail and reads back what the port set, through the klvfake_ functions.

#include "serial/d2xx_abi.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// One simulated converter, shared by its entry in gDevices and by the Handle open on it.
// Unplugging drops the list's reference and closing drops the handle's; whichever goes last runs
// the destructor, so an unplugged converter that is still open stays valid memory until FT_Close.
struct Device
{
    std::string serial;
    std::string description;
    int wire = -1;
    // Goes from true to false once and never back. Plugging the same serial again makes a new
    // Device, so old handles stay dead.
    bool plugged = true;
    // Allows one handle at a time: FT_OpenEx refuses while it is set, and FT_Close clears it.
    bool open = false;
    // Sized and zero-filled when plugged and never resized, so its size is the fixed capacity that
    // the FT_EE_UA calls work within.
    std::vector<unsigned char> eeUser;
    // Nothing clears these on FT_Close, so a test can still read them after the port has closed,
    // as long as the converter stays plugged.
    std::map<std::string, long> settings; // what the port set, by name
    // What FT_GetStatus reports as still to transmit, and how much of it goes per call.
    uint32_t txQueued = 0;
    // Subtracted after each FT_GetStatus report. Neither transmit figure follows FT_Write, whose
    // bytes go straight to the wire.
    uint32_t txDrainPerCall = 0;
    unsigned long modem = 0;
    // Event bits gathered since the last FT_GetStatus, which hands them out and zeroes them.
    uint32_t pendingEvents = 0;
    // Belongs to the caller of FT_SetEventNotification. It must outlive its registration, which
    // ends when another event replaces it or at FT_Close.
    FT_EVENT_HANDLE* event = nullptr;
    uint32_t eventMask = 0;

    // Notices bytes arriving on the wire and signals the registered event.
    int wake = -1;
    std::thread watcher;

    // Stops the watcher before closing the descriptors it polls. The join waits for a thread that
    // may be waiting for gMutex, so running this with gMutex held could deadlock. A Device refused
    // by klvfake_Plug has no thread and skips the join.
    ~Device()
    {
        if (watcher.joinable()) {
            const uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
            watcher.join();
        }
        if (wake >= 0)
            ::close(wake);
        if (wire >= 0)
            ::close(wire);
    }
};

// What an FT_HANDLE points to. It owns a reference to the device, so a lookup through a live
// handle never meets a freed Device, even after klvfake_Unplug.
struct Handle
{
    std::shared_ptr<Device> dev;
};

// Everything below is guarded by gMutex. Device objects are only ever released with gMutex
// unlocked (their destructor joins the watcher, which takes gMutex).
std::mutex gMutex;
// The order is visible from outside: FT_GetDeviceInfoList reports the converters in this order.
std::vector<std::shared_ptr<Device>> gDevices; // plugged converters
// The handles open now. A handle from the caller is checked against this set before it is
// dereferenced, so a closed or made-up one is answered with a status instead of a bad memory
// access.
std::set<Handle*> gHandles;
// One pending failure for each function name, whichever converter the call is for.
std::map<std::string, FT_STATUS> gFailNext;
// Opens of these serial numbers wait until released (klvfake_HoldOpen).
std::set<std::string> gHeldOpens;
// Used with gMutex; its waiters test gHeldOpens.
std::condition_variable gOpenReleased;

// Call with gMutex held. The bits are recorded even when no event is registered or the mask leaves
// them out, so FT_GetStatus still reports them. The event's own mutex is taken inside gMutex, so
// code holding eMutex must not call into this library, or the two locks could be taken in opposite
// orders.
void Signal(Device& d, uint32_t bits)
{
    d.pendingEvents |= bits;
    if (d.event == nullptr || (d.eventMask & bits) == 0)
        return;
    pthread_mutex_lock(&d.event->eMutex);
    // Set under eMutex along with the signal, so a waiter that checks iVar before it sleeps
    // doesn't miss a wake-up that came early.
    d.event->iVar = 1;
    pthread_cond_signal(&d.event->eCondVar);
    pthread_mutex_unlock(&d.event->eMutex);
}

// Body of the watcher thread. The plain pointer stays valid because ~Device joins this thread
// before the members go away. The wire and wake descriptors are read without gMutex, as they are
// set before the thread starts and stay unchanged while it runs.
void Watch(Device* d)
{
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    // Edge-triggered, because this thread never reads the wire: bytes stay there until FT_Read or
    // FT_Purge takes them, and a level-triggered watch would report them again and again in a busy
    // loop. With EPOLLET a new arrival gives a new report.
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = d->wire;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, d->wire, &ev);
    // Level-triggered, so the stop request from ~Device is seen even if it was written before this
    // thread reached epoll_wait.
    ev.events = EPOLLIN;
    ev.data.fd = d->wake;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, d->wake, &ev);
    for (;;) {
        epoll_event got[2];
        const int n = ::epoll_wait(ep, got, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        bool stop = false, rx = false;
        for (int i = 0; i < n; ++i) {
            if (got[i].data.fd == d->wake)
                stop = true;
            else if (got[i].events & EPOLLIN)
                rx = true;
        }
        // Stop wins over bytes that arrived in the same round, as the device is already being
        // destroyed and nobody is left to notify.
        if (stop)
            break;
        if (rx) {
            std::lock_guard lock(gMutex);
            Signal(*d, kFtEventRxChar);
        }
    }
    ::close(ep);
}

// Call with gMutex held. Serials are unique in gDevices because klvfake_Plug refuses a second one,
// so the first match is the only one. Unplugged converters are not found, even while a handle
// still holds them.
std::shared_ptr<Device> FindPlugged(const std::string& serial)
{
    for (const auto& d : gDevices)
        if (d->serial == serial)
            return d;
    return nullptr;
}

// Call with gMutex held. A pending failure is used up by the first call that meets it, so the call
// after that works normally. `status` is left alone when nothing is pending.
bool FailNow(const char* function, FT_STATUS& status)
{
    const auto it = gFailNext.find(function);
    if (it == gFailNext.end())
        return false;
    status = it->second;
    gFailNext.erase(it);
    return true;
}

// Looks the handle up (under gMutex): kFtOk and the device, or the status to answer.
FT_STATUS Lookup(FT_HANDLE h, const char* function, std::shared_ptr<Device>& dev)
{
    auto* handle = static_cast<Handle*>(h);
    // The order of the checks matters: the set is searched by pointer value before anything is
    // read through it, and a bad handle or an unplugged converter answers before FailNow, so a
    // pending failure waits for a call that would otherwise have gone ahead.
    if (gHandles.count(handle) == 0)
        return kFtInvalidHandle;
    dev = handle->dev;
    if (!dev->plugged)
        return kFtIoError;
    FT_STATUS status = kFtOk;
    return FailNow(function, status) ? status : kFtOk;
}

// The common shape of a call that records one or more settings.
template <class Fn>
FT_STATUS WithDevice(FT_HANDLE h, const char* function, Fn&& fn)
{
    // Held while `fn` runs, so all the settings of one call appear together to klvfake_Get. `fn`
    // must therefore not take gMutex again. The local reference is dropped under the lock, but it
    // is never the last one: the handle keeps its own, and FT_Close needs the lock to remove that.
    std::lock_guard lock(gMutex);
    std::shared_ptr<Device> dev;
    if (const FT_STATUS s = Lookup(h, function, dev); s != kFtOk)
        return s;
    return fn(*dev);
}

// Bytes that can be read without blocking; a failed request counts as none, so callers treat a
// broken wire as empty.
int Available(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace

extern "C" {

// ---- the library's calls -------------------------------------------------------------

__attribute__((visibility("default"))) FT_STATUS FT_OpenEx(void* arg, uint32_t flags,
                                                           FT_HANDLE* handle)
{
    // Opening by serial number is the one way supported; other flags are refused before `handle`
    // is written.
    if (handle == nullptr || arg == nullptr || flags != kFtOpenBySerialNumber)
        return kFtInvalidParameter;
    *handle = nullptr;
    std::unique_lock lock(gMutex);
    // The wait lets go of gMutex, so other calls and the test's controls carry on meanwhile. The
    // converter is looked up after the wait, so one that was unplugged during the hold is not
    // found, and one plugged during it is.
    gOpenReleased.wait(lock, [&] { return gHeldOpens.count(static_cast<const char*>(arg)) == 0; });
    FT_STATUS status = kFtOk;
    if (FailNow("FT_OpenEx", status))
        return status;
    auto dev = FindPlugged(static_cast<const char*>(arg));
    if (!dev)
        return kFtDeviceNotFound;
    // A second open is refused with a different status from an unknown serial, so the caller can
    // tell a busy converter from a missing one.
    if (dev->open)
        return kFtDeviceNotOpened;
    dev->open = true;
    auto* h = new Handle{dev};
    gHandles.insert(h);
    *handle = h;
    return kFtOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_Close(FT_HANDLE h)
{
    // Both owners are declared outside the locked block so that they are destroyed after it. This
    // may be the last reference to an unplugged device, and its destructor joins the watcher.
    std::unique_ptr<Handle> handle;
    std::shared_ptr<Device> dev;
    {
        std::lock_guard lock(gMutex);
        auto* raw = static_cast<Handle*>(h);
        // Erasing doubles as the validity check: closing twice finds nothing the second time and
        // answers kFtInvalidHandle without touching freed memory. An unplugged converter passes,
        // so its handle can still be released.
        if (gHandles.erase(raw) == 0)
            return kFtInvalidHandle;
        handle.reset(raw);
        dev = std::move(handle->dev);
        dev->open = false;
        // Signal runs under gMutex too, so once this block is left the watcher can't touch the
        // caller's event any more, and the caller may destroy it.
        dev->event = nullptr;
        dev->eventMask = 0;
    }
    return kFtOk; // dev and handle released here, unlocked
}

__attribute__((visibility("default"))) FT_STATUS FT_SetBaudRate(FT_HANDLE h, unsigned long baud)
{
    return WithDevice(h, "FT_SetBaudRate", [&](Device& d) {
        d.settings["baud"] = static_cast<long>(baud);
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS
FT_SetDataCharacteristics(FT_HANDLE h, unsigned char wordLength, unsigned char stopBits,
                          unsigned char parity)
{
    return WithDevice(h, "FT_SetDataCharacteristics", [&](Device& d) {
        // Checked before anything is stored, so a refused call leaves the earlier settings whole.
        // Stop bits of 1 are refused: the accepted values are 0 and 2.
        if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
            return FT_STATUS{kFtInvalidParameter};
        d.settings["wordLength"] = wordLength;
        d.settings["stopBits"] = stopBits;
        d.settings["parity"] = parity;
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_SetFlowControl(FT_HANDLE h, unsigned short flow,
                                                                   unsigned char xon,
                                                                   unsigned char xoff)
{
    return WithDevice(h, "FT_SetFlowControl", [&](Device& d) {
        d.settings["flow"] = flow;
        d.settings["xon"] = xon;
        d.settings["xoff"] = xoff;
        return FT_STATUS{kFtOk};
    });
}

// Defines one modem line call. #Name turns the function's name into the string that
// klvfake_FailNext matches. The set and clear calls of a line share a key, so the last one wins:
// FT_SetDtr and then FT_ClrDtr leaves "dtr" at 0, while a line never touched reads as -1.
#define KLVFAKE_LINE(Name, Key, Value)                                                         \
    __attribute__((visibility("default"))) FT_STATUS Name(FT_HANDLE h)                         \
    {                                                                                          \
        return WithDevice(h, #Name, [](Device& d) {                                            \
            d.settings[Key] = Value;                                                           \
            return FT_STATUS{kFtOk};                                                           \
        });                                                                                    \
    }
KLVFAKE_LINE(FT_SetDtr, "dtr", 1)
KLVFAKE_LINE(FT_ClrDtr, "dtr", 0)
KLVFAKE_LINE(FT_SetRts, "rts", 1)
KLVFAKE_LINE(FT_ClrRts, "rts", 0)
#undef KLVFAKE_LINE

__attribute__((visibility("default"))) FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, unsigned char ms)
{
    return WithDevice(h, "FT_SetLatencyTimer", [&](Device& d) {
        d.settings["latency"] = ms;
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_SetTimeouts(FT_HANDLE h, unsigned long readMs,
                                                                unsigned long writeMs)
{
    return WithDevice(h, "FT_SetTimeouts", [&](Device& d) {
        // FT_Read takes its waiting time from here; the write timeout is recorded and not applied
        // by FT_Write.
        d.settings["readTimeout"] = static_cast<long>(readMs);
        d.settings["writeTimeout"] = static_cast<long>(writeMs);
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_SetBitMode(FT_HANDLE h, unsigned char mask,
                                                               unsigned char mode)
{
    return WithDevice(h, "FT_SetBitMode", [&](Device& d) {
        d.settings["bitMask"] = mask;
        d.settings["bitMode"] = mode;
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_Write(FT_HANDLE h, void* buffer,
                                                          uint32_t count, uint32_t* written)
{
    // The lock covers the lookup alone, so a write that blocks on a full wire doesn't stop the
    // other calls. The reference taken here keeps the descriptor open even if the handle is closed
    // meanwhile, and it is released unlocked.
    std::shared_ptr<Device> dev;
    {
        std::lock_guard lock(gMutex);
        if (const FT_STATUS s = Lookup(h, "FT_Write", dev); s != kFtOk)
            return s;
    }
    uint32_t done = 0;
    // A write may take part of the data, so the rest is offered again. With 100 bytes, if 60 are
    // taken and the next write fails, `written` gets 60 and the answer is kFtIoError. A count of 0
    // succeeds without touching the wire.
    while (done < count) {
        const ssize_t n = ::write(dev->wire, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    if (written != nullptr)
        *written = done;
    return done == count ? kFtOk : kFtIoError;
}

__attribute__((visibility("default"))) FT_STATUS FT_Read(FT_HANDLE h, void* buffer, uint32_t count,
                                                         uint32_t* read)
{
    std::shared_ptr<Device> dev;
    long timeoutMs = 0;
    {
        std::lock_guard lock(gMutex);
        if (const FT_STATUS s = Lookup(h, "FT_Read", dev); s != kFtOk)
            return s;
        // Looked up with count() first because operator[] would insert an entry, and klvfake_Get
        // would then report 0 instead of -1 for a timeout the port never set. Without a timeout
        // the read doesn't wait.
        timeoutMs = dev->settings.count("readTimeout") ? dev->settings["readTimeout"] : 0;
    }
    // Like the converter: waits up to the read timeout for the whole count, then gives
    // what is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asking for 10 bytes with a 50 ms timeout and 4 on the wire, this loops until the 50 ms are
    // over, and then the read below returns the 4 with kFtOk: a short read is not an error.
    for (;;) {
        if (static_cast<uint32_t>(Available(dev->wire)) >= count)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        // Bytes already there keep the fd readable, so more are looked for in short steps.
        pollfd p{dev->wire, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long>(left, 10)));
    }
    // Counted afresh, since more may have come after the last look. The limit keeps the read
    // within the caller's buffer, and the read is skipped at 0 because it could block on an empty
    // wire.
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(Available(dev->wire)));
    ssize_t got = n > 0 ? ::read(dev->wire, buffer, n) : 0;
    if (read != nullptr)
        *read = got > 0 ? static_cast<uint32_t>(got) : 0;
    return got >= 0 ? kFtOk : kFtIoError;
}

__attribute__((visibility("default"))) FT_STATUS FT_GetStatus(FT_HANDLE h, uint32_t* rxBytes,
                                                              uint32_t* txBytes, uint32_t* events)
{
    return WithDevice(h, "FT_GetStatus", [&](Device& d) {
        if (rxBytes != nullptr)
            *rxBytes = static_cast<uint32_t>(Available(d.wire));
        if (txBytes != nullptr)
            *txBytes = d.txQueued;
        // Taken off after reporting, so the first call shows the full amount: 100 queued with 40
        // per call gives 100, 60, 20, 0. The min stops the unsigned value from wrapping below
        // zero.
        d.txQueued -= std::min(d.txQueued, d.txDrainPerCall);
        if (events != nullptr)
            *events = d.pendingEvents;
        // Reading clears the bits, even when `events` is null, so each one is reported once.
        d.pendingEvents = 0;
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_GetModemStatus(FT_HANDLE h,
                                                                   unsigned long* status)
{
    return WithDevice(h, "FT_GetModemStatus", [&](Device& d) {
        if (status != nullptr)
            *status = d.modem;
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_Purge(FT_HANDLE h, unsigned long mask)
{
    return WithDevice(h, "FT_Purge", [&](Device& d) {
        // Masks add up over calls, so a test can see every kind of purge asked for since the
        // converter was plugged.
        d.settings["purged"] |= static_cast<long>(mask);
        if (mask & kFtPurgeRx) {
            char buf[256];
            // Available is asked before each read so that the loop ends on an empty wire instead
            // of blocking there with gMutex held.
            while (Available(d.wire) > 0 && ::read(d.wire, buf, sizeof buf) > 0) {
            }
        }
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_SetEventNotification(FT_HANDLE h,
                                                                         uint32_t mask,
                                                                         void* event)
{
    return WithDevice(h, "FT_SetEventNotification", [&](Device& d) {
        // Registering doesn't signal events that are already pending; they wait in pendingEvents
        // for FT_GetStatus. A null event turns notification off.
        d.event = static_cast<FT_EVENT_HANDLE*>(event);
        d.eventMask = mask;
        d.settings["eventMask"] = mask;
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_EE_UASize(FT_HANDLE h, uint32_t* size)
{
    return WithDevice(h, "FT_EE_UASize", [&](Device& d) {
        if (size != nullptr)
            *size = static_cast<uint32_t>(d.eeUser.size());
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_EE_UARead(FT_HANDLE h, unsigned char* data,
                                                              uint32_t count, uint32_t* read)
{
    return WithDevice(h, "FT_EE_UARead", [&](Device& d) {
        // Asking for more than the area holds gives what there is and still succeeds: 64 wanted of
        // 32 copies 32 and sets `read` to 32.
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(d.eeUser.size()));
        std::copy_n(d.eeUser.begin(), n, data);
        if (read != nullptr)
            *read = n;
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_EE_UAWrite(FT_HANDLE h, unsigned char* data,
                                                               uint32_t count)
{
    return WithDevice(h, "FT_EE_UAWrite", [&](Device& d) {
        // Unlike a read, a write that is too long is refused whole and changes nothing. A shorter
        // one overwrites the start and leaves the rest as it was.
        if (count > d.eeUser.size())
            return FT_STATUS{kFtInvalidParameter};
        std::copy_n(data, count, d.eeUser.begin());
        return FT_STATUS{kFtOk};
    });
}

__attribute__((visibility("default"))) FT_STATUS FT_CreateDeviceInfoList(uint32_t* count)
{
    // Neither listing call takes a handle or consults gFailNext, so klvfake_FailNext has no effect
    // on them.
    std::lock_guard lock(gMutex);
    if (count != nullptr)
        *count = static_cast<uint32_t>(gDevices.size());
    return kFtOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list,
                                                                      uint32_t* count)
{
    std::lock_guard lock(gMutex);
    if (list == nullptr || count == nullptr)
        return kFtInvalidParameter;
    // `count` goes in as the room in `list` and comes back as the number filled: with room for 4
    // and 2 plugged, 2 nodes are written and `count` becomes 2.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(gDevices.size()));
    for (uint32_t i = 0; i < n; ++i) {
        const Device& d = *gDevices[i];
        FT_DEVICE_LIST_INFO_NODE& node = list[i];
        // Zeroing first, with copies one byte shorter than the fields, keeps the strings
        // terminated even when they are cut.
        std::memset(&node, 0, sizeof node);
        node.Flags = d.open ? 1 : 0;
        node.Type = 5; // a single-channel converter
        node.ID = 0x04036001;
        // Follows the position in gDevices, so it changes for later converters when an earlier one
        // is unplugged.
        node.LocId = i + 1;
        std::strncpy(node.SerialNumber, d.serial.c_str(), sizeof node.SerialNumber - 1);
        std::strncpy(node.Description, d.description.c_str(), sizeof node.Description - 1);
    }
    *count = n;
    return kFtOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_GetLibraryVersion(uint32_t* version)
{
    // A constant, so neither a handle nor gMutex is needed.
    if (version != nullptr)
        *version = 0x00010203;
    return kFtOk;
}

__attribute__((visibility("default"))) FT_STATUS FT_GetDriverVersion(FT_HANDLE h, uint32_t* version)
{
    // Also a constant, but it goes through the handle, so it fails on an unplugged converter.
    return WithDevice(h, "FT_GetDriverVersion", [&](Device&) {
        if (version != nullptr)
            *version = 0x00020304;
        return FT_STATUS{kFtOk};
    });
}

// ---- control of the stand-in, for the tests --------------------------------------------

// Plugs a converter whose wire is `wireFd` (taken over). -1 when one with that serial is
// plugged already.
__attribute__((visibility("default"))) int klvfake_Plug(const char* serial, const char* description,
                                                        int wireFd, unsigned eeUserSize)
{
    // Filled in before the lock is taken, as no other thread can see it yet. The lock is declared
    // after it and so is released first, which lets a refused Device be destroyed unlocked.
    auto dev = std::make_shared<Device>();
    dev->serial = serial;
    dev->description = description;
    dev->wire = wireFd;
    dev->eeUser.assign(eeUserSize, 0);
    dev->wake = ::eventfd(0, EFD_CLOEXEC);
    std::lock_guard lock(gMutex);
    if (FindPlugged(serial)) {
        // Keeps ~Device from closing the descriptor, which stays with the caller when the plug is
        // refused.
        dev->wire = -1; // not ours after all
        return -1;
    }
    // Started after the duplicate check, so a refused Device never has a thread. The raw pointer
    // stays good when `dev` is moved into the list, since the object itself doesn't move.
    dev->watcher = std::thread(Watch, dev.get());
    gDevices.push_back(std::move(dev));
    return 0;
}

// Pulls the converter out: every call on its handles fails from now on. Unless `quiet`, its
// notification event is signalled too (as when the driver wakes waiters on removal).
__attribute__((visibility("default"))) int klvfake_Unplug(const char* serial, int quiet)
{
    std::shared_ptr<Device> gone;
    {
        std::lock_guard lock(gMutex);
        auto it = std::find_if(gDevices.begin(), gDevices.end(),
                               [&](const auto& d) { return d->serial == serial; });
        if (it == gDevices.end())
            return -1;
        // Copied before the erase so that the list doesn't drop the last reference under the lock.
        // If a handle is still open, the wire also stays open until FT_Close.
        gone = *it;
        gDevices.erase(it);
        gone->plugged = false;
        // Signalled directly, not through Signal, so the registered mask doesn't matter and no
        // event bit is recorded; the woken waiter learns of the removal from its next call.
        if (!quiet && gone->event != nullptr) {
            pthread_mutex_lock(&gone->event->eMutex);
            gone->event->iVar = 1;
            pthread_cond_signal(&gone->event->eCondVar);
            pthread_mutex_unlock(&gone->event->eMutex);
        }
    }
    return 0; // released here, unlocked, unless a port still holds it
}

__attribute__((visibility("default"))) int klvfake_SetModemStatus(const char* serial,
                                                                  unsigned long status)
{
    std::lock_guard lock(gMutex);
    auto dev = FindPlugged(serial);
    if (!dev)
        return -1;
    dev->modem = status;
    // Comes after the new value is stored, within the same lock, so a woken port reads the new
    // lines. It is signalled even when the value is the same as before.
    Signal(*dev, kFtEventModemStatus);
    return 0;
}

// A setting the port made on the plugged converter ("baud", "wordLength", "stopBits",
// "parity", "flow", "xon", "xoff", "dtr", "rts", "latency", "readTimeout", "writeTimeout",
// "bitMask", "bitMode", "eventMask", "purged"), or "open"; -1 when unknown.
__attribute__((visibility("default"))) long klvfake_Get(const char* serial, const char* key)
{
    std::lock_guard lock(gMutex);
    auto dev = FindPlugged(serial);
    if (!dev)
        return -1;
    // Answered from the device's own flag, since opening is not stored among the settings.
    if (std::strcmp(key, "open") == 0)
        return dev->open ? 1 : 0;
    const auto it = dev->settings.find(key);
    return it == dev->settings.end() ? -1 : it->second;
}

// FT_GetStatus reports `queued` bytes still to transmit from now on, fewer
// by `drainPerCall` at each call (0: the converter holds them, as under flow control).
__attribute__((visibility("default"))) int klvfake_SetTxQueue(const char* serial, unsigned queued,
                                                              unsigned drainPerCall)
{
    std::lock_guard lock(gMutex);
    auto dev = FindPlugged(serial);
    if (!dev)
        return -1;
    dev->txQueued = queued;
    dev->txDrainPerCall = drainPerCall;
    return 0;
}

// While held, an FT_OpenEx of this serial number waits (an open that takes its time).
__attribute__((visibility("default"))) void klvfake_HoldOpen(const char* serial, int hold)
{
    {
        std::lock_guard lock(gMutex);
        if (hold)
            gHeldOpens.insert(serial);
        else
            gHeldOpens.erase(serial);
    }
    // Wakes every waiting open; each tests its own serial again, so those still held go back to
    // waiting.
    gOpenReleased.notify_all();
}

// The next call of `function` answers `status`.
__attribute__((visibility("default"))) void klvfake_FailNext(const char* function, unsigned status)
{
    std::lock_guard lock(gMutex);
    // A second failure set for the same function before it is used replaces the first; they don't
    // queue.
    gFailNext[function] = status;
}

// Unplugs everything and forgets pending failures. Handles still open stay invalid-safe.
__attribute__((visibility("default"))) void klvfake_Reset(void)
{
    std::vector<std::shared_ptr<Device>> gone;
    {
        std::lock_guard lock(gMutex);
        for (auto& d : gDevices)
            d->plugged = false;
        // Moves the references out so that the destructors run when `gone` goes, after the lock is
        // released. gHandles is left alone, so ports can still close their handles.
        gone.swap(gDevices);
        gFailNext.clear();
        gHeldOpens.clear();
    }
    // The holds were cleared too, so waiting opens go on and answer kFtDeviceNotFound unless their
    // serial has been plugged again by then.
    gOpenReleased.notify_all();
}

} // extern "C"

// Each call is defined with the type the port's binding uses for it.
static_assert(std::is_same_v<decltype(&FT_OpenEx), FT_OpenEx_t>);
// Names with C linkage carry no parameter types, so without these checks a changed signature could
// still link or load and then misread its arguments.
static_assert(std::is_same_v<decltype(&FT_Close), FT_Close_t>);
static_assert(std::is_same_v<decltype(&FT_SetBaudRate), FT_SetBaudRate_t>);
static_assert(std::is_same_v<decltype(&FT_SetDataCharacteristics), FT_SetDataCharacteristics_t>);
static_assert(std::is_same_v<decltype(&FT_SetFlowControl), FT_SetFlowControl_t>);
static_assert(std::is_same_v<decltype(&FT_SetDtr), FT_ModemLine_t>);
static_assert(std::is_same_v<decltype(&FT_ClrDtr), FT_ModemLine_t>);
static_assert(std::is_same_v<decltype(&FT_SetRts), FT_ModemLine_t>);
static_assert(std::is_same_v<decltype(&FT_ClrRts), FT_ModemLine_t>);
static_assert(std::is_same_v<decltype(&FT_SetLatencyTimer), FT_SetLatencyTimer_t>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), FT_SetTimeouts_t>);
static_assert(std::is_same_v<decltype(&FT_SetBitMode), FT_SetBitMode_t>);
static_assert(std::is_same_v<decltype(&FT_Write), FT_Write_t>);
static_assert(std::is_same_v<decltype(&FT_Read), FT_Read_t>);
static_assert(std::is_same_v<decltype(&FT_GetStatus), FT_GetStatus_t>);
static_assert(std::is_same_v<decltype(&FT_GetModemStatus), FT_GetModemStatus_t>);
static_assert(std::is_same_v<decltype(&FT_Purge), FT_Purge_t>);
static_assert(std::is_same_v<decltype(&FT_SetEventNotification), FT_SetEventNotification_t>);
static_assert(std::is_same_v<decltype(&FT_EE_UASize), FT_EE_UASize_t>);
static_assert(std::is_same_v<decltype(&FT_EE_UARead), FT_EE_UARead_t>);
static_assert(std::is_same_v<decltype(&FT_EE_UAWrite), FT_EE_UAWrite_t>);
static_assert(std::is_same_v<decltype(&FT_CreateDeviceInfoList), FT_CreateDeviceInfoList_t>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoList), FT_GetDeviceInfoList_t>);
static_assert(std::is_same_v<decltype(&FT_GetLibraryVersion), FT_GetLibraryVersion_t>);
static_assert(std::is_same_v<decltype(&FT_GetDriverVersion), FT_GetDriverVersion_t>);
