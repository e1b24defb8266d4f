// The tty backend: COM ports on Linux terminal devices (serial ports, USB adapters, ptys).

#include "serial/port_backend.h"
#include "serial/tty_speed.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace klv05::serial {
namespace {

using Clock = std::chrono::steady_clock;

// The event thread wakes at least this often and samples the modem lines this often (they
// cannot be waited for together with the data); each slice also looks for a hang-up: a tty
// announces a hang-up to epoll with a "readable" key, which is filtered out while received
// bytes are not watched.
constexpr int kSliceMs = 50;

enum Hint : uint32_t { kRx = 1, kHangup = 2, kSlice = 4 };

PortFault OpenFault(int err)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return PortFault::NoDevice;
    case EACCES:
    case EPERM:
    case EROFS:
        return PortFault::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return PortFault::Busy;
    default:
        return PortFault::Io;
    }
}

// The device has no modem lines (ptys and some virtual ports).
bool NoModemLines(int err)
{
    return err == ENOTTY || err == EINVAL;
}

class TtyWatcher final : public PortWatcher
{
public:
    TtyWatcher(int epollFd, int portFd) : FEpoll(epollFd), FPort(portFd) {}
    ~TtyWatcher() override { ::close(FEpoll); }

    Wake Wait(int stopFd, uint32_t& hints) override
    {
        if (stopFd != FStopFd) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = kStopTag;
            ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, stopFd, &ev);
            FStopFd = stopFd;
        }
        epoll_event events[4];
        int n;
        do {
            n = ::epoll_wait(FEpoll, events, 4, kSliceMs);
        } while (n < 0 && errno == EINTR);
        hints = 0;
        if (n < 0)
            return Wake::Stop; // cannot wait any more: end the thread (treated like closing)
        if (n == 0) {
            hints = kSlice;
            return Wake::Slice;
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u32 == kStopTag)
                return Wake::Stop;
            if (events[i].events & (EPOLLHUP | EPOLLERR))
                hints |= kHangup;
            if (events[i].events & EPOLLIN)
                hints |= kRx;
        }
        return Wake::Event;
    }

    void WatchReceived(bool on) override
    {
        if (FWatchRx.exchange(on) == on)
            return;
        // Without EPOLLIN a hang-up is found by the slices (see kSliceMs).
        epoll_event ev{};
        ev.events = EPOLLET | (on ? EPOLLIN : 0u);
        ev.data.u32 = kPortTag;
        ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FPort, &ev);
    }

    static constexpr uint32_t kPortTag = 1;
    static constexpr uint32_t kStopTag = 2;

private:
    int FEpoll;
    int FPort;
    std::atomic<bool> FWatchRx{true};
    int FStopFd = -1;
};

class TtyBackend final : public PortBackend
{
public:
    explicit TtyBackend(const QString& path) : FPath(path) {}
    ~TtyBackend() override
    {
        if (FFd >= 0) {
            // Nobody waits for output that cannot drain (flow control, gone device).
            ::tcflush(FFd, TCOFLUSH);
            ::ioctl(FFd, TIOCNXCL);
            ::close(FFd);
        }
    }

    TTypPortu Kind() const override { return tpCOM; }
    intptr_t Handle() const override { return FFd; }
    int PollFd() const override { return FFd; }

