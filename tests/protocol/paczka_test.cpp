/*
 * Checks the bus packet type, the list that stores packets, and the functions that wrap a packet
 * for a gateway and unwrap its answer. Packets are built through Make and start with a checksum
 * that matches their content; the tests then change single fields to see which operations refresh,
 * keep or clear them. IleDanych tells how much of the larger data area counts, and bytes behind it
 * are expected to stay zero. The gateway tests carry a whole inner packet, its own checksum
 * included, inside the data of an outer one.
 */
#include "protocol/builders.h"
#include "protocol/paczka.h"
#include "protocol/protocol_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace klv05::protocol {
namespace {

// The width does not limit the data here: 300 bytes with the default tpNorm are accepted, and the
// oversize gateway test relies on that.
TPaczka Make(uint8_t busAddress, uint8_t command, const std::vector<uint8_t>& data,
             TTypPaczki typ = TTypPaczki::tpNorm)
{
    return PodajPaczke(busAddress, command, data, true, typ);
}

TEST(Paczka, ChecksumAndTextOfTheWorkedExample)
{
    // The checksum is the low byte of the sum of address, command, length and data: 0x05 + 0xF5 +
    // 0x01 + 0x00 = 0xFB. The text puts the length between command and data.
    const TPaczka p = Make(0x05, 0xF5, {0x00});
    EXPECT_EQ(p.crc, 0xFB);
    EXPECT_TRUE(p.CrcOK());
    EXPECT_EQ(p.ToString(), "05 F5 01 00 [FB]");
}

TEST(Paczka, TwoByteLengthCountsItsHighByteInChecksumAndText)
{
    // 300 is 0x012C, so the length adds 0x2C and 0x01 and the zero data adds nothing: 0x01 + 0x02
    // + 0x2C + 0x01 = 0x30. The text shows the length as one four-digit number.
    const TPaczka p = Make(0x01, 0x02, std::vector<uint8_t>(300, 0), TTypPaczki::tp2b);
    EXPECT_EQ(p.crc, uint8_t(0x01 + 0x02 + 0x2C + 0x01));
    EXPECT_TRUE(p.ToString().startsWith("01 02 012C 00 00"));
    EXPECT_TRUE(p.ToString().endsWith(" 00 [30]"));
}

TEST(Paczka, ChecksumMismatchIsSeen)
{
    TPaczka p = Make(0x05, 0xF5, {0x00});
    // Writing to Dane does not touch crc: it stays 0xFB while the content now sums to 0xFC.
    p.Dane[0] = 0x01;
    EXPECT_FALSE(p.CrcOK());
}

TEST(Paczka, ClearResetsWidthsAndTagButClearDataKeepsThem)
{
    TPaczka p = Make(0x05, 0xF5, {1, 2, 3}, TTypPaczki::tp2b);
    p.typOdp = TTypOdp::to2b;
    p.Data = -17;

    // Clear_Data zeroes address, command, count, bytes and checksum, but the two widths and the
    // Data tag survive. Only Clear makes the packet equal to a new one, so the two are not
    // interchangeable.
    TPaczka d = p;
    d.Clear_Data();
    EXPECT_EQ(d.Adres, 0);
    EXPECT_EQ(d.Komenda, 0);
    EXPECT_EQ(d.IleDanych, 0);
    EXPECT_EQ(d.Dane[1], 0);
    EXPECT_EQ(d.crc, 0);
    EXPECT_EQ(d.typ, TTypPaczki::tp2b);
    EXPECT_EQ(d.typOdp, TTypOdp::to2b);
    EXPECT_EQ(d.Data, -17);

    p.Clear();
    EXPECT_EQ(p, TPaczka{});
}

TEST(Paczka, StatusBitsAndErrorCode)
{
    struct Case
    {
        uint8_t status;
        bool err, reset, b04, b08, b10, work;
    };
    // The first six rows set one bit of the command byte at a time, so a wrong mask shows up as a
    // wrong column. 0xC0 proves that the two top bits raise none of the flags, and 0x3F that the
    // flags do not exclude each other.
    const Case cases[] = {
        {0x01, true, false, false, false, false, false},
        {0x02, false, true, false, false, false, false},
        {0x04, false, false, true, false, false, false},
        {0x08, false, false, false, true, false, false},
        {0x10, false, false, false, false, true, false},
        {0x20, false, false, false, false, false, true},
        {0xC0, false, false, false, false, false, false},
        {0x3F, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TPaczka p;
        p.Komenda = c.status;
        EXPECT_EQ(p.Sts_Error(), c.err);
        EXPECT_EQ(p.Sts_Reset(), c.reset);
        EXPECT_EQ(p.Sts_04(), c.b04);
        EXPECT_EQ(p.Sts_08(), c.b08);
        EXPECT_EQ(p.Sts_10(), c.b10);
        EXPECT_EQ(p.Sts_Work(), c.work);
    }
    // The error code is the first data byte; later bytes are ignored, and an answer without data
    // gives 0 instead of a stale or random byte.
    EXPECT_EQ(Make(1, 0x80, {}).ErrorCode(), 0);
    EXPECT_EQ(Make(1, 0x80, {7, 9}).ErrorCode(), 7);
}

TEST(Paczka, RekordPodajFromShortAnswer)
{
    const TPaczka answer = Make(1, 0, {1, 2, 3, 4, 5});
    std::array<uint8_t, 7> rec;
    // The filler differs from zero and from the data, so an untouched record can be told from a
    // zero-filled one.
    rec.fill(0xEE);

    // Five bytes cannot fill a record of seven. Without the third argument the call fails and
    // leaves the target as it was, so a caller must look at the result before using the record.
    EXPECT_FALSE(answer.Rekord_Podaj(rec));
    EXPECT_EQ(rec, (std::array<uint8_t, 7>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    // With true the short answer is accepted: the five bytes are copied and the missing two become
    // zero.
    EXPECT_TRUE(answer.Rekord_Podaj(rec.data(), 7, true));
    EXPECT_EQ(rec, (std::array<uint8_t, 7>{1, 2, 3, 4, 5, 0, 0}));

    std::array<uint8_t, 3> small{};
    // An answer longer than the record is no error; the surplus is dropped.
    EXPECT_TRUE(answer.Rekord_Podaj(small));
    EXPECT_EQ(small, (std::array<uint8_t, 3>{1, 2, 3}));
}

TEST(Paczka, RekordUstawSetsCountLeavesCrcAndClearsOldTail)
{
    TPaczka p = Make(1, 2, {9, 9, 9, 9});
    // Rekord_Ustaw leaves the old checksum in place, so whoever sends the packet must call
    // UstawCrc afterwards.
    const uint8_t crcBefore = p.crc;
    const uint8_t rec[] = {1, 2};
    p.Rekord_Ustaw(rec, 2);
    EXPECT_EQ(p.IleDanych, 2);
    EXPECT_EQ(p.Dane[0], 1);
    EXPECT_EQ(p.Dane[1], 2);
    EXPECT_EQ(p.Dane[2], 0);
    EXPECT_EQ(p.Dane[3], 0);
    EXPECT_EQ(p.crc, crcBefore);

    // 65536 is one more than the 16-bit count can hold; without the exception it would wrap to 0.
    const std::vector<uint8_t> tooLong(65536, 1);
    EXPECT_THROW(p.Rekord_Ustaw(tooLong), ProtocolError);
}

TEST(Paczka, UsedPartCopyAndClearGiveTheSameAsTheFullOnes)
{
    // The link copies and clears only the used bytes of its packets; for packets that keep
    // zeros behind IleDanych the result must equal plain assignment and Clear_Data.
    struct Case
    {
        std::vector<uint8_t> before, source;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6}, {7, 8}},      // shrinks: the old tail must go
        {{1}, {7, 8, 9, 10}},              // grows
        {{1, 2, 3}, {}},                   // to empty
        {std::vector<uint8_t>(300, 5), std::vector<uint8_t>(290, 6)},
    };
    for (const Case& c : cases) {
        auto dst = std::make_unique<TPaczka>(Make(1, 2, c.before));
        // The width follows the size, because 290 does not fit a one-byte length.
        auto src = std::make_unique<TPaczka>(Make(3, 4, c.source, c.source.size() > 255
                                                                      ? TTypPaczki::tp2b
                                                                      : TTypPaczki::tpNorm));
        src->Data = 99;
        // The marker sits three bytes behind the used part, for example at index 5 for a source of
        // two bytes. A copy that took more than IleDanych bytes could carry it along.
        src->Dane[c.source.size() + 3] = 0xEE; // garbage behind the source's data is not taken
        dst->AssignUsed(*src);
        // The marker is taken back before comparing, so the source again has zeros behind its
        // data.
        src->Dane[c.source.size() + 3] = 0;
        EXPECT_EQ(*dst, *src) << c.before.size() << " -> " << c.source.size();

        auto cleared = std::make_unique<TPaczka>(*dst);
        cleared->Clear_Data();
        // Clear_DataUsed relies on the zeros behind IleDanych: it need not look there, yet must
        // end up equal to the full Clear_Data.
        dst->Clear_DataUsed();
        EXPECT_EQ(*dst, *cleared);
    }
}

TEST(Paczka, ResultTexts)
{
    const std::pair<TQVAdrISEventSt, const char*> cases[] = {
        {TQVAdrISEventSt::aeAnswer, "OK"},
        {TQVAdrISEventSt::aeTimeOut, "Time Out"},
        {TQVAdrISEventSt::aeRxdError, "Rxd Error"},
        {TQVAdrISEventSt::aeZlyAddr, "Adr Error"},
        {TQVAdrISEventSt::aeNieZnam, "Komenda nieznana"},
        {TQVAdrISEventSt::aePrzerwano, "Przerwano"},
        {TQVAdrISEventSt::aeBroadcastSent, "Wysłano broadcast"},
        {TQVAdrISEventSt::aeError, "Błąd"},
    };
    for (const auto& [ev, text] : cases)
        EXPECT_EQ(PodajTekstEventu(ev), QString::fromUtf8(text));
}

class PaczkiListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const TPaczka three[] = {Make(1, 0xA0, {}), Make(2, 0xA1, {5}), Make(3, 0xA2, {6, 7})};
        list.AddRange(three);
    }
    TPaczkiList list;
};

