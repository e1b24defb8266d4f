/*
 * Checks the packets made for each command, from single requests to series that split an EEPROM
 * range over several packets. The single ones are compared field by field with a table, and a few
 * are encoded to the bytes that go on the wire. For a series, Series reduces the packet list to
 * commands and data, checking tag and checksum on the way, and the result is compared with one put
 * together by Seq and Cat. The last test covers requests that must be refused before a packet is
 * added to the list.
 */
#include "protocol/builders.h"
#include "protocol/firmware_shared.h"
#include "protocol/frame_codec.h"
#include "protocol/protocol_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace klv05::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the bytes in use, not the whole Dane array, so a comparison also checks the length.
Bytes DataOf(const TPaczka& p)
{
    return Bytes(p.Bytes().begin(), p.Bytes().end());
}

// Turns a fixed-size array into the vector type of the table. The guards have different sizes and
// so different types, hence the template.
template <std::size_t N>
Bytes B(const std::array<uint8_t, N>& a)
{
    return Bytes(a.begin(), a.end());
}

TEST(Builders, IdentityRequestsOnTheWire)
{
    // The last byte is the low byte of the sum of the others: 05+F5+01+00 = FB. GetInfo2 differs
    // by one data byte, so its sum is FC.
    EXPECT_EQ(EncodeFrame(PodajPaczkeRec_GetInfo(5), false), (Bytes{0x05, 0xF5, 0x01, 0x00, 0xFB}));
    EXPECT_EQ(EncodeFrame(PodajPaczkeRec_GetInfo2(5), false),
              (Bytes{0x05, 0xF5, 0x01, 0x01, 0xFC}));
    // This one has a two-byte length, 01 00 with the low byte first, and 7F+C5+01 = 145 hex leaves
    // 45.
    EXPECT_EQ(EncodeFrame(PodajPaczkeRec_LdrGetInfo(), false),
              (Bytes{0x7F, 0xC5, 0x01, 0x00, 0x00, 0x45}));
}

