/*
 * Drives a simulated bus from the master's side and checks what comes back: which device answers,
 * how requests are cut out of a byte stream, how fast bytes pass, what is logged and how switched
 * faults look to the master. Tests add devices to the fixture's bus, start it, then send frames
 * through the port. Answers go through Classify or a record decoder; effects without an answer are
 * read from the bus's counters, its log or the devices. Where no answer is due, a test first waits
 * until the bus has counted the frame or its bytes.
 */
#include "sim_fixture.h"

#include "pump_events.h"

#include "sim/device.h"

#include "protocol/builders.h"
#include "protocol/commands.h"
#include "protocol/records.h"

#include <QFile>
#include <QTemporaryDir>

namespace klv05::sim::test {
namespace {

using protocol::TPaczka;
using protocol::TQVAdrISEventSt;
using protocol::TTypPaczki;

// Takes the packet by value, so setting the checksum changes only the copy. Used where a test
// needs raw bytes: to damage them, to split them, or to send them without waiting for an answer.
QByteArray FrameOf(TPaczka p)
{
    p.UstawCrc();
    const auto bytes = protocol::EncodeFrame(p, false);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A failed decode is reported here but does not end the test, so callers first assert that an
// answer came at all.
uint16_t InfoId(const TPaczka& answer)
{
    protocol::TAdrISRec_Info info;
    EXPECT_TRUE(answer.DekodujRec_Info(info));
    return info.ID;
}

// Two plain devices on one bus, told apart by their type identifiers.
class TwoDevices : public SimBusTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.AddInfo(5, 0x1111));
        ASSERT_TRUE(bus.AddInfo(9, 0x2222));
        StartBus();
    }
};

TEST_F(TwoDevices, EachAnswersOnlyItsOwnAddress)
{
    const auto a5 = port->Exchange(protocol::PodajPaczkeRec_GetInfo(5));
    ASSERT_TRUE(a5);
    // An answer carries the device's address with the top bit set: 5 | 0x80 = 0x85, and 9 gives
    // 0x89.
    EXPECT_EQ(a5->Adres, 0x85);
    EXPECT_EQ(InfoId(*a5), 0x1111);

    const auto a9 = port->Exchange(protocol::PodajPaczkeRec_GetInfo(9));
    ASSERT_TRUE(a9);
    EXPECT_EQ(a9->Adres, 0x89);
    EXPECT_EQ(InfoId(*a9), 0x2222);

    // Nobody at 7: the frame is taken and nothing comes back.
    port->Write(FrameOf(protocol::PodajPaczkeRec_GetInfo(7)));
    // Two answered exchanges plus this frame make three. Without the wait, the empty read could
    // just mean that the bus had not reached the frame yet.
    ASSERT_TRUE(WaitFrames(3));
    EXPECT_TRUE(port->ReadNow().isEmpty());
    EXPECT_EQ(bus.Counters().answers, 2u);
}

TEST_F(TwoDevices, BroadcastIsExecutedByAllAndNeverAnswered)
{
    // Both flags are raised first, so that clearing them is a visible effect of a command that
    // gets no answer.
    ASSERT_TRUE(bus.SetErrorFlag(5, true));
    ASSERT_TRUE(bus.SetErrorFlag(9, true));
    port->Write(FrameOf(protocol::PodajPaczke_ClrError(protocol::kBroadcastAddress)));
    ASSERT_TRUE(WaitFrames(1));
    EXPECT_TRUE(port->ReadNow().isEmpty());
    for (uint8_t busAddress : {5, 9}) {
        // Starts as true, so the check also fails if the callback is not run.
        bool error = true;
        bus.WithDevice(busAddress, [&](Device& d) { error = d.ErrorFlag(); });
        EXPECT_FALSE(error) << int(busAddress);
    }
}

TEST_F(TwoDevices, WildcardIsAnsweredByTheFirstDeviceWithItsOwnAddress)
{
    const auto a = port->Exchange(protocol::PodajPaczkeRec_GetInfo(protocol::kWildcardAddress));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Adres, 0x85);
    EXPECT_EQ(InfoId(*a), 0x1111);
    EXPECT_TRUE(port->Read(1, 100ms).isEmpty()) << "only one device may answer";
}

