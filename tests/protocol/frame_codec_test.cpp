/*
 * Checks the packet codec in memory, with no serial port: packets come from the production
 * builder, EncodeFrame turns them into wire bytes, and a decoder takes those bytes in and gives
 * the packet back through Decode. RequestDecoder plays the device's side and AnswerDecoder the
 * master's; ClassifyExchange then turns the outcome into an event. Start has to come before the
 * bytes, because it sets the rule for the length width and the negation of what follows. The first
 * tests pin exact bytes and decision tables, and the last sends random packets through the whole
 * path.
 */
#include "protocol/builders.h"
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace klv05::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// Goes through the production builder so that the crc is filled in as for a real packet; tests
// that need another crc overwrite it afterwards.
TPaczka Make(uint8_t busAddress, uint8_t command, const Bytes& data,
             TTypPaczki typ = TTypPaczki::tpNorm, TTypOdp typOdp = TTypOdp::toAuto)
{
    return PodajPaczke(busAddress, command, data, true, typ, typOdp);
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EncodeFrame, WireBytes)
{
    // The values run from 0 to 255 and then from 0 to 43, so a lost or shifted byte shows up,
    // which a constant fill would hide.
    Bytes data300(300);
    for (std::size_t i = 0; i < data300.size(); ++i)
        data300[i] = static_cast<uint8_t>(i);

    const TPaczka norm = Make(0x05, 0xF5, {0x00});
    const TPaczka wide = Make(0x05, 0xF5, {0x00}, TTypPaczki::tp2b);
    const TPaczka big2b = Make(0x01, 0x02, data300, TTypPaczki::tp2b);
    const TPaczka bigNorm = Make(0x01, 0x02, data300);

    struct Case
    {
        const char* name;
        const TPaczka& p;
        bool negate;
        Bytes expected;
    };
    // The checksum is the low byte of the sum of all bytes before it: 05 + F5 + 01 + 00 = FB. A
    // zero high length byte adds nothing, hence FB in both widths. Negation comes last and inverts
    // the checksum too, so FB goes out as 04. A two-byte length is sent low byte first: 300 =
    // 0x012C becomes 2C 01.
    const Case cases[] = {
        {"worked example", norm, false, {0x05, 0xF5, 0x01, 0x00, 0xFB}},
        {"2-byte length", wide, false, {0x05, 0xF5, 0x01, 0x00, 0x00, 0xFB}},
        {"negated", norm, true, {0xFA, 0x0A, 0xFE, 0xFF, 0x04}},
        {"300 bytes, 2-byte length", big2b, false,
         Concat(Concat({0x01, 0x02, 0x2C, 0x01}, data300), {big2b.crc})},
        // tpNorm cannot say 300: length 255, 255 bytes, and the stored crc over 300.
        {"300 bytes clipped", bigNorm, false,
         Concat(Concat({0x01, 0x02, 0xFF}, Bytes(data300.begin(), data300.begin() + 255)),
                {bigNorm.crc})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeFrame(c.p, c.negate), c.expected);
    }
}

// The builder's checksum would be FB, so 12 at the end shows that EncodeFrame copies the field and
// does not compute it again. The clipped frame above depends on the same behaviour.
TEST(EncodeFrame, UsesStoredChecksum)
{
    TPaczka p = Make(0x05, 0xF5, {0x00});
    p.crc = 0x12;
    EXPECT_EQ(EncodeFrame(p, false).back(), 0x12);
}

