#include "sim/line.h"

#include <gtest/gtest.h>

namespace klv05::sim {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point{} + 1000s;

// Due times of every queued byte, taking them one by one as the thread would.
std::vector<Clock::duration> DueOffsets(Line& line)
{
    std::vector<Clock::duration> out;
    while (line.Pending()) {
        const Clock::time_point due = line.NextDue();
        const QByteArray bytes = line.TakeDue(due);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            out.push_back(due - t0);
    }
    return out;
}

TEST(Line, ByteTimeIsTenBitTimes)
{
    Line line;
    line.SetBaudRate(9600);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(line.ByteTime()).count(), 1'041'666);
    line.SetBaudRate(0);
    EXPECT_EQ(line.ByteTime(), Clock::duration::zero());
}

TEST(Line, WithoutBaudRateEverythingIsDueAtOnce)
{
    Line line;
    line.Send(QByteArray("\x01\x02\x03", 3), t0);
    EXPECT_EQ(line.NextDue(), t0);
    EXPECT_EQ(line.TakeDue(t0), QByteArray("\x01\x02\x03", 3));
    EXPECT_FALSE(line.Pending());
}

TEST(Line, EchoAndAnswerShareTheHalfDuplexLine)
{
    Line line;
    line.SetBaudRate(10'000); // 1 ms per byte
    // Three request bytes arrive together: each passes the line after the one before, and
    // its echo comes back as it passes.
    Clock::time_point passed{};
    for (uint8_t b : {0x11, 0x22, 0x33})
        passed = line.Receive(b, t0, true);
    EXPECT_EQ(passed - t0, 3ms);
    // The answer is ready when the request has passed; its bytes follow one per byte time.
    line.Send(QByteArray("\xA1\xA2", 2), passed);

    EXPECT_EQ(line.TakeDue(t0 + 1ms), QByteArray("\x11", 1));
    EXPECT_EQ(DueOffsets(line), (std::vector<Clock::duration>{2ms, 3ms, 4ms, 5ms}));
}

TEST(Line, DelayAndGapHoldBytesBack)
{
    Line line;
    line.Send(QByteArray("\x01\x02\x03", 3), t0 + 20ms, 5ms);
    EXPECT_TRUE(line.TakeDue(t0 + 19ms).isEmpty());
    EXPECT_EQ(DueOffsets(line), (std::vector<Clock::duration>{20ms, 25ms, 30ms}));

    // With a baud rate the gap comes on top of each byte's own time.
    line.SetBaudRate(10'000);
    line.Send(QByteArray("\x01\x02", 2), t0, 5ms);
    EXPECT_EQ(DueOffsets(line), (std::vector<Clock::duration>{31ms, 37ms}));
}

TEST(Line, BytesPutBackGoOutFirst)
{
    Line line;
    line.Send(QByteArray("\x01\x02\x03", 3), t0);
    const QByteArray taken = line.TakeDue(t0);
    line.PutBack(taken.mid(1), t0);
    line.Send(QByteArray("\x04", 1), t0);
    EXPECT_EQ(line.TakeDue(t0), QByteArray("\x02\x03\x04", 3));
}

} // namespace
} // namespace klv05::sim