TEST_F(TwoDevices, PlainDeviceRefusesWhatItDoesNotKnow)
{
    const TPaczka request = protocol::PodajPaczke_GetAPIInfo(5);
    EXPECT_EQ(Classify(request, port->Exchange(request)), TQVAdrISEventSt::aeNieZnam);
    const auto info2 = port->Exchange(protocol::PodajPaczkeRec_GetInfo2(9));
    ASSERT_TRUE(info2);
    protocol::TAdrISRec_Info2 rec;
    EXPECT_TRUE(info2->DekodujRec_Info2(rec));
    EXPECT_EQ(rec.DataAsm_Y, 2023);
}

// A device whose answers do not fit a 1-byte length field.
class LongAnswers : public Device
{
public:
    LongAnswers() : Device(3) {}

protected:
    // Reads the first data byte without looking at the length, so a request to this device must
    // carry one. A 1 asks for 300 bytes, more than a one-byte length can hold (255); other values
    // ask for 200. Only length and data are set here, not the wider frame form or the status the
    // test checks.
    Reply Execute(const TPaczka& request, TPaczka& answer) override
    {
        answer.IleDanych = request.Dane[0] == 1 ? 300 : 200;
        for (std::size_t i = 0; i < answer.IleDanych; ++i)
            answer.Dane[i] = static_cast<uint8_t>(i);
        return Reply::Ok();
    }
};

TEST_F(SimBusTest, LongAnswersCarryATwoByteLengthAndSayItInTheStatus)
{
    ASSERT_TRUE(bus.AddDevice(std::make_unique<LongAnswers>()));
    StartBus();
    const uint8_t longer = 1;
    const uint8_t shorter = 0;
    const auto a = port->Exchange(protocol::PodajPaczke(3, 0x10, {&longer, 1}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->typ, TTypPaczki::tp2b);
    EXPECT_EQ(a->Komenda, protocol::kSts2b);
    EXPECT_EQ(a->IleDanych, 300);
    EXPECT_TRUE(a->CrcOK());
    // The data count up modulo 256, so byte 299 is 43. It lies beyond the reach of a one-byte
    // length and shows that the tail came through too.
    EXPECT_EQ(a->Dane[299], 299 & 0xFF);
    const auto b = port->Exchange(protocol::PodajPaczke(3, 0x10, {&shorter, 1}));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->typ, TTypPaczki::tpNorm);
    EXPECT_EQ(b->Komenda, 0);
    EXPECT_EQ(b->IleDanych, 200);
}

// Frames the bus must find in a byte stream. A device cannot tell garbage from a frame
// that announces a long length, so it may swallow the next request; the master's
// retransmission after its timeout always gets through.
class Framing : public SimBusTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.AddInfo(1, 0x0101));
        StartBus();
    }
};

TEST_F(Framing, GarbageCostsAtMostOneRetransmission)
{
    // The sizes are given because a QByteArray built from a plain C string would stop at the first
    // zero byte. In the first entry the last 00 and the request's 01 F5 can read as address 0,
    // command 1, length 0xF5 = 245.
    const std::vector<QByteArray> garbage = {
        QByteArray("\x13\x37\x00", 3), // shifted, it announces 245 data bytes
        QByteArray("\xEE", 1),
        QByteArray("\x01\xF5\x01\x00", 4), // a request cut short
        QByteArray("\x01\x05\x00\x00\x00\x00\x00", 7),
    };
    for (const QByteArray& g : garbage) {
        port->Write(g);
        const auto a = port->ExchangeRetrying(protocol::PodajPaczkeRec_GetInfo(1), 2);
        ASSERT_TRUE(a) << g.toHex().constData();
        EXPECT_EQ(InfoId(*a), 0x0101);
    }
    // Totals over the whole loop: both kinds of loss must have occurred, though not for each
    // entry.
    EXPECT_GT(bus.Counters().droppedBytes, 0u);
    EXPECT_GT(bus.Counters().crcErrors, 0u);
}