TEST(Builders, SinglePacketCatalogue)
{
    using enum TTypOdp;
    constexpr auto N = TTypPaczki::tpNorm;
    constexpr auto W = TTypPaczki::tp2b;

    TAdrISRec_RTC_DT rtc;
    // The year is counted from 2000 and the weekday from Monday as 0, so Wednesday 31 July 2024
    // has 2 and the Sunday in the table has 6.
    rtc.Y = 24, rtc.M = 7, rtc.D = 31, rtc.H = 12, rtc.N = 1, rtc.S = 2, rtc.WeekDay = 2;
    TAdrISEeprom_Data page;
    // A different value in each place makes a shifted or swapped byte visible.
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(0xA0 + i);
    // An EEPROM write starts with the page number, followed by the page's content.
    Bytes eepromSet{0x09};
    eepromSet.insert(eepromSet.end(), page.begin(), page.end());

    struct Case
    {
        const char* name;
        TPaczka p;
        uint8_t busAddress, command;
        Bytes data;
        // When false, the builder must leave crc at 0.
        bool withCrc;
        TTypPaczki typ;
        TTypOdp typOdp;
        // The caller's own number, carried in Data; builders that take none must leave it at 0.
        int32_t tag;
    };
    // Several commands share a code and differ only in their data: 0xE2 with no data asks for the
    // free pages, with one byte reads that page and with a whole page behind the number writes it.
    // Numbers of two bytes go low byte first, so serial 0x1234 is 34 12 and address 0x0180 is 80
    // 01.
    const Case cases[] = {
        {"GetInfo", PodajPaczkeRec_GetInfo(3), 3, 0xF5, {0x00}, true, N, toNorm, 0},
        {"GetInfo2", PodajPaczkeRec_GetInfo2(3), 3, 0xF5, {0x01}, true, N, toNorm, 0},
        {"LdrGetInfo", PodajPaczkeRec_LdrGetInfo(), 0x7F, 0xC5, {0x00}, true, W, toNorm, 0},
        {"ClrError", PodajPaczke_ClrError(3), 3, 0xF0, {}, true, N, toAuto, 0},
        {"ClrReset", PodajPaczke_ClrReset(3), 3, 0xF1, {}, true, N, toAuto, 0},
        {"SetAdres 1", PodajPaczke_SetAdres(3, 7), 3, 0xD2, {7}, true, N, toAuto, 0},
        {"SetAdres 2", PodajPaczke_SetAdres(3, 7, 8), 3, 0xD2, {7, 8}, true, N, toAuto, 0},
        {"Reset", PodajPaczke_Reset(3), 3, 0xEE, B(firmware::kGuardReset), true, N, toAuto, 0},
        {"SetTrybEI", PodajPaczke_SetTrybEI(3), 3, 0xEE, B(firmware::kGuardEIMode), true, N,
         toAuto, 0},
        {"GetSN", PodajPaczke_GetSN(3), 3, 0xD3, {}, true, N, toAuto, 0},
        {"SetSN", PodajPaczke_SetSN(3, 0x1234), 3, 0xD3, {0x34, 0x12}, true, N, toAuto, 0},
        {"KalibDoEEPROMa", PodajPaczke_KalibDoEEPROMa(3), 3, 0x6F,
         B(firmware::kGuardKalibDoEEPROMa), true, N, toAuto, 0},
        {"EEPROM_GetFreePagesCount", PodajPaczke_EEPROM_GetFreePagesCount(3), 3, 0xE2, {},
         false, N, toAuto, 0},
        {"EEPROM_Get", PodajPaczke_EEPROM_Get(3, 9, 77), 3, 0xE2, {9}, true, N, toAuto, 77},
        {"EEPROM_Set", PodajPaczke_EEPROM_Set(3, 9, page, -5), 3, 0xE2, eepromSet, true, N,
         toAuto, -5},
        {"EEPROM_Ex_Get", PodajPaczke_EEPROM_Ex_Get(3, 0x0180, 44, 6), 3, 0xE3,
         {0x80, 0x01, 44}, true, N, toAuto, 6},
        {"EEPROM_Ex_Set", PodajPaczke_EEPROM_Ex_Set(3, 0x0200, Bytes{1, 2, 3}, 6), 3, 0xE3,
         {0x00, 0x02, 1, 2, 3}, true, N, toAuto, 6},
        {"GetRTC_DT", PodajPaczke_GetRTC_DT(3), 3, 0xA1, {}, true, N, toAuto, 0},
        {"SetRTC_DT record", PodajPaczke_SetRTC_DT(3, rtc), 3, 0xA1, {24, 7, 31, 12, 1, 2, 2},
         true, N, toAuto, 0},
        // 2023-12-31 was a Sunday.
        {"SetRTC_DT date", PodajPaczke_SetRTC_DT(3, framework::EncodeDateTime({2023, 12, 31},
                                                                             {23, 59, 58, 0})),
         3, 0xA1, {23, 12, 31, 23, 59, 58, 6}, true, N, toAuto, 0},
        {"GetProgInfo", PodajPaczke_GetProgInfo(3), 3, 0xA0, {}, true, N, toAuto, 0},
        {"GetDevInfo", PodajPaczke_GetDevInfo(3), 3, 0xA0, {0x00}, true, N, toAuto, 0},
        {"GetProgDevInfo", PodajPaczke_GetProgDevInfo(3), 3, 0xA0, {0x01}, true, N, toAuto, 0},
        {"GetBtldrInfo", PodajPaczke_GetBtldrInfo(3), 3, 0xA0, {0x02}, true, N, toAuto, 0},
        {"GetProgOKInfo", PodajPaczke_GetProgOKInfo(3), 3, 0xA0, {0x04}, true, N, toAuto, 0},
        {"GetProgOKData", PodajPaczke_GetProgOKData(3), 3, 0xA0, {0x05}, true, N, toAuto, 0},
        {"GetDistribInfo", PodajPaczke_GetDistribInfo(3), 3, 0xA0, {0x06}, true, N, toAuto, 0},
        {"GetAPIInfo", PodajPaczke_GetAPIInfo(3), 3, 0xA4, {}, true, N, toAuto, 0},
        {"GetUserData", PodajPaczke_GetUserData(3), 3, 0xA2, {}, true, N, toAuto, 0},
        {"GetAdrISmyData", PodajPaczke_GetAdrISmyData(3), 3, 0xA3, {0x10}, true, N, toAuto, 0},
    };
    for (const Case& c : cases) {
        // Names the case in each failure, since the checks below are the same lines for all of
        // them.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.p.Adres, c.busAddress);
        EXPECT_EQ(c.p.Komenda, c.command);
        EXPECT_EQ(DataOf(c.p), c.data);
        if (c.withCrc)
            EXPECT_TRUE(c.p.CrcOK());
        else
            EXPECT_EQ(c.p.crc, 0);
        EXPECT_EQ(c.p.typ, c.typ);
        EXPECT_EQ(c.p.typOdp, c.typOdp);
        EXPECT_EQ(c.p.Data, c.tag);
    }
}

