/*
 * Carries bytes between two ptys on one thread, damaging and delaying them on the way. For each
 * direction, Take decides the fate of every byte read and stamps it with a due time, while Deliver
 * writes what has fallen due and tells the poll loop how long it may sleep. The queues belong to
 * the relay thread; the counts and the taken bytes are shared with the test under a lock per
 * direction. The thread starts last, once descriptors and directions exist, and is joined before
 * they are freed.
 */
#include "line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>

namespace klv05::test {
namespace {

using Clock = std::chrono::steady_clock;

// Without raw mode the terminal layer could echo bytes, translate line ends or hold input back
// until a line is complete.
bool MakeRaw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

QString Errno(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

struct LineRelay::Direction
{
    // Keeps a reference to the faults, so they must outlive the direction; the relay passes its
    // own member.
    Direction(int source, int sink, const LineFaults& given, const std::vector<std::size_t>& flips, uint64_t seed)
        : from(source), to(sink), faults(given), flipAt(flips.begin(), flips.end()), random(seed)
    {
    }

    int from;
    int to;
    const LineFaults& faults;
    std::set<std::size_t> flipAt;
    std::mt19937_64 random;
    std::deque<std::pair<Clock::time_point, uint8_t>> queue;
    Clock::time_point lastDue{};

    mutable std::mutex countsLock;
    LineFaultCounts counts;
    std::vector<uint8_t> taken;

    bool Hit(double rate)
    {
        // A rate of 0 returns before drawing, so a fault that is switched off leaves the random
        // sequence of the others unchanged.
        return rate > 0 && std::uniform_real_distribution<double>(0, 1)(random) < rate;
    }

    // Bytes keep their order: one held back holds back those behind it.
    void Queue(uint8_t byte, Clock::time_point due)
    {
        // With a delay of 5 ms and a stall of 30, a byte read at 0 and stalled is due at 35; one
        // read at 10 would be due at 15 and is moved to 35.
        due = std::max(due, lastDue);
        lastDue = due;
        queue.emplace_back(due, byte);
    }

    void Take(const uint8_t* bytes, std::size_t n)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(countsLock);
        taken.insert(taken.end(), bytes, bytes + n);
        for (std::size_t i = 0; i < n; ++i) {
            uint8_t b = bytes[i];
            // Counts bytes as they come in, before any drop or doubling, so the chosen flip
            // positions don't shift with other damage.
            const std::size_t position = counts.bytes++;
            Clock::time_point due = now + std::chrono::milliseconds(faults.delayMs);
            // Erasing both tests the position and uses it up; a byte hit this way skips the random
            // flip.
            if (flipAt.erase(position) > 0) {
                b ^= 0x01;
                ++counts.flipped;
            } else if (Hit(faults.flipRate)) {
                b ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(random));
                ++counts.flipped;
            }
            // Comes after the flip, so a byte can count as both flipped and dropped, and before
            // the stall, so a lost byte delays nothing.
            if (Hit(faults.dropRate)) {
                ++counts.dropped;
                continue;
            }
            if (Hit(faults.stallRate)) {
                due += std::chrono::milliseconds(faults.stallMs);
                ++counts.stalled;
            }
            Queue(b, due);
            if (Hit(faults.doubleRate)) {
                Queue(b, due);
                ++counts.doubled;
            }
        }
    }

