#ifndef KLV05_SIM_SYS_IO_H
#define KLV05_SIM_SYS_IO_H

// The simulator's thin layer over the Linux calls it needs: a pseudo-terminal, a wake-up
// event, an absolute-deadline timer and one poll over them. Only sys_io.cpp includes the
// system headers; everything here speaks in plain ints, byte spans and steady_clock.

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace klv05::sim {

using Clock = std::chrono::steady_clock;

// A file descriptor that closes itself.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : FFd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : FFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// The master end of a new pseudo-terminal, non-blocking. The slave end is kept open by
// this object (in raw mode) so that the master does not report a hang-up while no client
// has the slave open; closing the master is what a client sees as the line going away.
class PtyMaster
{
public:
    // false with errno captured in Errno() when the system refuses.
    bool Open();
    void Close();
    bool IsOpen() const { return FMaster.Valid(); }
    int Fd() const { return FMaster.Get(); }
    QString SlavePath() const { return FSlavePath; }
    int Errno() const { return FErrno; }

private:
    UniqueFd FMaster;
    UniqueFd FSlaveKeeper;
    QString FSlavePath;
    int FErrno = 0;
};

// A manual-reset wake-up flag another thread can raise (eventfd).
class WakeEvent
{
public:
    bool Open();
    int Fd() const { return FFd.Get(); }
    void Signal();
    void Drain();

private:
    UniqueFd FFd;
};

// A one-shot timer that fires at an absolute point of the steady clock (timerfd on
// CLOCK_MONOTONIC, which is what steady_clock reads on Linux).
class DeadlineTimer
{
public:
    bool Open();
    int Fd() const { return FFd.Get(); }
    void ArmAt(Clock::time_point when);
    void Disarm();
    void Drain();

private:
    UniqueFd FFd;
};

struct PollItem
{
    int fd = -1;
    bool wantRead = false;
    bool wantWrite = false;
    // results
    bool readable = false;
    bool writable = false;
};

// One poll() over the items without a timeout; false on an unexpected failure (EINTR is
// retried).
bool WaitForAny(PollItem* items, std::size_t count);

// Non-blocking read and write; the result is the count, 0 when nothing could be done now
// (EAGAIN), -1 on an error or end of file (errno in *err when given).
long ReadSome(int fd, uint8_t* buf, std::size_t size, int* err = nullptr);
long WriteSome(int fd, const uint8_t* buf, std::size_t size, int* err = nullptr);

QString ErrnoText(int err);

} // namespace klv05::sim

#endif
