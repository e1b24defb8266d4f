// When a write on a tty counts as stalled: the kernel's output queue of a UART goes down
// in steps of the FIFO the driver fills at once, which at low speeds take longer than the
// one second a stalled write is otherwise given. On a pty dressed as a UART (fake_uart.h).

#include "serial/Comms.h"
#include "serial/port_map.h"

#include "fake_uart.h"
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <ostream>

namespace klv05::serial {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

struct StallCase
{
    const char* name;
    uint32_t baud;
    int fifo;      // bytes the driver reports
    int bytes;     // written, and queued in the driver at first
    bool draining; // the queue goes down by one FIFO per FIFO's time on the line (8N1)
    std::chrono::milliseconds atLeast, below;
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}

class TtyWriteStall : public PortOnFakeUart<::testing::TestWithParam<StallCase>>
{
};

TEST_P(TtyWriteStall, QueueMovingInFifoStepsIsNotAStall)
{
    const StallCase& c = GetParam();
    uart.SetFifo(c.fifo);
    port.SetBaudRate(c.baud);
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrorDetail().toStdString();
    const auto step = std::chrono::nanoseconds(int64_t{c.fifo} * 10 * 1'000'000'000 / c.baud);
    uart.QueueDrains(c.bytes, c.draining ? step : std::chrono::nanoseconds{0});

    const auto began = Clock::now();
    const int32_t written = port.Write(QByteArray(c.bytes, 'U'));
    const auto took = Clock::now() - began;
    if (c.draining) {
        EXPECT_EQ(written, c.bytes);
        EXPECT_TRUE(port.Connected());
        EXPECT_EQ(log.errors, 0) << port.LastErrorDetail().toStdString();
    } else {
        EXPECT_LT(written, c.bytes);
        EXPECT_EQ(log.lastError, cpZapisErr);
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, TtyWriteStall,
    ::testing::Values(
        // A FIFO's worth takes 1.2 s on the line at 1200 baud: two steps, 2.4 s, no stall.
        StallCase{"SlowHealthyWrite", 1200, 144, 288, true, 2400ms, 3400ms},
        // The same queue not moving: a stall after three FIFOs' time.
        StallCase{"SlowStuckQueue", 1200, 144, 144, false, 3600ms, 4600ms},
        // Where a FIFO's time is short, a stall is still found after a second.
        StallCase{"FastStuckQueue", 115200, 16, 64, false, 1000ms, 2000ms}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace klv05::serial