// Commands from 0xE0 up get a one-byte length whatever else is set. Below that, to2b and toNorm
// decide alone, and toAuto gives two bytes only when odbieraj2b is on and status bit 6 is set.
TEST(AnswerWidth, DecisionTable)
{
    using enum TTypOdp;
    constexpr auto N = TTypPaczki::tpNorm;
    constexpr auto W = TTypPaczki::tp2b;
    struct Case
    {
        uint8_t command;
        TTypOdp typOdp;
        bool odbieraj2b;
        uint8_t status;
        TTypPaczki expected;
    };
    // 0xBF has every bit set except bit 6, so it shows that the others do not count; 0xDF and 0xE0
    // lie on either side of the command limit.
    const Case cases[] = {
        {0xA0, toAuto, true, 0x40, W},  {0xA0, toAuto, false, 0x40, N},
        {0xA0, toAuto, true, 0x00, N},  {0xA0, toAuto, true, 0xBF, N},
        {0xA0, to2b, false, 0x00, W},   {0xA0, toNorm, true, 0x40, N},
        {0xDF, to2b, true, 0x00, W},    {0xE0, to2b, true, 0x40, N},
        {0xE0, toAuto, true, 0x40, N},  {0xFF, to2b, true, 0xC0, N},
        {0xC5, toNorm, true, 0x40, N},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.command) << " typOdp "
                                          << int(c.typOdp) << " on " << c.odbieraj2b
                                          << " status " << int(c.status));
        EXPECT_EQ(AnswerWidthFor(c.command, c.typOdp, c.odbieraj2b, c.status), c.expected);
        // AnswerWidth is the same rule with the request and the switch already bound: it returns a
        // function of the address and status received, and both forms must agree.
        EXPECT_EQ(AnswerWidth(Make(1, c.command, {}, TTypPaczki::tpNorm, c.typOdp),
                              c.odbieraj2b)(0x81, c.status),
                  c.expected);
    }
}

// gtest builds a new fixture for each test, so no received bytes carry over. The toNorm request
// fixes a one-byte length whatever the status says; the width test replaces it.
class AnswerDecoderTest : public ::testing::Test
{
protected:
    AnswerDecoder rx;
    TPaczka request = Make(0x05, 0xF5, {0x00}, TTypPaczki::tpNorm, TTypOdp::toNorm);
    TPaczka answer;
};

TEST_F(AnswerDecoderTest, CompletesOnlyWithTheLastByteAndIgnoresTrailingBytes)
{
    rx.Start(request, true, false);
    const Bytes wire = {0x85, 0x00, 0x02, 0x12, 0x34, 0xCD, 0xEE, 0xEE};
    // Needed stays at 4 until four bytes are in, although the length is already there after three:
    // 4 is the shortest frame and also covers a two-byte length. Then it is 3 header bytes + 2
    // data bytes + 1 checksum = 6.
    const std::size_t needed[] = {4, 4, 4, 4, 6, 6};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rx.Needed(), needed[i]) << i;
        EXPECT_FALSE(rx.Complete()) << i;
        EXPECT_FALSE(rx.Decode(answer));
        rx.Feed(std::span(wire).subspan(i, 1));
    }
    EXPECT_TRUE(rx.Complete());
    rx.Feed(std::span(wire).subspan(6));
    EXPECT_EQ(rx.Count(), 8u);
    EXPECT_EQ(rx.FrameLength(), 6u);

    // Data and typOdp do not travel on the wire, so Decode must leave the caller's values alone;
    // these markers would reveal an overwrite.
    answer.Data = 42;
    answer.typOdp = TTypOdp::to2b;
    ASSERT_TRUE(rx.Decode(answer));
    EXPECT_EQ(answer.ToString(), "85 00 02 12 34 [CD]");
    EXPECT_EQ(answer.Data, 42);
    EXPECT_EQ(answer.typOdp, TTypOdp::to2b);
    EXPECT_EQ(answer.typ, TTypPaczki::tpNorm);
}

TEST_F(AnswerDecoderTest, AnswerShorterThanItsLengthNeverCompletes)
{
    rx.Start(request, true, false);
    // Length 5 calls for 3 + 5 + 1 = 9 bytes and only 7 arrive, so the wait can end only from
    // outside, by a timeout or a stop.
    rx.Feed(Bytes{0x85, 0x00, 0x05, 1, 2, 3, 4});
    EXPECT_FALSE(rx.Complete());
    EXPECT_EQ(rx.Needed(), 9u);
    EXPECT_EQ(ClassifyExchange(request, ReceptionEnd::TimedOut, answer,
                               TQVAdrISAdresRcv::arUstNajstarszyBit),
              TQVAdrISEventSt::aeTimeOut);
}

