// The link's byte options on the wire: checksum recomputation and the inversion of sent
// and received bytes. A scripted device on the far end of a pty reads the frame as it
// came over the line and answers with bytes given by the test.

#include "link/adris_link.h"
#include "protocol/builders.h"
#include "protocol/frame_codec.h"
#include "serial/Comms.h"
#include "serial/port_map.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace klv05::protocol::test {
using namespace klv05::link;
namespace {

using Ev = TQVAdrISEventSt;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

Bytes Inverted(Bytes b)
{
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(~x);
    return b;
}

// The device end of a pty: reads `expect` bytes (or what comes within a second), then
// writes `reply`.
class ScriptedDevice
{
public:
    ScriptedDevice()
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 ||
            ::ptsname_r(FMaster, name, sizeof name) != 0)
            throw std::runtime_error("no pty");
        FSlave = QString::fromLocal8Bit(name);
    }
    ~ScriptedDevice()
    {
        if (FThread.joinable())
            FThread.join();
        ::close(FMaster);
    }
    QString SlavePath() const { return FSlave; }

    void Serve(size_t expect, Bytes reply)
    {
        FThread = std::thread([this, expect, reply = std::move(reply)] {
            const auto end = std::chrono::steady_clock::now() + 1s;
            while (FSeen.size() < expect && std::chrono::steady_clock::now() < end) {
                pollfd p{FMaster, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                uint8_t buf[256];
                const ssize_t n = ::read(FMaster, buf, sizeof buf);
                if (n > 0)
                    FSeen.insert(FSeen.end(), buf, buf + n);
            }
            if (!reply.empty())
                (void)!::write(FMaster, reply.data(), reply.size());
        });
    }
    // What came over the line; once the exchange is over.
    Bytes Seen()
    {
        if (FThread.joinable())
            FThread.join();
        return FSeen;
    }

private:
    int FMaster = -1;
    QString FSlave;
    std::thread FThread;
    Bytes FSeen;
};

struct OptionCase
{
    const char* name;
    bool autoCrc;
    bool spoilCrc; // the packet handed to the link carries a wrong checksum
    bool txNeg, rxNeg;
    bool wireCrcSpoilt; // the frame on the line carries the wrong checksum
    bool replyInverted; // the device's answer is inverted on the line
    Ev result;
};

class LinkByteOptions : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P(LinkByteOptions, FrameOnTheLineAndAnswer)
{
    const OptionCase& c = GetParam();
    ScriptedDevice device;
    serial::TComPortMap::Global().SetOverrides(QStringLiteral("41=%1").arg(device.SlavePath()));
    serial::TComPort port;
    port.SetPortData(QStringLiteral("COM;41"));
    port.SetAutoReconnect(false);
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    TQVAdrIS link;
    link.SetAdrEvSynch(false);
    link.SetRetrans(0);
    link.SetTimeOut(300);
    link.SetAutoObliczajCRC(c.autoCrc);
    link.SetBajtyTx_Negacja(c.txNeg);
    link.SetBajtyRx_Negacja(c.rxNeg);
    link.SetPort(&port);

    const uint8_t data[] = {0x11, 0x22, 0x33};
    TPaczka request = PodajPaczke(1, 0x42, data);
    const Bytes sound = EncodeFrame(request, false);
    if (c.spoilCrc)
        request.crc = static_cast<uint8_t>(request.crc + 1);
    Bytes wire = sound;
    if (c.wireCrcSpoilt)
        wire.back() = static_cast<uint8_t>(wire.back() + 1);
    if (c.txNeg)
        wire = Inverted(wire);

    TPaczka answerPacket;
    answerPacket.Adres = 0x81;
    answerPacket.Komenda = 0x00;
    const uint8_t answerData[] = {0xA5, 0x5A};
    answerPacket.Rekord_Ustaw(answerData);
    answerPacket.UstawCrc();
    Bytes reply = EncodeFrame(answerPacket, false);
    if (c.replyInverted)
        reply = Inverted(reply);
    device.Serve(wire.size(), reply);

    auto answer = std::make_unique<TPaczka>();
    EXPECT_EQ(link.NadajPaczke(request, *answer), c.result);
    EXPECT_EQ(device.Seen(), wire);
    if (c.result == Ev::aeAnswer) {
        EXPECT_EQ(answer->Adres, 0x81);
        EXPECT_EQ(answer->IleDanych, 2);
        EXPECT_EQ(answer->Dane[0], 0xA5);
        EXPECT_EQ(answer->Dane[1], 0x5A);
    }
    serial::TComPortMap::Global().SetOverrides({});
}

INSTANTIATE_TEST_SUITE_P(
    Options, LinkByteOptions,
    ::testing::Values(
        OptionCase{"ChecksumRecomputed", true, true, false, false, false, false, Ev::aeAnswer},
        OptionCase{"ChecksumAsGiven", false, true, false, false, true, false, Ev::aeAnswer},
        OptionCase{"SoundChecksumAsGiven", false, false, false, false, false, false,
                   Ev::aeAnswer},
        OptionCase{"SentBytesInverted", true, false, true, false, false, false, Ev::aeAnswer},
        OptionCase{"ReceivedBytesInverted", true, false, false, true, false, true, Ev::aeAnswer},
        OptionCase{"BothWaysInverted", true, false, true, true, false, true, Ev::aeAnswer},
        // An inverted answer read as it is does not pass as an answer.
        OptionCase{"InvertedAnswerNotExpected", true, false, false, false, false, true,
                   Ev::aeTimeOut}),
    [](const auto& p) { return p.param.name; });

} // namespace
} // namespace klv05::protocol::test