    PortProblem Open() override
    {
        const QByteArray name = QFile::encodeName(FPath);
        const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            return PortProblem::Errno(OpenFault(err), err, FPath);
        }
        if (!::isatty(fd)) {
            ::close(fd);
            return PortProblem::Errno(PortFault::NotSerial, ENOTTY, FPath);
        }
        // TIOCEXCL keeps other users out, but not a privileged one; the lock keeps out any
        // other program that locks its ports, and a second open in this process.
        if (::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return PortProblem::Errno(OpenFault(err), err, FPath);
        }
        // A fresh start, as after plugging in: nothing left over from an earlier user (a
        // pty keeps its buffers while its far end stays open).
        ::tcflush(fd, TCIOFLUSH);
        FFd = fd;
        int lines = 0;
        FHasModemLines = ::ioctl(FFd, TIOCMGET, &lines) == 0;
        // The UART's (or a USB adapter's packet) size: the queue goes down in such steps.
        serial_struct info{};
        FFifoBytes = ::ioctl(FFd, TIOCGSERIAL, &info) == 0 && info.xmit_fifo_size > 0
                         ? std::min(info.xmit_fifo_size, 65536)
                         : kDefaultFifoBytes;
        return {};
    }

    PortProblem Apply(const PortSettings& s) override
    {
        termios t{};
        if (::tcgetattr(FFd, &t) != 0)
            return Failed(errno, QStringLiteral("tcgetattr"));
        ::cfmakeraw(&t);
        t.c_iflag &= ~(INPCK | IGNPAR | IXON | IXOFF | IXANY);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        static const tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= kSize[std::clamp<int>(s.DataBits, 5, 8) - 5];
        switch (s.Parity) {
        case prNone:
            break;
        case prOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case prEven:
            t.c_cflag |= PARENB;
            break;
        case prMark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case prSpace:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        }
        switch (s.StopBits) {
        case sbOneStopBit:
            break;
        case sbOne5StopBits:
            // A UART sends 1.5 stop bits for "two" with 5-bit characters, and cannot otherwise.
            if (s.DataBits != 5)
                return Unsupported(QStringLiteral("1,5 bitu stopu przy %1 bitach danych")
                                       .arg(s.DataBits));
            t.c_cflag |= CSTOPB;
            break;
        case sbTwoStopBits:
            t.c_cflag |= CSTOPB;
            break;
        }
        if (s.FlowControl == fcRtsCts)
            t.c_cflag |= CRTSCTS;
        else if (s.FlowControl == fcXonXoff)
            t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
        // Non-blocking reads return at once with what is there; VMIN 1 makes an empty read
        // say EAGAIN, so that 0 keeps meaning "hung up".
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (::tcsetattr(FFd, TCSANOW, &t) != 0)
            return Failed(errno, QStringLiteral("tcsetattr"));
        if (const int err = SetTtySpeed(FFd, s.BaudRate); err != 0)
            return err == EINVAL ? Unsupported(QStringLiteral("szybkość %1").arg(s.BaudRate))
                                 : Failed(err, QStringLiteral("szybkość"));
        if (!DriveLine(TIOCM_DTR, s.EnableDTR) && !NoModemLines(errno))
            return Failed(errno, QStringLiteral("DTR"));
        FSettings = s;
        FStallLimit = StallLimit(s, FFifoBytes);
        return {};
    }

    // Over when the bytes have left: the kernel's queue is empty, the UART has sent what it
    // holds, and the frame's time on the line has passed since the write began.
    IoResult Write(const uint8_t* data, int32_t count) override
    {
        IoResult r;
        const auto began = Clock::now();
        auto lastProgress = began;
        while (r.count < count) {
            const ssize_t n = ::write(FFd, data + r.count, static_cast<size_t>(count - r.count));
            if (n > 0) {
                r.count += static_cast<int32_t>(n);
                lastProgress = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                r.problem = IoProblem(errno, QStringLiteral("zapis"));
                return r;
            }
            if (Clock::now() - lastProgress > FStallLimit) {
                r.problem = PortProblem::Errno(PortFault::Stalled, 0, FPath);
                return r;
            }
            pollfd p{FFd, POLLOUT, 0};
            if (::poll(&p, 1, int(kWriteSlice.count())) > 0 &&
                (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                r.problem = PortProblem::Errno(PortFault::Hangup, EIO, FPath);
                return r;
            }
        }
        int32_t queued = 0;
        r.problem = WaitTransmitted(
            [this](int32_t& q) {
                return ::ioctl(FFd, TIOCOUTQ, &q) == 0 ? PortProblem{}
                                                       : IoProblem(errno, QStringLiteral("zapis"));
            },
            LineTime(FSettings, 1), FStallLimit, FPath, queued);
        // With the queue empty, tcdrain waits only for the UART's own FIFO (a bounded wait
        // in the driver); with bytes queued it could wait for ever under flow control.
        while (!r.problem && ::tcdrain(FFd) != 0) {
            if (errno != EINTR)
                r.problem = IoProblem(errno, QStringLiteral("zapis"));
        }
        if (r.problem) {
            r.count -= queued;
            return r;
        }
        r.onLineUntil = began + LineTime(FSettings, count);
        return r;
    }

    IoResult Read(uint8_t* data, int32_t count) override
    {
        IoResult r;
        for (;;) {
            const ssize_t n = ::read(FFd, data, static_cast<size_t>(count));
            if (n > 0) {
                r.count = static_cast<int32_t>(n);
            } else if (n == 0) {
                r.problem = PortProblem::Errno(PortFault::Hangup, 0, FPath);
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN) {
                r.problem = IoProblem(errno, QStringLiteral("odczyt"));
            }
            return r;
        }
    }

    int32_t InQue() override
    {
        int n = 0;
        return ::ioctl(FFd, FIONREAD, &n) == 0 ? n : 0;
    }

    int32_t OutQue() override
    {
        int n = 0;
        return ::ioctl(FFd, TIOCOUTQ, &n) == 0 ? n : 0;
    }

    void Purge(bool input, bool output) override
    {
        if (input || output)
            ::tcflush(FFd, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
    }

    bool SetDTR(bool on) override { return DriveLine(TIOCM_DTR, on); }

    // On: RTS handshake with CTS output flow control. Off: no RTS/CTS and no XON/XOFF, RTS
    // low. The handshake setting is the operation; a device without modem lines (a pty)
    // keeps it without a line to drive.
    bool SetRTS(bool on) override
    {
        termios t{};
        if (::tcgetattr(FFd, &t) != 0)
            return false;
        if (on) {
            t.c_cflag |= CRTSCTS;
        } else {
            t.c_cflag &= ~CRTSCTS;
            t.c_iflag &= ~(IXON | IXOFF);
        }
        if (::tcsetattr(FFd, TCSANOW, &t) != 0)
            return false;
        return DriveLine(TIOCM_RTS, on) || NoModemLines(errno);
    }

    std::optional<ModemLines> Lines() override
    {
        int lines = 0;
        if (::ioctl(FFd, TIOCMGET, &lines) != 0)
            return std::nullopt;
        return ModemLines{(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0};
    }

    std::optional<ModemLines> WatchLines() override
    {
        // The counters after the lines: a change between the two reads then shows in the
        // lines first, which LineChangeEvents allows for, and is not counted twice.
        const std::optional<ModemLines> lines = Lines();
        FCounts = Counts();
        return lines;
    }

    std::unique_ptr<PortWatcher> CreateWatcher(PortProblem& problem) override
    {
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        if (ep < 0) {
            problem = Failed(errno, QStringLiteral("epoll"));
            return nullptr;
        }
        // Edge-triggered: one wake-up per arrival, however long the bytes stay unread.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.u32 = TtyWatcher::kPortTag;
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, FFd, &ev) != 0) {
            problem = Failed(errno, QStringLiteral("epoll"));
            ::close(ep);
            return nullptr;
        }
        return std::make_unique<TtyWatcher>(ep, FFd);
    }

    PortEvents Events(uint32_t hints) override
    {
        PortEvents e;
        if (hints & kHangup) {
            e.lost = true;
            return e;
        }
        if (hints & kSlice) {
            pollfd p{FFd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                e.lost = true;
                return e;
            }
        }
        if (hints & kRx)
            e.rxCount = InQue();
        // Whatever woke the thread: bytes arriving more often than the slice must not hide
        // a line change.
        const auto now = Clock::now();
        if (FHasModemLines && now - FLinesSampled >= std::chrono::milliseconds(kSliceMs)) {
            FLinesSampled = now;
            // Counters first (see WatchLines). A pulse shorter than a slice leaves the line as
            // it was; only the driver's counters (serial UARTs, most USB adapters) show it.
            const std::optional<serial_icounter_struct> counts = Counts();
            e.lines = Lines();
            if (counts && FCounts && e.lines) {
                // The counters are free-running ints; a difference is taken modulo 2^32.
                const auto since = [](int after, int before) {
                    return std::max(0, static_cast<int>(static_cast<unsigned>(after) -
                                                        static_cast<unsigned>(before)));
                };
                e.counted = LineCounts{since(counts->cts, FCounts->cts),
                                       since(counts->dsr, FCounts->dsr)};
            }
            FCounts = counts;
        }
        return e;
    }

private:
    // The driver's transition counters; none on a pty or a driver without them.
    std::optional<serial_icounter_struct> Counts() const
    {
        serial_icounter_struct c{};
        if (::ioctl(FFd, TIOCGICOUNT, &c) != 0)
            return std::nullopt;
        return c;
    }
    bool DriveLine(int line, bool on)
    {
        return ::ioctl(FFd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
    }
    PortProblem Failed(int err, const QString& what) const
    {
        return PortProblem::Errno(PortFault::Io, err, FPath, what);
    }
    PortProblem Unsupported(const QString& what) const
    {
        return PortProblem::Errno(PortFault::Unsupported, EINVAL, FPath, what);
    }
    PortProblem IoProblem(int err, const QString& what) const
    {
        // EIO on a tty means it was hung up (the device went away, the pty's peer closed).
        return err == EIO || err == ENXIO || err == ENODEV
                   ? PortProblem::Errno(PortFault::Hangup, err, FPath)
                   : Failed(err, what);
    }

    QString FPath;
    PortSettings FSettings; // as applied: speed and framing time the line
    int FFd = -1;
    bool FHasModemLines = false;
    int32_t FFifoBytes = kDefaultFifoBytes;
    std::chrono::nanoseconds FStallLimit = kWriteStall;
    Clock::time_point FLinesSampled{};             // by the event thread
    std::optional<serial_icounter_struct> FCounts; // by the event thread, from WatchLines
};

} // namespace

std::unique_ptr<PortBackend> MakeTtyBackend(const QString& path)
{
    return std::make_unique<TtyBackend>(path);
}

} // namespace klv05::serial