TEST_F(AnswerDecoderTest, TwoByteLengthByStatusBitAndReceiveNegation)
{
    // The fixture's own request would not do here: with toNorm the status byte has no say in the
    // width.
    request = Make(0x05, 0xA0, {}, TTypPaczki::tpNorm, TTypOdp::toAuto);
    const TPaczka sent = Make(0x85, 0x40, Bytes(300, 0x5A), TTypPaczki::tp2b);
    Bytes wire = EncodeFrame(sent, true);

    rx.Start(request, true, true);
    // Four bytes settle everything: status 40 selects two length bytes, 2C 01 is 300, and the
    // frame takes 2 + 2 + 300 + 1 = 305 bytes.
    EXPECT_EQ(rx.Feed(std::span(wire).first(4)), 4u);
    EXPECT_TRUE(rx.WidthKnown());
    EXPECT_EQ(rx.Width(), TTypPaczki::tp2b);
    EXPECT_EQ(rx.Needed(), 305u);
    rx.Feed(std::span(wire).subspan(4));
    ASSERT_TRUE(rx.Decode(answer));
    EXPECT_EQ(answer, sent);
    EXPECT_EQ(rx.Bytes()[0], 0x85); // the buffer holds the bytes as inverted back

    // The same bytes with OdbierajPaczki2b off: a 1-byte length of 0x2C.
    rx.Start(request, false, true);
    rx.Feed(wire);
    EXPECT_EQ(rx.Width(), TTypPaczki::tpNorm);
    // The frame is now 3 + 44 + 1 = 48 bytes, and a data byte 5A stands where its checksum should
    // be. Decode succeeds all the same, because it asks only for a complete frame; judging the crc
    // is left to ClassifyExchange.
    ASSERT_TRUE(rx.Decode(answer));
    EXPECT_EQ(answer.IleDanych, 0x2C);
}

TEST_F(AnswerDecoderTest, ZeroCopyReceivingStopsAtTheBufferEnd)
{
    rx.Start(request, true, false);
    // FreeSpace exposes the unused end of the buffer for writing in place, and Commit then says
    // how many bytes were written there.
    auto space = rx.FreeSpace();
    ASSERT_EQ(space.size(), kPacketBufSize);
    space[0] = 0x85, space[1] = 0, space[2] = 0, space[3] = 0x85;
    rx.Commit(4);
    EXPECT_TRUE(rx.Complete());
    // Four bytes are already in, so taking this count as given would end four past the buffer; it
    // is cut to the room left.
    rx.Commit(kPacketBufSize); // more than fits
    EXPECT_EQ(rx.Count(), kPacketBufSize);
    EXPECT_TRUE(rx.FreeSpace().empty());
    EXPECT_EQ(rx.Feed(Bytes{1, 2}), 0u);
}