TEST(Builders, GuardedCommandsAreToldApartByTheirGuards)
{
    // Reset and EI mode share 0xEE; the device can only tell them apart by the guard, and
    // the bootloader start shares it too.
    const Bytes reset = DataOf(PodajPaczke_Reset(1));
    const Bytes ei = DataOf(PodajPaczke_SetTrybEI(1));
    const Bytes boot = B(firmware::kGuardStartBootloader);
    // Different lengths are enough to prove the three guards different, whatever their bytes are.
    EXPECT_NE(reset.size(), ei.size());
    EXPECT_NE(reset.size(), boot.size());
    EXPECT_NE(ei.size(), boot.size());
}

TEST(Builders, UserAndMakerDataAreWrittenAs128BytesWithoutChecksum)
{
    TAdrISRec_UserData user;
    user.Adres = 1;
    user.Serial = 0x01020304;
    user.UstawKoment(QStringLiteral("Hala 2"));
    const TPaczka u = PodajPaczke_SetUserData(4, user);
    EXPECT_EQ(u.Komenda, 0xA2);
    // An ASSERT, because the checks that follow index into the full 128 bytes.
    ASSERT_EQ(u.IleDanych, 128);
    EXPECT_EQ(u.crc, 0);
    // The packet must begin with the record's own image, byte for byte.
    const auto image = user.ToBytes();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), u.Dane.begin()));
    EXPECT_EQ(u.Dane[0], 0xA4);
    // The 59 bytes from 69 to 127 are filler.
    for (std::size_t i = 69; i < 128; ++i)
        ASSERT_EQ(u.Dane[i], 0xFF) << i;

    TAdrISRec_AdrIS_MyData my;
    my.Serial = 77;
    const TPaczka m = PodajPaczke_SetAdrISmyData(4, my);
    EXPECT_EQ(m.Komenda, 0xA3);
    ASSERT_EQ(m.IleDanych, 128);
    EXPECT_EQ(m.crc, 0);
    EXPECT_EQ(m.Dane[0], 0x91); // not the record's own 0xB3
    EXPECT_EQ(m.Dane[1], 77);
    // Byte 67 still belongs to the record and the filler has begun at 68, so a record of another
    // size would show here.
    EXPECT_EQ(m.Dane[67], 0x00);
    EXPECT_EQ(m.Dane[68], 0xFF);
    // The different first byte goes only into the packet; the caller's record keeps its own.
    EXPECT_EQ(my.MagicByte, 0xB3);
}

TEST(Builders, EepromExSetRefusesMoreThanOnePacketHolds)
{
    // The limit counts the written bytes alone: 128 of them pass although the two address bytes
    // make the packet's data 130 long.
    EXPECT_NO_THROW(PodajPaczke_EEPROM_Ex_Set(1, 0, Bytes(128, 1)));
    EXPECT_THROW(PodajPaczke_EEPROM_Ex_Set(1, 0, Bytes(129, 1)), ProtocolError);
}

// The part of a packet by which a series is judged. The bus address is not in it.
struct Sent
{
    uint8_t command;
    Bytes data;
};

// Reduces a packet list to its commands and data, and checks on the way that each packet carries
// the caller's tag and a valid checksum.
std::vector<Sent> Series(const TPaczkiList& pl, int32_t tag)
{
    std::vector<Sent> out;
    for (const TPaczka& p : pl.AsArray()) {
        EXPECT_EQ(p.Data, tag);
        EXPECT_TRUE(p.CrcOK());
        out.push_back({p.Komenda, DataOf(p)});
    }
    return out;
}

