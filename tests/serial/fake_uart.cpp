/*
 * Defines the program's own ioctl(), which answers requests on one chosen tty device from
 * file-wide state and hands the rest to the next ioctl found by dlsym. FakeUart objects hold
 * nothing themselves: their methods write that state, so one may exist at a time. The modem lines
 * and counters share a mutex, and the other values are atomics, so a port's threads can ask while
 * the test changes them.
 */
#include "fake_uart.h"

#include <QFile>

#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <mutex>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<dev_t> gDevice{0}; // 0: no device has fake answers
// The lines and their counters change together, as one step for each read.
std::mutex gLinesMutex;
int gLines = 0; // TIOCM_* bits
int gCtsCount = 0, gDsrCount = 0;
std::atomic<bool> gCounting{false};
std::atomic<int> gFifo{0};
std::atomic<int> gQueued{0};
std::atomic<int64_t> gStepNs{0};
std::atomic<int64_t> gQueueSince{0}; // steady_clock ticks of the first look; 0: not looked at

// Compares the device number, so every descriptor open on that tty matches, however it was opened.
bool IsFakeDevice(int fd)
{
    const dev_t device = gDevice.load();
    struct stat st{};
    return device != 0 && ::fstat(fd, &st) == 0 && st.st_rdev == device;
}

// Works the level out from the time passed, with no timer. With 100 bytes, a FIFO of 16 and a 1 ms
// step, 3.5 ms after the first look 3 steps are over and 100 - 48 = 52 remain; after 7 ms the
// result is held at 0.
int QueuedNow()
{
    const int queued = gQueued.load();
    if (queued <= 0)
        return 0;
    const int64_t now = Clock::now().time_since_epoch().count();
    int64_t since = gQueueSince.load();
    if (since == 0) {
        // The first look starts the clock (unless another thread's look just did).
        since = gQueueSince.compare_exchange_strong(since, now) ? now : since;
    }
    const int64_t step = gStepNs.load();
    if (step <= 0)
        return queued;
    const auto elapsed = Clock::duration(now - since);
    const int64_t steps = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / step;
    return int(std::max<int64_t>(0, queued - steps * std::max(gFifo.load(), 1)));
}

// Answers for the fake device; false passes the request on to the kernel.
bool Answer(unsigned long request, void* arg, int& result)
{
    result = 0;
    switch (request) {
    case TIOCMGET: {
        std::lock_guard lock(gLinesMutex);
        *static_cast<int*>(arg) = gLines;
        return true;
    }
    case TIOCMBIS:
    case TIOCMBIC:
        return true; // the outputs are not looked at
    case TIOCGICOUNT: {
        if (!gCounting)
            return false;
        serial_icounter_struct counts{};
        std::lock_guard lock(gLinesMutex);
        counts.cts = gCtsCount;
        counts.dsr = gDsrCount;
        *static_cast<serial_icounter_struct*>(arg) = counts;
        return true;
    }
    case TIOCGSERIAL:
        if (gFifo.load() <= 0)
            return false;
        *static_cast<serial_struct*>(arg) = serial_struct{};
        static_cast<serial_struct*>(arg)->xmit_fifo_size = gFifo.load();
        return true;
    case TIOCOUTQ:
        *static_cast<int*>(arg) = QueuedNow();
        return true;
    default:
        return false;
    }
}

} // namespace

// Takes the place of the C library's function for calls bound to this program's symbol. Requests
// that Answer turns down still reach the kernel.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int result = 0;
    if (IsFakeDevice(fd) && Answer(request, arg, result))
        return result;
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

namespace klv05::serial::test {

FakeUart::FakeUart(const QString& slavePath)
{
    struct stat st{};
    if (::stat(QFile::encodeName(slavePath).constData(), &st) != 0)
        throw std::runtime_error("no pty to dress as a UART");
    {
        std::lock_guard lock(gLinesMutex);
        gLines = 0;
        gCtsCount = 0;
        gDsrCount = 0;
    }
    gCounting = false;
    gFifo = 0;
    gQueued = 0;
    gStepNs = 0;
    gQueueSince = 0;
    // Set last, so no request is answered before the state left by an earlier test is cleared.
    gDevice = st.st_rdev;
}

FakeUart::~FakeUart()
{
    gDevice = 0;
}

void FakeUart::SetLines(int lines, int ctsMore, int dsrMore)
{
    std::lock_guard lock(gLinesMutex);
    // The bits that differ. With CTS changing and ctsMore at -1, the count moves by 0: the lines
    // show the change before the counter does.
    const int changed = gLines ^ lines;
    gLines = lines;
    if (!gCounting)
        return;
    gCtsCount += ctsMore + ((changed & TIOCM_CTS) ? 1 : 0);
    gDsrCount += dsrMore + ((changed & TIOCM_DSR) ? 1 : 0);
}

void FakeUart::SetCounting(bool on)
{
    gCounting = on;
}

void FakeUart::SetFifo(int bytes)
{
    gFifo = bytes;
}

void FakeUart::QueueDrains(int bytes, std::chrono::nanoseconds step)
{
    // Zero makes the next look start the clock again, so time that passed before it drains
    // nothing.
    gQueueSince = 0;
    gStepNs = step.count();
    gQueued = bytes;
}

} // namespace klv05::serial::test
