// Long frames on a slow line: the echo's and the answer's time-outs count from the moment
// the frame has left the port, however long it takes on the line. The simulator holds the
// line for each byte's time (--baud) and echoes it back (--echo) as an RS-485 adapter does.

#include "link_fixture.h"

#include "protocol/builders.h"
#include "protocol/frame_codec.h"

#include <QElapsedTimer>

namespace klv05::protocol::test {
namespace {

using Ev = TQVAdrISEventSt;

struct SlowLineCase
{
    const char* name;
    uint16_t dataBytes;
    uint32_t simBaud; // 0: the simulator takes bytes as fast as they come
    bool echo;        // the line echoes, and the link discards the echo
    uint16_t timeOut;
};

class LinkSlowLine : public LinkTest, public ::testing::WithParamInterface<SlowLineCase>
{
};

// Command 0x55 is unknown to the module: a request that reached it whole is answered with
// "Komenda nieznana", whatever its length.
TEST_P(LinkSlowLine, LongRequestIsAnswered)
{
    const SlowLineCase& c = GetParam();
    constexpr uint32_t kBaud = 9600;
    port->SetBaudRate(kBaud);
    ASSERT_TRUE(port->UstawParametryPortu());
    bus.SetBaudRate(c.simBaud);
    bus.SetEcho(c.echo);
    link->SetEcho_Odrzuc(c.echo);
    link->SetEcho_Timeout(100);
    link->SetTimeOut(c.timeOut);
    link->SetRetrans(0);

    const std::vector<uint8_t> data(c.dataBytes, 0x5A);
    const TPaczka request = PodajPaczke(1, 0x55, data);
    const size_t frameBytes = EncodeFrame(request, false).size();
    const int64_t wireMs = int64_t(frameBytes) * 10 * 1000 / kBaud;
    auto answer = std::make_unique<TPaczka>();
    QElapsedTimer t;
    t.start();
    const Ev ev = link->NadajPaczke(request, *answer);
    EXPECT_EQ(ev, Ev::aeNieZnam) << PodajTekstEventu(ev).toStdString();
    // The frame's time on the line passes before the exchange can end, even where the
    // simulator took the bytes at once.
    EXPECT_GE(t.elapsed(), wireMs - 1);
    EXPECT_LT(t.elapsed(), wireMs + 2000);
    EXPECT_EQ(answer->Adres, 0x81);
    EXPECT_EQ(link->IleTxTr(), 1u);
    EXPECT_EQ(FramesSeen(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    At9600, LinkSlowLine,
    ::testing::Values(SlowLineCase{"ShortFrame", 20, 9600, false, 100},
                      SlowLineCase{"LongFrameWithoutSpeedEmulation", 128, 0, false, 100},
                      SlowLineCase{"LongFrame", 128, 9600, false, 100},
                      SlowLineCase{"LongFrameEchoDiscarded", 128, 9600, true, 1000},
                      // The main window's settings: echo discarded within 100 ms, answer
                      // within 100 ms.
                      SlowLineCase{"LongFrameEchoDiscardedShortTimeouts", 128, 9600, true, 100}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace klv05::protocol::test