// Needed for comparing vectors of Sent, which compare element by element.
bool operator==(const Sent& a, const Sent& b)
{
    return a.command == b.command && a.data == b.data;
}

// GoogleTest finds this by its name and argument type and uses it when a comparison fails. Only
// the command comes out in hex, as PrintToString formats the data in a stream of its own.
void PrintTo(const Sent& s, std::ostream* os)
{
    *os << std::hex << int(s.command) << ":" << ::testing::PrintToString(s.data);
}

// Counts up from first and wraps after 255, so in Seq(300) the byte at 256 is 0 again and the last
// one is 43.
Bytes Seq(std::size_t n, uint8_t first = 0)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// Joins the parts of an expected packet, such as page number, content and padding.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MultiPacket, EepromPages)
{
    TPaczkiList pl;
    // 17 bytes need two pages of 16, so pages 3 and 4 are asked for in full.
    PodajPaczki_EEPROM_Get(pl, 1, 3, 17, 11);
    EXPECT_EQ(Series(pl, 11), (std::vector<Sent>{{0xE2, {3}}, {0xE2, {4}}}));

    // The functions add to the list they are given, so it must be emptied between series.
    pl.Clear();
    // 20 bytes fill page 2 and put four on page 3, whose other 12 are sent as zeros.
    PodajPaczki_EEPROM_Set(pl, 1, 2, Seq(20), 12);
    EXPECT_EQ(Series(pl, 12), (std::vector<Sent>{{0xE2, Cat({{2}, Seq(16)})},
                                                 {0xE2, Cat({{3}, Seq(4, 16), Bytes(12, 0)})}}));

    // The pointer-and-count form makes the same series.
    TPaczkiList viaPointer;
    const Bytes buf = Seq(20);
    PodajPaczki_EEPROM_Set(viaPointer, 1, 2, buf.data(), 20, 12);
    EXPECT_EQ(Series(viaPointer, 12), Series(pl, 12));

    // Reads wrap with the device's 8-bit page numbers.
    pl.Clear();
    // 32 bytes from page 255 continue on page 0. Only reads may do this; a write past the last
    // page is refused.
    PodajPaczki_EEPROM_Get(pl, 1, 255, 32, 0);
    EXPECT_EQ(Series(pl, 0), (std::vector<Sent>{{0xE2, {255}}, {0xE2, {0}}}));
}

TEST(MultiPacket, EepromByAddress)
{
    TPaczkiList pl;
    // A packet reads at most 128 bytes, so 300 become 128, 128 and 44, and each address moves on
    // by the bytes already asked for.
    PodajPaczki_EEPROM_Ex_Get(pl, 1, 0x0100, 300, 5);
    EXPECT_EQ(Series(pl, 5), (std::vector<Sent>{{0xE3, {0x00, 0x01, 128}},
                                                {0xE3, {0x80, 0x01, 128}},
                                                {0xE3, {0x00, 0x02, 44}}}));

    pl.Clear();
    // With pages of 8, ten bytes are rounded up to 16 by six zeros and still fit in one packet.
    PodajPaczki_EEPROM_Ex_Set(pl, 1, 0x0040, Seq(10, 1), 5, 8);
    EXPECT_EQ(Series(pl, 5), (std::vector<Sent>{{0xE3, Cat({{0x40, 0x00}, Seq(10, 1),
                                                            Bytes(6, 0)})}}));

    pl.Clear();
    const Bytes buf = Seq(300);
    // With pages of 16, 300 bytes are rounded up to 304. The first two packets take 128 each, and
    // the last has the remaining 44 with four zeros. Its content starts again at 0 because Seq
    // wraps at 256.
    PodajPaczki_EEPROM_Ex_Set(pl, 1, 0x0100, buf.data(), 300, 5, 16);
    EXPECT_EQ(Series(pl, 5),
              (std::vector<Sent>{{0xE3, Cat({{0x00, 0x01}, Seq(128)})},
                                 {0xE3, Cat({{0x80, 0x01}, Seq(128, 128)})},
                                 {0xE3, Cat({{0x00, 0x02}, Seq(44, 0), Bytes(4, 0)})}}));
}