TEST_F(Framing, AFrameWithABadChecksumIsNotExecuted)
{
    ASSERT_TRUE(bus.SetErrorFlag(1, true));
    QByteArray clr = FrameOf(protocol::PodajPaczke_ClrError(1));
    // Flips one bit of the checksum, the frame's last byte, and leaves the command intact. Had it
    // run anyway, the error flag raised above would be missing from the status of the next answer.
    clr[clr.size() - 1] = static_cast<char>(clr.back() ^ 0x01);
    port->Write(clr);
    const auto a = port->ExchangeRetrying(protocol::PodajPaczkeRec_GetInfo(1), 2);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Sts_Error());
}

TEST_F(Framing, AnUnfinishedFrameIsDroppedAfterSilence)
{
    // Announces 200 data bytes that never come; the next request follows after the gap.
    bus.SetResyncGap(20ms);
    port->Write(QByteArray("\x01\x05\xC8\x00", 4));
    // The silence has to be measured from when the bus has the bytes, not from when they were
    // written.
    ASSERT_TRUE(bus.WaitFor([](const BusCounters& c) { return c.bytesIn >= 4; }, 5000ms));
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 40ms)
        port->Read(1, 40ms); // the line stays silent
    // No retry here: were the old frame still open, this request would be taken for part of its
    // 200 (0xC8) data bytes.
    EXPECT_TRUE(port->Exchange(protocol::PodajPaczkeRec_GetInfo(1), 1000ms));
}

TEST_F(Framing, PauseAfterTheAddressByteIsTolerated)
{
    bus.SetResyncGap(20ms);
    const QByteArray frame = FrameOf(protocol::PodajPaczkeRec_GetInfo(1));
    port->Write(frame.left(1));
    ASSERT_TRUE(bus.WaitFor([](const BusCounters& c) { return c.bytesIn >= 1; }, 5000ms));
    port->Read(1, 60ms); // well past the gap
    port->Write(frame.mid(1));
    // The GetInfo answer: address, status, length and checksum around 10 data bytes. Had the lone
    // address byte been dropped, the rest would not have formed a request to device 1.
    const QByteArray answer = port->Read(14, 2000ms);
    EXPECT_EQ(answer.size(), 14);
}

TEST_F(Framing, TwoByteLengthCommandsAreFramedByTheirWidth)
{
    // A bootloader page write to 0x7F: 2-byte length 260. Read with a 1-byte length it
    // would end after 4 data bytes, and its page data hold a complete GetInfo for
    // device 1 that must not be executed.
    TPaczka page;
    page.Adres = protocol::kBootloaderAddress;
    page.Komenda = protocol::cmd::BlWritePage;
    page.typ = TTypPaczki::tp2b;
    // 260 is 0x0104 and goes out low byte first, which is why a one-byte reader would see a length
    // of 4.
    page.IleDanych = 260;
    const QByteArray inner = FrameOf(protocol::PodajPaczkeRec_GetInfo(1));
    for (qsizetype i = 0; i < inner.size(); ++i)
        page.Dane[static_cast<std::size_t>(8 + i)] = static_cast<uint8_t>(inner[i]);
    port->Write(FrameOf(page));
    port->Write(FrameOf(protocol::PodajPaczkeRec_LdrGetInfo()));
    // No device answers the two frames before this one, so a single answer is due. An executed
    // inner request would show as a second answer or a fourth frame.
    EXPECT_TRUE(port->Exchange(protocol::PodajPaczkeRec_GetInfo(1), 1000ms));
    EXPECT_TRUE(port->Read(1, 100ms).isEmpty());
    EXPECT_EQ(bus.Counters().frames, 3u);
    EXPECT_EQ(bus.Counters().crcErrors, 0u);
}