    // Writes what is due; the time until the next byte is due (-1: nothing waits).
    int Deliver()
    {
        const Clock::time_point now = Clock::now();
        uint8_t out[512];
        std::size_t n = 0;
        // Due times never decrease along the queue, so the first byte not yet due ends the search.
        // Due bytes beyond 512 stay queued and give a wait of 0.
        while (!queue.empty() && queue.front().first <= now && n < sizeof out) {
            out[n++] = queue.front().second;
            queue.pop_front();
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(to, out + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break; // the other side is gone: the bytes are lost, as on a cut line
            done += std::size_t(w);
        }
        if (queue.empty())
            return -1;
        // Rounded up, so 0.4 ms left becomes 1 and poll() doesn't spin on 0. An overdue byte gives
        // 0, since a negative wait would mean that nothing is queued.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(queue.front().first - Clock::now());
        return int(std::max<int64_t>(0, wait.count()));
    }
};

LineRelay::LineRelay(const QString& busPath, const LineFaults& faults) : FFaults(faults)
{
    FBusFd = ::open(busPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FBusFd < 0 || !MakeRaw(FBusFd)) {
        FError = Errno("bus pty");
        return;
    }
    FHostMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FHostMaster < 0 || ::grantpt(FHostMaster) != 0 || ::unlockpt(FHostMaster) != 0) {
        FError = Errno("host pty");
        return;
    }
    const char* name = ::ptsname(FHostMaster);
    FHostKeep = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (FHostKeep < 0 || !MakeRaw(FHostKeep)) {
        FError = Errno("host pty");
        return;
    }
    FWakeFd = ::eventfd(0, EFD_NONBLOCK);
    if (FWakeFd < 0) {
        FError = Errno("eventfd");
        return;
    }
    FToBus = new Direction(FHostMaster, FBusFd, FFaults, FFaults.flipToBus, FFaults.seed);
    // A different seed for this direction, 2654435762 when the given one is 1, so that both don't
    // draw the same faults.
    FToHost = new Direction(FBusFd, FHostMaster, FFaults, FFaults.flipToHost, FFaults.seed * 2654435761u + 1);
    FHostPath = QString::fromLocal8Bit(name);
    FThread = std::thread([this] { Run(); });
}

LineRelay::~LineRelay()
{
    // After a failed constructor no thread runs, and the directions may be null and descriptors
    // -1; the steps below allow for that.
    if (FThread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(FWakeFd, &one, sizeof one);
        FThread.join();
    }
    delete FToBus;
    delete FToHost;
    for (int fd : {FBusFd, FHostKeep, FHostMaster, FWakeFd})
        if (fd >= 0)
            ::close(fd);
}

LineFaultCounts LineRelay::ToBus() const
{
    if (!FToBus)
        return {};
    std::lock_guard lock(FToBus->countsLock);
    return FToBus->counts;
}

LineFaultCounts LineRelay::ToHost() const
{
    if (!FToHost)
        return {};
    std::lock_guard lock(FToHost->countsLock);
    return FToHost->counts;
}

std::vector<uint8_t> LineRelay::FromBus() const
{
    if (!FToHost)
        return {};
    std::lock_guard lock(FToHost->countsLock);
    return FToHost->taken;
}

void LineRelay::Run()
{
    for (;;) {
        int wait = -1;
        for (Direction* d : {FToBus, FToHost}) {
            const int next = d->Deliver();
            // Keeps the shorter wait: -1 and 12 give 12, while -1 from both lets poll() sleep
            // until a descriptor reports something.
            if (next >= 0)
                wait = wait < 0 ? next : std::min(wait, next);
        }
        pollfd fds[3] = {{FWakeFd, POLLIN, 0}, {FToBus->from, POLLIN, 0}, {FToHost->from, POLLIN, 0}};
        const int n = ::poll(fds, 3, wait);
        if (n < 0 && errno == EINTR)
            continue;
        // The wake descriptor ends the loop at once; bytes still queued are not delivered.
        if (n < 0 || fds[0].revents)
            return;
        for (int i = 1; i < 3; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            // Follows the order of fds above: entry 1 is the host's side, entry 2 the bus.
            Direction* d = i == 1 ? FToBus : FToHost;
            uint8_t buf[512];
            const ssize_t r = ::read(d->from, buf, sizeof buf);
            if (r > 0)
                d->Take(buf, std::size_t(r));
        }
        // A bus pty whose simulator went away only hangs up: nothing more comes from it,
        // and poll() would report it at once each time round.
        if ((fds[2].revents & (POLLHUP | POLLERR)) && !(fds[2].revents & POLLIN))
            ::usleep(10000);
    }
}

} // namespace klv05::test