TEST(MultiPacket, RefusedRequestsThrowAndAppendNothing)
{
    // The lambdas below hold these by reference, so they must live as long as the table.
    const Bytes none;
    const Bytes one{1};
    const uint8_t byte = 1;
    struct Case
    {
        std::function<void(TPaczkiList&)> call;
        // The whole message is compared. It names Length(Buf) or Count after the form that was
        // called.
        const char* text;
    };
    // The limits are on the end of the write: 255*16 + 17 = 4097 is one over 4096, and 0xFFFF + 2
    // is one over 65536. At 0xFFFC one byte is padded to a page of 8, which would end at 65540. A
    // page size of 0 or 3 is refused, while 1, 8 and 16 are used elsewhere without an error.
    const Case cases[] = {
        {[](TPaczkiList& pl) { PodajPaczki_EEPROM_Get(pl, 1, 0, 0, 0); },
         "PodajPaczki_EEPROM_Get: SizeBytes = 0!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Set(pl, 1, 0, none, 0); },
         "PodajPaczki_EEPROM_Set: Length(Buf) = 0!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Set(pl, 1, 0, &byte, 0, 0); },
         "PodajPaczki_EEPROM_Set: Count = 0!"},
        {[](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Get(pl, 1, 0, 0, 0); },
         "PodajPaczki_EEPROM_Ex_Get: SizeBytes = 0!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Set(pl, 1, 0, none, 0, 8); },
         "PodajPaczki_EEPROM_Ex_Set: Length(Buf) = 0!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Set(pl, 1, 0, &byte, 0, 0, 8); },
         "PodajPaczki_EEPROM_Ex_Set: Count = 0!"},
        // A write that would wrap onto page 0 / address 0.
        {[](TPaczkiList& pl) { PodajPaczki_EEPROM_Set(pl, 1, 255, Bytes(17, 1), 0); },
         "PodajPaczki_EEPROM_Set: Page * 16 + Length(Buf) > 4096!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Set(pl, 1, 0xFFFF, Bytes(2, 1), 0, 1); },
         "PodajPaczki_EEPROM_Ex_Set: Addr + Length(Buf) > 65536!"},
        // One byte fits, but its page's padding would not.
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Set(pl, 1, 0xFFFC, one, 0, 8); },
         "PodajPaczki_EEPROM_Ex_Set: Addr + Length(Buf) > 65536!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Set(pl, 1, 0xFFFC, &byte, 1, 0, 8); },
         "PodajPaczki_EEPROM_Ex_Set: Addr + Count > 65536!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Set(pl, 1, 0, one, 0, 0); },
         "PodajPaczki_EEPROM_Ex_Set: PageSize = 0!"},
        {[&](TPaczkiList& pl) { PodajPaczki_EEPROM_Ex_Set(pl, 1, 0, one, 0, 3); },
         "PodajPaczki_EEPROM_Ex_Set: PageSize = 3!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TPaczkiList pl;
        try {
            c.call(pl);
            // Reached only when the call returned normally, which is a failure for each case here.
            ADD_FAILURE() << "no exception";
        } catch (const ProtocolError& e) {
            EXPECT_EQ(e.Text(), QString::fromUtf8(c.text));
        }
        // The list must still be empty, so a caller that catches the error has no part of a series
        // left to send.
        EXPECT_EQ(pl.Count(), 0);
    }
    // The last page and the last address are still reachable.
    TPaczkiList pl;
    // These three end exactly on the limit: 255*16 + 16 = 4096, 0xFFFF + 1 = 65536, and 0xFFF8
    // plus one byte padded to 8 is 65536 too. Each adds one packet, hence the count of 3.
    PodajPaczki_EEPROM_Set(pl, 1, 255, Bytes(16, 1), 0);
    PodajPaczki_EEPROM_Ex_Set(pl, 1, 0xFFFF, Bytes(1, 1), 0, 1);
    PodajPaczki_EEPROM_Ex_Set(pl, 1, 0xFFF8, Bytes(1, 1), 0, 8);
    EXPECT_EQ(pl.Count(), 3);
}

} // namespace
} // namespace klv05::protocol
