// Reading what came back after a probe: the echo, the answer, the bytes that are neither.

#include "diagnostics/port_probe.h"

#include "protocol/builders.h"
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

namespace klv05::diagnostics {
namespace {

using namespace klv05::protocol;

std::vector<uint8_t> AnswerBytes(uint8_t busAddress, bool badCrc = false)
{
    const uint8_t data[] = {1, 2, 3};
    TPaczka answer = PodajPaczke(busAddress, 0x00, data);
    if (badCrc)
        answer.crc = static_cast<uint8_t>(~answer.crc);
    return EncodeFrame(answer, false);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ProbeReply, EchoAnswerAndGarbageAreToldApart)
{
    const TPaczka request = PodajPaczke_GetProgInfo(1);
    const std::vector<uint8_t> sent = EncodeFrame(request, false);
    const std::vector<uint8_t> garbage = {'E', 'R', 'R', 'O', 'R', '\r', '\n'};
    struct Case
    {
        const char* name;
        std::vector<uint8_t> received;
        bool echo, answered, other;
    };
    const Case cases[] = {
        {"nothing", {}, false, false, false},
        {"echo alone", sent, true, false, false},
        {"echo then answer", Join({sent, AnswerBytes(0x81)}), true, true, false},
        {"answer without echo", AnswerBytes(0x81), false, true, false},
        {"answer without bit 7", AnswerBytes(0x01), false, false, true},
        {"garbage alone", garbage, false, false, true},
        {"echo then garbage", Join({sent, garbage}), true, false, true},
        {"garbage before the answer", Join({garbage, AnswerBytes(0x81)}), false, true, true},
        {"answer from another address", AnswerBytes(0x82), false, false, true},
        {"answer with a wrong checksum", AnswerBytes(0x81, true), false, false, true},
        {"echo cut short", std::vector<uint8_t>(sent.begin(), sent.end() - 1), false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = ReadReply(request, sent, c.received);
        EXPECT_EQ(r.echo, c.echo);
        EXPECT_EQ(r.Answered(), c.answered);
        EXPECT_EQ(r.otherBytes, c.other);
    }
}

TEST(ProbeReply, TheAnswerIsDecoded)
{
    const TPaczka request = PodajPaczke_GetProgInfo(1);
    const std::vector<uint8_t> sent = EncodeFrame(request, false);
    const Reply r = ReadReply(request, sent, Join({sent, AnswerBytes(0x81)}));
    ASSERT_TRUE(r.Answered());
    EXPECT_EQ(r.answer->Adres, 0x81);
    ASSERT_EQ(r.answer->IleDanych, 3);
    EXPECT_EQ(r.answer->Dane[2], 3);
}

} // namespace
} // namespace klv05::diagnostics