// The first check that applies decides: broadcast, end of reception, checksum, address, status.
// Some rows meet several conditions to prove the order: the broadcast row also has a timeout and a
// bad crc, the crc row also a foreign address.
TEST(Classify, OrderOfChecks)
{
    using enum TQVAdrISEventSt;
    using enum TQVAdrISAdresRcv;
    struct Case
    {
        const char* name;
        uint8_t requestAddress;
        ReceptionEnd reception;
        uint8_t answerAddress, status;
        Bytes data;
        bool badCrc;
        TQVAdrISAdresRcv rule;
        TQVAdrISEventSt expected;
    };
    // For a request to 05, the default rule wants 05 | 80 = 85, arTakiSamJakWyslano wants 05, and
    // arObojetne takes either. A request to AB accepts any answer address, here 17. Status bit 7
    // is a refusal: without data the command is unknown, with data it is a device error.
    const Case cases[] = {
        {"broadcast", 0xAA, ReceptionEnd::TimedOut, 0, 0, {}, true, arUstNajstarszyBit,
         aeBroadcastSent},
        {"stopped", 0x05, ReceptionEnd::Stopped, 0x85, 0, {}, false, arUstNajstarszyBit,
         aePrzerwano},
        {"timeout", 0x05, ReceptionEnd::TimedOut, 0x85, 0, {}, false, arUstNajstarszyBit,
         aeTimeOut},
        {"crc before address", 0x05, ReceptionEnd::Complete, 0x33, 0, {}, true,
         arUstNajstarszyBit, aeRxdError},
        {"top bit, default rule", 0x05, ReceptionEnd::Complete, 0x85, 0, {}, false,
         arUstNajstarszyBit, aeAnswer},
        {"top bit, either", 0x05, ReceptionEnd::Complete, 0x85, 0, {}, false, arObojetne,
         aeAnswer},
        {"top bit, same only", 0x05, ReceptionEnd::Complete, 0x85, 0, {}, false,
         arTakiSamJakWyslano, aeZlyAddr},
        {"same, same only", 0x05, ReceptionEnd::Complete, 0x05, 0, {}, false,
         arTakiSamJakWyslano, aeAnswer},
        {"same, either", 0x05, ReceptionEnd::Complete, 0x05, 0, {}, false, arObojetne,
         aeAnswer},
        {"same, default rule", 0x05, ReceptionEnd::Complete, 0x05, 0, {}, false,
         arUstNajstarszyBit, aeZlyAddr},
        {"other, either", 0x05, ReceptionEnd::Complete, 0x06, 0, {}, false, arObojetne,
         aeZlyAddr},
        {"wildcard", 0xAB, ReceptionEnd::Complete, 0x17, 0, {}, false, arTakiSamJakWyslano,
         aeAnswer},
        {"unknown command", 0x05, ReceptionEnd::Complete, 0x85, 0x80, {}, false,
         arUstNajstarszyBit, aeNieZnam},
        {"device error", 0x05, ReceptionEnd::Complete, 0x85, 0x80, {0x07}, false,
         arUstNajstarszyBit, aeError},
        {"every other status bit", 0x05, ReceptionEnd::Complete, 0x85, 0x7F, {}, false,
         arUstNajstarszyBit, aeAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPaczka answer = Make(c.answerAddress, c.status, c.data);
        // Flipping one bit of a correct checksum makes it wrong whatever the packet holds.
        if (c.badCrc)
            answer.crc ^= 0x01;
        EXPECT_EQ(ClassifyExchange(Make(c.requestAddress, 0xA0, {}), c.reception, answer, c.rule),
                  c.expected);
    }
}

TEST(RequestDecoder, DeviceSideReadsBackToBackFramesWithItsOwnWidths)
{
    const TPaczka ldr = PodajPaczkeRec_LdrGetInfo();
    const TPaczka info = PodajPaczkeRec_GetInfo(0x05);
    const Bytes wire = Concat(EncodeFrame(ldr, true), EncodeFrame(info, true));

    RequestDecoder rx;
    // A request carries no status bit that could announce its width, so the device side supplies
    // the rule itself, from the address and command that precede the length.
    rx.Start([](uint8_t busAddress, uint8_t) {
        return busAddress == kBootloaderAddress ? TTypPaczki::tp2b : TTypPaczki::tpNorm;
    },
             true);
    rx.Feed(wire);

    TPaczka got;
    ASSERT_TRUE(rx.Decode(got));
    EXPECT_EQ(got.ToString(), "7F C5 0001 00 [45]");
    EXPECT_TRUE(got.CrcOK());
    // One Feed delivered 6 + 5 bytes. Dropping the first frame makes the five bytes behind it the
    // current frame, with no further feeding.
    rx.DropFrame();
    ASSERT_TRUE(rx.Decode(got));
    EXPECT_EQ(got.ToString(), "05 F5 01 00 [FB]");
    rx.DropFrame();
    EXPECT_EQ(rx.Count(), 0u);
    EXPECT_FALSE(rx.Complete());
}

// Random packets of both widths and every negation setting travel master -> device and
// device -> master and come out as they went in.
class RoundTrip : public ::testing::Test
{
protected:
    // The fixed seed repeats the same run with a given standard library, so a failing iteration
    // can be reproduced by its number.
    std::mt19937 rng{20240315};

    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool Coin() { return Uniform(0, 1) == 1; }

    // About 70 % of the lengths are at most 300, 25 % at most 4096, and the rest lie between 60000
    // and 65535. For tpNorm each band is capped at 255, and the last one gives exactly 255.
    std::size_t RandomLength(TTypPaczki typ)
    {
        const int band = Uniform(0, 99);
        const int max = typ == TTypPaczki::tp2b ? 65535 : 255;
        if (band < 70)
            return std::size_t(Uniform(0, std::min(max, 300)));
        if (band < 95)
            return std::size_t(Uniform(0, std::min(max, 4096)));
        return std::size_t(Uniform(std::min(max, 60000), max));
    }

    TPaczka RandomPacket(uint8_t busAddress, uint8_t command, TTypPaczki typ)
    {
        Bytes data(RandomLength(typ));
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(Uniform(0, 255));
        return Make(busAddress, command, data, typ);
    }

    // Delivers the bytes in random pieces, through both receiving paths; the frame must
    // not complete before its last byte.
    void Deliver(FrameReceiver& rx, const Bytes& wire)
    {
        std::size_t pos = 0;
        while (pos < wire.size()) {
            // A failed ASSERT leaves only this function, so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            ASSERT_FALSE(rx.Complete()) << "complete after " << pos << " of " << wire.size();
            const std::size_t n =
                std::min(wire.size() - pos, std::size_t(Uniform(1, Coin() ? 8 : 5000)));
            if (Coin()) {
                ASSERT_EQ(rx.Feed(std::span(wire).subspan(pos, n)), n);
            } else {
                auto space = rx.FreeSpace();
                // copy_n does not check its target: the buffer must have room for the longest
                // frame, 4 + 65535 + 1 = 65540 bytes.
                std::copy_n(wire.begin() + std::ptrdiff_t(pos), n, space.begin());
                rx.Commit(n);
            }
            pos += n;
        }
        ASSERT_TRUE(rx.Complete());
    }

    // An answer address that the rule accepts for the request address.
    uint8_t AcceptedAddress(uint8_t req, TQVAdrISAdresRcv rule)
    {
        if (req == kWildcardAddress)
            return static_cast<uint8_t>(Uniform(0, 255));
        switch (rule) {
        case TQVAdrISAdresRcv::arTakiSamJakWyslano:
            return req;
        case TQVAdrISAdresRcv::arUstNajstarszyBit:
            return req | 0x80;
        case TQVAdrISAdresRcv::arObojetne:
            return Coin() ? req : req | 0x80;
        }
        return req;
    }
};

TEST_F(RoundTrip, RandomPacketsSurviveBothDirections)
{
    RequestDecoder device;
    AnswerDecoder master;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const bool txNeg = Coin();
        const bool rxNeg = Coin();
        // The range keeps clear of the broadcast address AA, which would be classified as sent
        // without a look at the answer.
        uint8_t busAddress = static_cast<uint8_t>(Uniform(0, 127));
        if (Uniform(0, 9) == 0)
            busAddress = kWildcardAddress;
        TPaczka request = RandomPacket(busAddress, static_cast<uint8_t>(Uniform(0, 255)),
                                       Coin() ? TTypPaczki::tp2b : TTypPaczki::tpNorm);
        request.typOdp = static_cast<TTypOdp>(Uniform(0, 2));
        request.Data = Uniform(-1000, 1000);

        // The decoders are reused and their frames are not dropped, so Start has to empty them;
        // otherwise Deliver would find a complete frame before its first byte.
        device.Start([typ = request.typ](uint8_t, uint8_t) { return typ; }, txNeg);
        ASSERT_NO_FATAL_FAILURE(Deliver(device, EncodeFrame(request, txNeg)));
        TPaczka got;
        got.typOdp = request.typOdp;
        got.Data = request.Data;
        ASSERT_TRUE(device.Decode(got));
        ASSERT_EQ(got, request);

        // The device answers with the width the master expects for this request.
        const bool odbieraj2b = Coin();
        const auto rule = static_cast<TQVAdrISAdresRcv>(Uniform(0, 2));
        // Bit 7 stays clear so that the status is no refusal. Bit 6 is random and may decide the
        // width, so the status is drawn before it.
        uint8_t status = static_cast<uint8_t>(Uniform(0, 0x7F));
        const TTypPaczki width = AnswerWidthFor(request.Komenda, request.typOdp, odbieraj2b,
                                                status);
        // Flipping bit 0 of an accepted address gives one that no rule accepts: for 05, the result
        // is 04 or 84. The wildcard accepts every address, so it cannot be refused.
        const bool refuse = Uniform(0, 4) == 0 && request.Adres != kWildcardAddress;
        const uint8_t answerAddress =
            refuse ? static_cast<uint8_t>(AcceptedAddress(request.Adres, rule) ^ 0x01)
                   : AcceptedAddress(request.Adres, rule);
        const TPaczka answer = RandomPacket(answerAddress, status, width);

        master.Start(request, odbieraj2b, rxNeg);
        ASSERT_NO_FATAL_FAILURE(Deliver(master, EncodeFrame(answer, rxNeg)));
        TPaczka received;
        ASSERT_TRUE(master.Decode(received));
        ASSERT_EQ(received, answer);
        const auto expected = refuse ? TQVAdrISEventSt::aeZlyAddr : TQVAdrISEventSt::aeAnswer;
        ASSERT_EQ(ClassifyExchange(request, ReceptionEnd::Complete, received, rule), expected);
    }
}

} // namespace
} // namespace klv05::protocol
