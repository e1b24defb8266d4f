// CTS and DSR on a tty, on a pty dressed as a UART (fake_uart.h): the lines as sampled in
// the event thread's slices, and the changes a driver counts between two looks.

#include "serial/Comms.h"
#include "serial/port_map.h"

#include "fake_uart.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace klv05::serial {
namespace {

using namespace test;

class TtyModemLines : public PortOnFakeUart<>
{
};

class TtyModemLinesSampledOrCounted : public TtyModemLines, public ::testing::WithParamInterface<bool>
{
};

// A receive handler is hooked and bytes keep coming, each well within the event thread's
// 50 ms slice: line changes are still announced, at most about a slice late, whether the
// driver counts them or they are only seen.
TEST_P(TtyModemLinesSampledOrCounted, LineChangesAreSeenWhileBytesKeepArriving)
{
    uart.SetCounting(GetParam());
    port.SetEventSynchronize({});
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    EXPECT_FALSE(port.LiniaCTS());

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            peer.Send("x");
            std::this_thread::sleep_for(10ms);
        }
    });
    const AtScopeExit stop([&] {
        feeding = false;
        feeder.join();
    });
    ASSERT_TRUE(PumpEventsUntil([&] { return log.rxChars >= 5; }));

    struct Step
    {
        int lines;
        int cts, dsr; // events so far
        bool ctsOn, dsrOn;
    };
    const Step steps[] = {
        {TIOCM_CTS, 1, 0, true, false},
        {TIOCM_CTS | TIOCM_DSR, 1, 1, true, true},
        {0, 2, 2, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.lines);
        uart.SetLines(s.lines);
        ASSERT_TRUE(PumpEventsUntil([&] { return log.cts == s.cts && log.dsr == s.dsr; }, 1000ms))
            << "cts events " << log.cts << ", dsr events " << log.dsr;
        EXPECT_EQ(log.lastCts, s.ctsOn);
        EXPECT_EQ(log.lastDsr, s.dsrOn);
        EXPECT_EQ(port.LiniaCTS(), s.ctsOn);
        EXPECT_EQ(port.LiniaDSR(), s.dsrOn);
    }
    // Nothing more comes while the lines stay.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.cts, 2);
    EXPECT_EQ(log.dsr, 2);
}

INSTANTIATE_TEST_SUITE_P(Driver, TtyModemLinesSampledOrCounted, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Counting" : "Sampling"; });

// What a driver that counts transitions shows between two looks, and the events each look
// must give: every counted change, ending in the line's state, and none twice.
struct CountedCase
{
    const char* name;
    struct Look
    {
        int lines;           // TIOCM_* bits now
        int ctsMore, dsrMore; // counted besides the changes of `lines`
    };
    std::vector<Look> looks;
    std::string events; // "C"/"c": CTS on/off, "D"/"d": DSR on/off, in order per line
};

void PrintTo(const CountedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TtyCountedLineChanges : public TtyModemLines, public ::testing::WithParamInterface<CountedCase>
{
};

TEST_P(TtyCountedLineChanges, EveryCountedChangeIsAnnouncedOnce)
{
    const CountedCase& c = GetParam();
    std::mutex mutex;
    std::string cts, dsr;
    port.SetOnCTSChange([&](TComPort*, bool on) {
        std::lock_guard lock(mutex);
        cts += on ? 'C' : 'c';
    });
    port.SetOnDSRChange([&](TComPort*, bool on) {
        std::lock_guard lock(mutex);
        dsr += on ? 'D' : 'd';
    });
    const auto seen = [&] {
        std::lock_guard lock(mutex);
        return cts + dsr;
    };
    uart.SetCounting(true);
    port.SetEventSynchronize({});
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    for (const CountedCase::Look& look : c.looks) {
        uart.SetLines(look.lines, look.ctsMore, look.dsrMore);
        // A few of the event thread's 50 ms slices: each look is taken on its own.
        std::this_thread::sleep_for(200ms);
    }
    PumpEventsUntil([&] { return seen().size() >= c.events.size(); }, 1000ms);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(seen(), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, TtyCountedLineChanges,
    ::testing::Values(
        // CTS up and down again between two looks.
        CountedCase{"PulseShorterThanASlice", {{0, 2, 0}}, "Cc"},
        CountedCase{"ThreeChangesEndingOn", {{TIOCM_DSR, 0, 2}}, "DdD"},
        // Two quick edges counted as one: the line is as it was, so there were two.
        CountedCase{"EdgesCountedAsOne", {{0, 1, 0}}, "Cc"},
        // The line shows the change a look before the driver counts it.
        CountedCase{"CountedALookLate", {{TIOCM_CTS, -1, 0}, {TIOCM_CTS, 1, 0}}, "C"},
        CountedCase{"PulseAfterALateCount",
                    {{TIOCM_CTS, -1, 0}, {TIOCM_CTS, 1, 0}, {TIOCM_CTS, 2, 0}},
                    "CcC"},
        // A chattering line floods nobody: at most 16 events a look, still ending as the
        // line is.
        CountedCase{"ChatterIsCut", {{0, 40, 0}}, "CcCcCcCcCcCcCcCc"}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace klv05::serial
