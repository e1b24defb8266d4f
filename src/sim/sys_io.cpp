/*
 * Wraps Linux descriptors in owning objects and gathers the waiting on them in one poll call. The
 * pty, the wake event and the timer each hand out a descriptor through Fd() for WaitForAny, which
 * marks what is ready. Bytes then move through ReadSome and WriteSome, while the event and the
 * timer are drained. Draining matters because a descriptor left undrained stays readable and makes
 * the next wait return at once.
 */
#include "sim/sys_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace klv05::sim {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int UniqueFd::Release()
{
    const int fd = FFd;
    // The -1 keeps the destructor from closing a descriptor that now belongs to the caller.
    FFd = -1;
    return fd;
}

// The new descriptor must differ from the held one, which is closed first.
void UniqueFd::Reset(int fd)
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = fd;
}

bool PtyMaster::Open()
{
    Close();
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
        // errno is copied before the return, as closing the local descriptors there may change it.
        FErrno = errno;
        return false;
    }
    char name[256];
    if (::ptsname_r(master.Get(), name, sizeof name) != 0) {
        FErrno = errno;
        return false;
    }
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.Valid()) {
        FErrno = errno;
        return false;
    }
    // Raw from the start: no echo by the line discipline, no newline translation, 8 bits.
    // A client that opens the slave sets its own attributes anyway.
    termios tio{};
    if (::tcgetattr(slave.Get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave.Get(), TCSANOW, &tio);
    }
    // Only a fully opened pair reaches the members; on an earlier return the locals close what was
    // opened.
    FMaster = std::move(master);
    FSlaveKeeper = std::move(slave);
    FSlavePath = QString::fromLocal8Bit(name);
    FErrno = 0;
    return true;
}

void PtyMaster::Close()
{
    FMaster.Reset();
    FSlaveKeeper.Reset();
}

bool WakeEvent::Open()
{
    FFd.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return FFd.Valid();
}

// eventfd adds up its writes, so several signals before a drain make one wake-up.
void WakeEvent::Signal()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(FFd.Get(), &one, sizeof one);
}

void WakeEvent::Drain()
{
    uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(FFd.Get(), &value, sizeof value);
}

bool DeadlineTimer::Open()
{
    FFd.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    return FFd.Valid();
}

void DeadlineTimer::ArmAt(Clock::time_point when)
{
    // Splits the time into whole seconds and the rest: 2,500,000,000 ns gives 2 s and 500,000,000
    // ns.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        when.time_since_epoch())
                        .count();
    itimerspec setting{};
    // A zero it_value disarms; a deadline at or before the epoch fires at once.
    setting.it_value.tv_sec = ns > 0 ? ns / 1'000'000'000 : 0;
    setting.it_value.tv_nsec = ns > 0 ? ns % 1'000'000'000 : 1;
    ::timerfd_settime(FFd.Get(), TFD_TIMER_ABSTIME, &setting, nullptr);
}

void DeadlineTimer::Disarm()
{
    itimerspec setting{};
    ::timerfd_settime(FFd.Get(), 0, &setting, nullptr);
}

void DeadlineTimer::Drain()
{
    uint64_t expirations = 0;
    [[maybe_unused]] const auto n = ::read(FFd.Get(), &expirations, sizeof expirations);
}

bool WaitForAny(PollItem* items, std::size_t count)
{
    // poll skips entries with a negative fd, so an item left at -1 is never reported ready. With
    // no usable item the wait has no end.
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i].fd = items[i].fd;
        fds[i].events = static_cast<short>((items[i].wantRead ? POLLIN : 0)
                                           | (items[i].wantWrite ? POLLOUT : 0));
    }
    int rc;
    do {
        rc = ::poll(fds.data(), fds.size(), -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        items[i].readable = (fds[i].revents & POLLIN) != 0;
        items[i].writable = (fds[i].revents & POLLOUT) != 0;
    }
    return true;
}

namespace {

// One non-blocking transfer: EINTR retried, EAGAIN gives 0, an error -1, and so does a
// transfer of nothing when that means end of file.
template<class Transfer>
long NonBlocking(Transfer transfer, bool zeroIsEnd, int* err)
{
    for (;;) {
        const ssize_t n = transfer();
        if (n > 0 || (n == 0 && !zeroIsEnd))
            return n;
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            // End of file is told from an error by *err being 0.
            if (err)
                *err = n == 0 ? 0 : errno;
            return -1;
        }
        if (errno != EINTR)
            return 0;
    }
}

} // namespace

long ReadSome(int fd, uint8_t* buf, std::size_t size, int* err)
{
    // size must be above 0, since a read of zero bytes returns 0 and would count as end of file.
    return NonBlocking([&] { return ::read(fd, buf, size); }, true, err);
}

long WriteSome(int fd, const uint8_t* buf, std::size_t size, int* err)
{
    // The count may be less than size; the caller has to offer the rest again.
    return NonBlocking([&] { return ::write(fd, buf, size); }, false, err);
}

QString ErrnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace klv05::sim
