/*
 * Lets a command act on SIGINT and SIGTERM outside the signal handler, either through a callback
 * in the event loop or through a flag it polls. Both classes install handlers for the whole
 * process and put back the default action when destroyed, so their lifetimes must not overlap.
 */
#include "stop_signals.h"

#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace klv05::ctl {
namespace {

// The handler's only way out; one StopSignals at a time.
int gStopFd = -1;

void OnStopSignal(int)
{
    const uint64_t one = 1;
    (void)::write(gStopFd, &one, sizeof one);
}

} // namespace

StopSignals::StopSignals(std::function<void()> onStop)
{
    gStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FNotifier = std::make_unique<QSocketNotifier>(gStopFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [onStop = std::move(onStop)] {
        // Reading sets the eventfd counter back to 0; otherwise the notifier would keep firing.
        // Signals that arrive before the read merge into one onStop.
        uint64_t n = 0;
        (void)::read(gStopFd, &n, sizeof n);
        onStop();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

StopSignals::~StopSignals()
{
    // Handlers go first, then the notifier, then the descriptor both of them use.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    FNotifier.reset();
    ::close(gStopFd);
    gStopFd = -1;
}

std::atomic<bool> StopFlag::FRaised{false};

StopFlag::StopFlag()
{
    FRaised = false;
    struct sigaction sa = {};
    sa.sa_handler = [](int) { FRaised = true; };
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

StopFlag::~StopFlag()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace klv05::ctl