TEST(RequestWidth, OnlyBootloaderLoaderInfoAndTunnelUseTwoBytes)
{
    // An int, since a uint8_t counter would wrap from 255 to 0 and the loop would not end.
    for (int k = 0; k < 256; ++k) {
        const bool dwa = (k >= 0x70 && k <= 0x7F) || k == 0x80 || k == 0xC5;
        EXPECT_EQ(RequestWidth(static_cast<uint8_t>(k)), dwa ? TTypPaczki::tp2b : TTypPaczki::tpNorm) << k;
    }
}

class BusLine : public SimBusTest
{
protected:
    // The bus is not started here: the tests set the echo, the speed or the log first and then
    // start it themselves.
    void SetUp() override { ASSERT_TRUE(bus.AddInfo(1, 0x0101)); }
};

TEST_F(BusLine, EchoReturnsTheRequestBeforeTheAnswer)
{
    bus.SetEcho(true);
    StartBus();
    const QByteArray request = FrameOf(protocol::PodajPaczkeRec_GetInfo2(1));
    port->Write(request);
    const QByteArray got = port->Read(static_cast<std::size_t>(request.size()) + 10, 2000ms);
    ASSERT_EQ(got.size(), request.size() + 10);
    EXPECT_EQ(got.left(request.size()), request);
    EXPECT_EQ(static_cast<uint8_t>(got[request.size()]), 0x81);
}

TEST_F(BusLine, BaudRateEmulationPacesTheAnswer)
{
    // GetInfo2 is answered with 10 bytes; at 1200 baud each takes 8.3 ms on the line.
    constexpr uint32_t baud = 1200;
    // Ten bits a byte: start, eight data, stop. 10'000'000 / 1200 gives 8333 us; rounding down
    // keeps the lower bound under the true time, about 125 ms for 15 bytes.
    const auto byteTime = std::chrono::microseconds(10'000'000 / baud);
    bus.SetBaudRate(baud);
    StartBus();
    const QByteArray request = FrameOf(protocol::PodajPaczkeRec_GetInfo2(1));
    const auto sent = std::chrono::steady_clock::now();
    port->Write(request);
    const QByteArray answer = port->Read(10, 5000ms);
    const auto lastAt = std::chrono::steady_clock::now();
    ASSERT_EQ(answer.size(), 10);
    // The request (5 bytes) and the answer pass the line one byte after the other. The
    // lower bound holds however late this thread looks (the simulator writes each byte at
    // its absolute deadline, never earlier); the upper bound is generous. How the bytes
    // are spaced is the line's own test.
    EXPECT_GE(lastAt - sent, 15 * byteTime);
    EXPECT_LT(lastAt - sent, 15 * byteTime + klv05::test::Slack(1000ms));
}

TEST_F(BusLine, LogFileHasOneExactLinePerFrame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("frames.log");
    ASSERT_TRUE(bus.OpenLog(path));
    StartBus();
    // Garbage swallows the first transmission; only sound frames are logged.
    port->Write(QByteArray("\xEE", 1));
    // EE followed by the request's 01 F5 reads as address EE, command 1, length 245, so the
    // request is taken for data.
    ASSERT_TRUE(port->ExchangeRetrying(protocol::PodajPaczkeRec_GetInfo(1), 2));
    // Nobody answers the loader request, so a zero timeout merely sends it. The wait below makes
    // sure the bus has dealt with it before the file is read.
    ASSERT_TRUE(port->Exchange(protocol::PodajPaczkeRec_LdrGetInfo(), 0ms) == std::nullopt);
    ASSERT_TRUE(WaitFrames(2));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each line ends in the low byte of the sum of the bytes before it: 01 + F5 + 01 + 00 = F7,
    // and 7F + C5 + 01 = 0x145, so 45. The second frame has a two-byte length.
    EXPECT_EQ(f.readAll(), QByteArray("01 F5 01 00 F7\n7F C5 01 00 00 45\n"));
    const auto log = bus.FrameLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(Bus::FrameLogLine(log[1]), "7F C5 01 00 00 45");
}