TEST_F(PaczkiListTest, KeepsOwnCopiesInOrder)
{
    TPaczka p = Make(4, 0xA3, {1});
    list.Add(p);
    // The change comes after Add, so a list that kept a reference would show 99 instead of 4.
    p.Adres = 99;
    ASSERT_EQ(list.Count(), 4);
    const TPaczki all = list.AsArray();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].Adres, 1);
    EXPECT_EQ(all[2].IleDanych, 2);
    EXPECT_EQ(all[3].Adres, 4);
}

TEST_F(PaczkiListTest, OutOfRangeIndicesAreHarmless)
{
    // Count() is the first index past the end. Reading there or at -1 gives an empty packet, while
    // At gives a null pointer that the caller must test. Delete and SetPaczka do nothing, so
    // SetPaczka at Count() does not append.
    EXPECT_EQ(list.GetPaczka(list.Count()), TPaczka{});
    EXPECT_EQ(list.GetPaczka(-1), TPaczka{});
    EXPECT_EQ(list.At(3), nullptr);
    list.Delete(-1);
    list.Delete(3);
    list.SetPaczka(3, Make(9, 9, {}));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_FALSE(list.IndexOK(3));
    EXPECT_TRUE(list.IndexOK(0));
}

TEST_F(PaczkiListTest, DeleteAndOverwriteInRange)
{
    list.Delete(1);
    ASSERT_EQ(list.Count(), 2);
    // Removing index 1 moves the later packets down, so the one with address 3 is now found at 1.
    EXPECT_EQ(list.GetPaczka(1).Adres, 3);
    list.SetPaczka(0, Make(7, 0xF0, {}));
    EXPECT_EQ(list.At(0)->Adres, 7);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(Slave, EncodesInnerFrameOfBothKinds)
{
    TPaczka inner = Make(0x12, 0x71, {0xAA, 0xBB});
    // The matching checksum would be 0xEA. The outer packet still passes CrcOK, since its own sum
    // is taken over the bytes it really carries.
    inner.crc = 0x5C; // copied as it is, even when wrong
    TPaczka outer = SLAVE_KodujPaczke(0x01, 0x22, 0x03, inner);
    EXPECT_EQ(outer.Adres, 0x01);
    EXPECT_EQ(outer.Komenda, 0x80);
    EXPECT_EQ(outer.typ, TTypPaczki::tp2b);
    EXPECT_TRUE(outer.CrcOK());
    EXPECT_EQ(std::vector<uint8_t>(outer.Bytes().begin(), outer.Bytes().end()),
              (std::vector<uint8_t>{0x22, 0x03, 2, 0x12, 0x71, 0x02, 0xAA, 0xBB, 0x5C}));

    // A two-byte inner width changes two things: the third byte becomes 3 instead of 2, and the
    // length takes two bytes, low byte first.
    inner.typ = TTypPaczki::tp2b;
    outer = SLAVE_KodujPaczke(0x01, 0x22, 0x03, inner);
    EXPECT_EQ(std::vector<uint8_t>(outer.Bytes().begin(), outer.Bytes().end()),
              (std::vector<uint8_t>{0x22, 0x03, 3, 0x12, 0x71, 0x02, 0x00, 0xAA, 0xBB, 0x5C}));
}

TEST(Slave, OversizedInnerPacketsAreCutOrRefused)
{
    // A 1-byte inner length carries 255 bytes, as on the wire.
    TPaczka inner = Make(0x12, 0x71, std::vector<uint8_t>(300, 0x11));
    // Seven bytes surround the inner data: three in front, then address, command and length, and
    // the checksum behind. Only 255 of the 300 bytes are taken, so the checksum lands at 6 + 255,
    // unchanged although the data was cut.
    const TPaczka outer = SLAVE_KodujPaczke(1, 2, 3, inner);
    EXPECT_EQ(outer.IleDanych, 255 + 7);
    EXPECT_EQ(outer.Dane[5], 255);
    EXPECT_EQ(outer.Dane[6 + 255], inner.crc);

    // With a two-byte length the wrapping takes eight bytes. 65528 + 8 = 65536 exceeds the outer
    // count and is refused, while 65527 + 8 = 65535 just fits.
    inner = Make(0x12, 0x71, std::vector<uint8_t>(65528, 0x11), TTypPaczki::tp2b);
    EXPECT_THROW(SLAVE_KodujPaczke(1, 2, 3, inner), ProtocolError);
    inner.IleDanych = 65527;
    EXPECT_EQ(SLAVE_KodujPaczke(1, 2, 3, inner).IleDanych, 65535);
}

TEST(Slave, DecodesGatewayAnswer)
{
    struct Case
    {
        std::vector<uint8_t> data;
        bool twoByte;
        TQVAdrISEventSt ev;
        uint8_t busAddress, command;
        std::vector<uint8_t> inner;
        uint8_t crc;
    };
    // The bytes are result code, address, command, length, data and checksum. In the second row
    // the length takes two bytes, 1 and 0, so the data starts one place later. The rows together
    // cover codes 0 to 7, whose order differs from that of the texts above.
    const Case cases[] = {
        {{0, 0x92, 0x00, 2, 0xA1, 0xB2, 0xC3}, false, TQVAdrISEventSt::aeAnswer, 0x92, 0x00,
         {0xA1, 0xB2}, 0xC3},
        {{4, 0x92, 0x80, 1, 0x00, 0x07, 0x99}, true, TQVAdrISEventSt::aeNieZnam, 0x92, 0x80,
         {0x07}, 0x99},
        {{1, 0x92, 0x00, 0, 0x14}, false, TQVAdrISEventSt::aeTimeOut, 0x92, 0, {}, 0x14},
        {{2, 0, 0, 0, 0}, false, TQVAdrISEventSt::aeRxdError, 0, 0, {}, 0},
        {{3, 0, 0, 0, 0}, false, TQVAdrISEventSt::aeZlyAddr, 0, 0, {}, 0},
        {{5, 0, 0, 0, 0}, false, TQVAdrISEventSt::aeBroadcastSent, 0, 0, {}, 0},
        {{6, 0, 0, 0, 0}, false, TQVAdrISEventSt::aeError, 0, 0, {}, 0},
        {{7, 0, 0, 0, 0}, false, TQVAdrISEventSt::aePrzerwano, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data[0]);
        // The target starts with foreign content, so anything the decoder fails to overwrite would
        // show.
        TPaczka slave = Make(9, 9, {9});
        TQVAdrISEventSt ev = TQVAdrISEventSt::aeAnswer;
        SLAVE_DekodujPaczke(Make(1, 0, c.data, TTypPaczki::tp2b), slave, ev, c.twoByte);
        EXPECT_EQ(ev, c.ev);
        EXPECT_EQ(slave.Adres, c.busAddress);
        EXPECT_EQ(slave.Komenda, c.command);
        EXPECT_EQ(std::vector<uint8_t>(slave.Bytes().begin(), slave.Bytes().end()), c.inner);
        EXPECT_EQ(slave.crc, c.crc);
    }
}

TEST(Slave, ShortOrOverlongGatewayAnswers)
{
    TPaczka slave = Make(9, 9, {9});
    TQVAdrISEventSt ev = TQVAdrISEventSt::aeAnswer;
    // Four bytes are one short of the smallest answer. It is reported as interrupted, although its
    // first byte 0 would mean a good answer, and the target is cleared.
    SLAVE_DekodujPaczke(Make(1, 0, {0, 1, 2, 3}), slave, ev, false);
    EXPECT_EQ(ev, TQVAdrISEventSt::aePrzerwano);
    EXPECT_EQ(slave, TPaczka{});

    // The inner length claims more than the outer data area holds: no read past it.
    TPaczka outer = Make(1, 0, {0, 0x92, 0x00, 0xFF, 0xFF}, TTypPaczki::tp2b);
    // The inner data starts at index 5 of the outer data, so the last outer byte must arrive five
    // places lower. The checksum would lie past the end and therefore reads as 0.
    outer.Dane[kDataSize - 1] = 0x77;
    SLAVE_DekodujPaczke(outer, slave, ev, true);
    EXPECT_EQ(ev, TQVAdrISEventSt::aeAnswer);
    EXPECT_EQ(slave.IleDanych, 0xFFFF);
    EXPECT_EQ(slave.Dane[kDataSize - 1 - 5], 0x77);
    EXPECT_EQ(slave.crc, 0);
}

} // namespace
} // namespace klv05::protocol
