#ifndef KLV05_TESTS_SERIAL_TEST_SUPPORT_H
#define KLV05_TESTS_SERIAL_TEST_SUPPORT_H

#include "pump_events.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace klv05::serial {
class TComPort;
}

namespace klv05::serial::test {

using namespace std::chrono_literals;

using klv05::test::PumpEventsUntil;
using klv05::test::Slack;

// Writes all of `data` to a blocking fd; reads up to `count` bytes, waiting until all came
// or the time is up.
bool SendFd(int fd, const QByteArray& data);
QByteArray ReceiveFd(int fd, int count, std::chrono::milliseconds timeout = 3000ms);

// The far end of a pty: what a device on the line sends and sees. The port opens the slave.
class PtyPeer
{
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    QString SlavePath() const { return FSlave; }
    bool Send(const QByteArray& data) { return SendFd(FMaster, data); }
    QByteArray Receive(int count, std::chrono::milliseconds timeout = 3000ms)
    {
        return ReceiveFd(FMaster, count, timeout);
    }
    // Closes the master: the port's side hangs up.
    void HangUp();

private:
    int FMaster = -1;
    QString FSlave;
};

// A symlink in a private folder that can be pointed elsewhere at any time (as a port map
// entry that outlives the device behind it).
class TempLink
{
public:
    explicit TempLink(const QString& name = QStringLiteral("com"));
    QString Path() const { return FPath; }
    void PointAt(const QString& target);
    QString Dir() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QString FPath;
};

// The tty's state as the kernel keeps it (read with the kernel's own interface, apart from
// the port's code).
struct TtyState
{
    uint32_t iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    uint8_t vmin = 0, vtime = 0, vstart = 0, vstop = 0;
    uint32_t ispeed = 0, ospeed = 0;
};
bool ReadTtyState(int fd, TtyState& state);

// Counts a port's events and notes whether they ran in the main thread.
struct EventLog
{
    std::atomic<int> opens{0}, closes{0}, rxChars{0}, errors{0}, cts{0}, dsr{0};
    std::atomic<int> lastInQue{-1};
    std::atomic<bool> lastCts{false}, lastDsr{false};
    std::atomic<bool> openInMain{false}, closeInMain{false}, rxInMain{false};
    std::atomic<int> lastError{-1};
    std::atomic<int64_t> closedAt{0}; // steady_clock ticks of the last OnClose
};

// Runs `fn` when the scope ends, however it ends (handlers that capture a test's locals are
// taken away before those go).
class AtScopeExit
{
public:
    explicit AtScopeExit(std::function<void()> fn) : FFn(std::move(fn)) {}
    ~AtScopeExit() { FFn(); }
    AtScopeExit(const AtScopeExit&) = delete;
    AtScopeExit& operator=(const AtScopeExit&) = delete;

private:
    std::function<void()> FFn;
};

// Hooks every event of the port to the log.
void LogEvents(TComPort& port, EventLog& log);

bool OnMainThread();

} // namespace klv05::serial::test

#endif
