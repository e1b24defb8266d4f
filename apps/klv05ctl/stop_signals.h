#ifndef KLV05_APPS_KLV05CTL_STOP_SIGNALS_H
#define KLV05_APPS_KLV05CTL_STOP_SIGNALS_H

// SIGINT and SIGTERM for the commands that run until stopped: the handler only writes to an
// eventfd, and the main thread's event loop runs `onStop` when it sees it, so the command
// can finish its output and tidy up (close the port, complete a capture).

#include <QSocketNotifier>

#include <atomic>
#include <functional>
#include <memory>

namespace klv05::ctl {

class StopSignals
{
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::unique_ptr<QSocketNotifier> FNotifier;
};

// The same signals for a command whose waits look at a condition (threads::WaitServing):
// while one lives, a signal only raises the flag, which the command looks at between steps.
class StopFlag
{
public:
    StopFlag();  // lowered at the start
    ~StopFlag(); // the signals' default action again
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    static bool Raised() { return FRaised.load(); }

private:
    static std::atomic<bool> FRaised;
};

} // namespace klv05::ctl

#endif