// Faults, switched between exchanges.
class Faults : public SimBusTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.AddInfo(1, 0x0101));
        ASSERT_TRUE(bus.AddInfo(2, 0x0202));
        StartBus();
    }
    TQVAdrISEventSt Ask(uint8_t busAddress, std::chrono::milliseconds timeout = 2000ms)
    {
        const TPaczka request = protocol::PodajPaczkeRec_GetInfo(busAddress);
        return Classify(request, port->Exchange(request, timeout));
    }
};

TEST_F(Faults, BadChecksumAndWrongAddressLastForTheNextNAnswers)
{
    // The count belongs to the bus and not to a device: the next two answers are spoilt, whoever
    // sends them.
    bus.SetBadCrc(2);
    EXPECT_EQ(Ask(1), TQVAdrISEventSt::aeRxdError);
    EXPECT_EQ(Ask(2), TQVAdrISEventSt::aeRxdError);
    EXPECT_EQ(Ask(1), TQVAdrISEventSt::aeAnswer);

    bus.SetWrongAddr(1);
    const auto a = port->Exchange(protocol::PodajPaczkeRec_GetInfo(1));
    ASSERT_TRUE(a);
    // Device 1 answers under the address of device 2: 2 | 0x80.
    EXPECT_EQ(a->Adres, 0x82);
    EXPECT_EQ(Classify(protocol::PodajPaczkeRec_GetInfo(1), a), TQVAdrISEventSt::aeZlyAddr);
    EXPECT_EQ(Ask(1), TQVAdrISEventSt::aeAnswer);
}

TEST_F(Faults, SilentDeviceNeverAnswersUntilSwitchedBack)
{
    ASSERT_TRUE(bus.SetSilent(2, true));
    EXPECT_EQ(Ask(2, 200ms), TQVAdrISEventSt::aeTimeOut);
    EXPECT_EQ(Ask(1), TQVAdrISEventSt::aeAnswer);
    ASSERT_TRUE(bus.SetSilent(2, false));
    EXPECT_EQ(Ask(2), TQVAdrISEventSt::aeAnswer);
}

TEST_F(Faults, RefusedCommandsWithAndWithoutErrorCode)
{
    // A refusal without a code looks to the master like an unknown command; one with a code is an
    // error that carries it.
    ASSERT_TRUE(bus.Refuse(1, protocol::cmd::GetInfo, std::nullopt));
    ASSERT_TRUE(bus.Refuse(2, protocol::cmd::GetInfo, uint8_t{7}));
    EXPECT_EQ(Ask(1), TQVAdrISEventSt::aeNieZnam);
    const auto a = port->Exchange(protocol::PodajPaczkeRec_GetInfo(2));
    ASSERT_TRUE(a);
    EXPECT_EQ(Classify(protocol::PodajPaczkeRec_GetInfo(2), a), TQVAdrISEventSt::aeError);
    EXPECT_EQ(a->ErrorCode(), 7);
    ASSERT_TRUE(bus.ClearRefusals(1));
    EXPECT_EQ(Ask(1), TQVAdrISEventSt::aeAnswer);
}

TEST_F(Faults, AnswerDelayAndByteGap)
{
    bus.SetAnswerDelay(80ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(1), TQVAdrISEventSt::aeAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

    // The delay is taken back so that the bound below rests on the gaps alone: 14 bytes have 13
    // gaps, 130 ms.
    bus.SetAnswerDelay(0ms);
    bus.SetByteGap(10ms);
    start = std::chrono::steady_clock::now();
    port->Write(FrameOf(protocol::PodajPaczkeRec_GetInfo(1)));
    EXPECT_EQ(port->Read(14, 5000ms).size(), 14);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 13 * 10ms);
}

TEST_F(Faults, HangUpShowsAsPollHupOnTheSlave)
{
    // Shows that the line is up beforehand, so the later result comes from the hang-up.
    EXPECT_FALSE(port->WaitHangUp(0ms));
    bus.HangUp();
    EXPECT_TRUE(port->WaitHangUp(2000ms));
}

} // namespace
} // namespace klv05::sim::test
