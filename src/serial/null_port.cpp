// The null port: accepts every write, never receives.

#include "serial/port_backend.h"

#include <cerrno>
#include <poll.h>

namespace klv05::serial {
namespace {

// Sleeps without a time limit, since this port has no event to report; the stop fd is its one way
// out.
class NullWatcher final : public PortWatcher
{
public:
    Wake Wait(int stopFd, uint32_t& hints) override
    {
        hints = 0;
        pollfd p{stopFd, POLLIN, 0};
        // A signal can end poll() early with EINTR, which must not pass for a stop request, so the
        // wait starts again. Any other result, an error included, ends the wait.
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        return Wake::Stop;
    }
};

class NullBackend final : public PortBackend
{
public:
    TTypPortu Kind() const override { return tpNULL; }
    PortProblem Open() override { return {}; }
    PortProblem Apply(const PortSettings&) override { return {}; }
    // Claims the full count at once and leaves onLineUntil at its default, so the result carries
    // no line time.
    IoResult Write(const uint8_t*, int32_t count) override { return {count, {}}; }
    IoResult Read(uint8_t*, int32_t) override { return {}; }
    int32_t InQue() override { return 0; }
    int32_t OutQue() override { return 0; }
    void Purge(bool, bool) override {}
    bool SetDTR(bool) override { return true; }
    bool SetRTS(bool) override { return true; }
    std::optional<ModemLines> Lines() override { return std::nullopt; }
    std::unique_ptr<PortWatcher> CreateWatcher(PortProblem&) override
    {
        return std::make_unique<NullWatcher>();
    }
    // The default result means neither a lost device nor a receive event, as rxCount stays -1.
    PortEvents Events(uint32_t) override { return {}; }
    intptr_t Handle() const override { return -1; }
};

} // namespace

std::unique_ptr<PortBackend> MakeNullBackend()
{
    return std::make_unique<NullBackend>();
}

} // namespace klv05::serial
