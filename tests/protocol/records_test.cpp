/*
 * Checks how answer packets are decoded into device records, how some records turn back into wire
 * bytes, and the texts made from them. Answer wraps raw bytes in a packet with a valid checksum,
 * so a refusal in most tests comes from the length or content. The records differ in number format
 * and byte order, and in how they treat short data: some refuse it, others fill in what came.
 * Results of a failed decode are checked too, since callers may reuse one record for several
 * answers.
 */
#include "protocol/ansi_text.h"
#include "protocol/paczka.h"
#include "protocol/records.h"

#include <gtest/gtest.h>

#include <vector>

namespace klv05::protocol {
namespace {

using Bytes = std::vector<uint8_t>;
using framework::EncodeDateTime;

TPaczka Answer(const Bytes& data)
{
    TPaczka p;
    p.Adres = 0x81;
    p.Rekord_Ustaw(data);
    // The checksum is set last because it covers the data and its length. Tests that shorten the
    // bytes and call this again therefore get a valid packet.
    p.UstawCrc();
    return p;
}

// The date is BCD with a four-digit year, and the three numbers after it have their high byte
// first: 0x1234, 0x0007 and 0x0102, which is 258. The program record further down stores its
// numbers low byte first.
const Bytes kIdentity = {0x20, 0x24, 0x03, 0x15, 0x12, 0x34, 0x00, 0x07, 0x01, 0x02};

TEST(RecInfo, DecodesTheIdentityBlock)
{
    TAdrISRec_Info rec;
    ASSERT_TRUE(Answer(kIdentity).DekodujRec_Info(rec));
    EXPECT_EQ(rec.DataProd_Y, 2024);
    EXPECT_EQ(rec.DataProd_M, 3);
    EXPECT_EQ(rec.DataProd_D, 15);
    EXPECT_EQ(rec.ID, 0x1234);
    EXPECT_EQ(rec.NUM, 7);
    EXPECT_EQ(rec.VER, 258);
    EXPECT_EQ(rec.DataProd, framework::EncodeDate(2024, 3, 15));
    EXPECT_EQ(rec.ToString(), "ID: 0x1234, VER:   258, NUM:     7, DataProd: 2024.03.15");
}

TEST(RecInfo, DeviceSideBytesAreTheMirrorOfTheDecoders)
{
    TAdrISRec_Info rec;
    ASSERT_TRUE(Answer(kIdentity).DekodujRec_Info(rec));
    const auto wire = rec.ToWireBytes();
    EXPECT_EQ(Bytes(wire.begin(), wire.end()), kIdentity);

    TAdrISRec_Info2 asm2;
    asm2.DataAsm_Y = 2024;
    asm2.DataAsm_M = 7;
    asm2.DataAsm_D = 31;
    asm2.DataAsm_H = 12;
    asm2.DataAsm_N = 5;
    asm2.DataAsm_S = 59;
    const auto wire2 = asm2.ToWireBytes();
    // The year is sent as an offset from 2000 and the fields are plain binary, so 31 goes out as
    // 0x1F. That is why reading it back leaves DataAsm_BCD false.
    EXPECT_EQ(Bytes(wire2.begin(), wire2.end()), (Bytes{24, 7, 31, 12, 5, 59}));
    TAdrISRec_Info2 back;
    ASSERT_TRUE(Answer(Bytes(wire2.begin(), wire2.end())).DekodujRec_Info2(back));
    EXPECT_EQ(back.DataAsm_Y, 2024);
    EXPECT_EQ(back.DataAsm_S, 59);
    EXPECT_FALSE(back.DataAsm_BCD);
}

TEST(RecInfo, RefusesShortOrCorruptAnswersWithAClearedRecord)
{
    TAdrISRec_Info rec;
    // The record is filled first, so the comparison after the failed decode proves that old values
    // were removed.
    ASSERT_TRUE(Answer(kIdentity).DekodujRec_Info(rec));
    TPaczka bad = Answer(kIdentity);
    // One flipped bit is enough to break the checksum while the data stays complete.
    bad.crc ^= 1;
    EXPECT_FALSE(bad.DekodujRec_Info(rec));
    EXPECT_EQ(rec, TAdrISRec_Info{});

    ASSERT_TRUE(Answer(kIdentity).DekodujRec_Info(rec));
    // Nine bytes with a correct checksum: only the length can be the reason for the refusal.
    EXPECT_FALSE(Answer(Bytes(kIdentity.begin(), kIdentity.end() - 1)).DekodujRec_Info(rec));
    EXPECT_EQ(rec, TAdrISRec_Info{});

    // An impossible date still decodes; only the date value stays 0.
    Bytes month13 = kIdentity;
    // Callers that need a real date must test DataProd for 0, because a true result promises only
    // length and checksum.
    month13[2] = 0x13;
    EXPECT_TRUE(Answer(month13).DekodujRec_Info(rec));
    EXPECT_EQ(rec.DataProd_M, 13);
    EXPECT_EQ(rec.DataProd, 0);
}

TEST(RecInfo2, BinaryFirstThenBcd)
{
    struct Case
    {
        Bytes data;
        uint8_t offset;
        bool ok;
        bool bcd;
        framework::TDateTime value;
    };
    const auto noon = EncodeDateTime({2024, 7, 31}, {12, 0, 0, 0});
    // The first row is readable both ways: as BCD it would be 25 July 2018, 12:00. Binary is tried
    // first and wins. In the second row 0x31 is day 49 in binary, so BCD is used. The third skips
    // one leading byte through the offset.
    const Case cases[] = {
        {{0x18, 0x07, 0x1F, 0x0C, 0x00, 0x00}, 0, true, false, noon},
        {{0x24, 0x07, 0x31, 0x12, 0x00, 0x00}, 0, true, true, noon},
        {{0xEE, 0x18, 0x07, 0x1F, 0x0C, 0x00, 0x00}, 1, true, false, noon},
        // Not a time in binary (hour 24); as BCD the nibbles are not checked: 0x1F is 25.
        {{0x18, 0x07, 0x1F, 0x18, 0x00, 0x00}, 0, true, true,
         EncodeDateTime({2018, 7, 25}, {18, 0, 0, 0})},
        // Hour 36 in binary, 24 in BCD: neither is a time.
        {{0x18, 0x07, 0x1F, 0x24, 0x00, 0x00}, 0, false, true, 0},
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99}, 0, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.data));
        TAdrISRec_Info2 rec;
        // When neither reading gives a time, the flag stays at BCD and the value is 0. A short
        // answer, checked further down, clears the whole record instead.
        EXPECT_EQ(Answer(c.data).DekodujRec_Info2(rec, c.offset), c.ok);
        EXPECT_EQ(rec.DataAsm_BCD, c.bcd);
        EXPECT_EQ(rec.DataAsm, c.value);
    }

    TAdrISRec_Info2 rec;
    ASSERT_TRUE(Answer(cases[1].data).DekodujRec_Info2(rec));
    // The fields hold decoded numbers, not the raw BCD bytes: 0x24 has become 2024 and 0x31 has
    // become 31.
    EXPECT_EQ(rec.DataAsm_Y, 2024);
    EXPECT_EQ(rec.DataAsm_D, 31);
    EXPECT_EQ(rec.DataAsm_H, 12);
    EXPECT_EQ(rec.ToString(), "DataAsm: 2024.07.31 12:00:00");
    EXPECT_FALSE(Answer({0x18, 0x07, 0x1F, 0x0C, 0x00}).DekodujRec_Info2(rec));
    EXPECT_EQ(rec, TAdrISRec_Info2{});
}

TEST(RecLdrInfo, IdentityAndAssemblyTime)
{
    Bytes data = kIdentity;
    // The identity takes ten bytes and the assembly time six, and two more follow. All 18 are
    // required: dropping just the last one makes the decode fail, although both parts checked here
    // are still complete.
    data.insert(data.end(), {0x18, 0x07, 0x1F, 0x0C, 0x00, 0x00, 0xFF, 0xFF});
    TAdrISRec_LdrInfo rec;
    ASSERT_TRUE(Answer(data).DekodujRec_LdrInfo(rec));
    EXPECT_EQ(rec.Rec_Info.ID, 0x1234);
    EXPECT_EQ(rec.Rec_Info2.DataAsm, EncodeDateTime({2024, 7, 31}, {12, 0, 0, 0}));

    data.pop_back();
    EXPECT_FALSE(Answer(data).DekodujRec_LdrInfo(rec));
    EXPECT_EQ(rec, TAdrISRec_LdrInfo{});
}

TEST(RecRtc, DateConversionsAndWeekDays)
{
    struct Case
    {
        framework::DateParts date;
        uint8_t weekDay;
        const char* text;
    };
    // Days count from Monday as 0 to Sunday as 6. The last two rows lie on and before 30 December
    // 1899, day zero in the usual TDateTime count. Day numbers are negative before it, so a plain
    // remainder would give a wrong weekday for the 24th.
    const Case cases[] = {
        {{2024, 7, 28}, 6, "ND"}, {{2024, 7, 29}, 0, "PN"}, {{2024, 7, 30}, 1, "WT"},
        {{2024, 7, 31}, 2, "SR"}, {{2024, 8, 1}, 3, "CZ"},  {{2024, 8, 2}, 4, "PT"},
        {{2024, 8, 3}, 5, "SO"},  {{1899, 12, 30}, 5, "SO"}, {{1899, 12, 24}, 6, "ND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TAdrISRec_RTC_DT rec;
        rec.FromDateTime(EncodeDateTime(c.date, {13, 14, 15, 0}));
        EXPECT_EQ(rec.WeekDay, c.weekDay);
        EXPECT_EQ(rec.WeekDayShortStr(), c.text);
        EXPECT_EQ(rec.H, 13);
        EXPECT_EQ(rec.S, 15);
    }

    TAdrISRec_RTC_DT rec;
    const auto value = EncodeDateTime({2031, 2, 3}, {4, 5, 6, 0});
    rec.FromDateTime(value);
    EXPECT_EQ(rec.Y, 31);
    EXPECT_EQ(rec.ToDateTime(), value);
    rec.WeekDay = 7;
    // Only 0 to 6 are weekdays; 7 is not taken as Sunday.
    EXPECT_EQ(rec.WeekDayShortStr(), "??");
    // 30 February does not exist, and the conversion gives 0 instead of rolling over into March.
    rec.M = 2, rec.D = 30;
    EXPECT_EQ(rec.ToDateTime(), 0);
    rec.FromDateTime(EncodeDateTime({1999, 1, 1}, {}));
    // The year is stored as year minus 2000 in one byte without a limit: 1999 gives -1, which
    // wraps to 255.
    EXPECT_EQ(rec.Y, 255);
}

TEST(RecRtc, DecodesIntoRecordAndDateValue)
{
    TAdrISRec_RTC_DT rec;
    // The order is year, month, day, hour, minute, second, weekday.
    const TPaczka answer = Answer({24, 7, 31, 12, 0, 1, 2});
    ASSERT_TRUE(answer.DekodujRec_RTC_Data(rec));
    EXPECT_EQ(rec.D, 31);
    EXPECT_EQ(rec.WeekDay, 2);
    // The start value is not 0, so the later check for 0 on an empty answer cannot pass by
    // accident.
    framework::TDateTime dt = 1;
    ASSERT_TRUE(answer.DekodujRec_RTC_Data(dt));
    EXPECT_EQ(dt, EncodeDateTime({2024, 7, 31}, {12, 0, 1, 0}));
    EXPECT_FALSE(Answer({}).DekodujRec_RTC_Data(dt));
    EXPECT_EQ(dt, 0);
}

TAdrISRec_ProgInfo SampleProgInfo()
{
    TAdrISRec_ProgInfo r;
    r.ID_Odbiorca = 1;
    r.ID_Projekt = 47;
    r.ID_Program = 2;
    r.Wersja = 105;
    // The year has two digits here, while the assembly time record above holds 2024.
    r.DataAsm_Y = 24, r.DataAsm_M = 3, r.DataAsm_D = 15;
    r.DataAsm_H = 8, r.DataAsm_N = 9, r.DataAsm_S = 10;
    r.UstawNazwe(QStringLiteral("KLV05"));
    r.HW_Wersja_MAIN = 3;
    r.HW_Wersja_POM = 1;
    return r;
}

TEST(RecProgInfo, WireImageLayout)
{
    const auto image = SampleProgInfo().ToBytes();
    const Bytes head(image.begin(), image.begin() + 17);
    // Both 16-bit numbers are sent low byte first: 47 becomes 47, 0 and 105 becomes 105, 0. The
    // name starts at byte 12 and fills 20 bytes padded with zeros, which puts the two hardware
    // numbers at 32 and 33.
    EXPECT_EQ(head, (Bytes{1, 47, 0, 2, 105, 0, 24, 3, 15, 8, 9, 10, 'K', 'L', 'V', '0', '5'}));
    EXPECT_EQ(image[17], 0);
    EXPECT_EQ(image[32], 3);
    EXPECT_EQ(image[33], 1);

    TAdrISRec_ProgInfo back;
    ASSERT_TRUE(Answer(Bytes(image.begin(), image.end())).DekodujRec_ProgInfo(back));
    EXPECT_EQ(back, SampleProgInfo());
}

TEST(RecProgInfo, Texts)
{
    const TAdrISRec_ProgInfo r = SampleProgInfo();
    // The parts are decimal and padded to fixed widths of two, four and two digits; the hardware
    // numbers are not padded.
    EXPECT_EQ(r.IDToString(), "01.0047.02/3.1");
    EXPECT_EQ(r.DataAsmToString(), "2024.03.15 08:09:10");
    EXPECT_EQ(r.ToString(), "Odbiorca: 01, Projekt: 0047, Program: 02, Wersja: 105, "
                            "DataAsm: 2024.03.15 08:09:10, HW: 3.1, Nazwa: \"KLV05\"");
    EXPECT_EQ(r.ToString_Short(), "01.0047.02/3.1, v105, 2024.03.15 08:09:10, \"KLV05\"");

    TAdrISRec_ProgInfo bad = r;
    // Month 0 makes the date impossible, so the conversion gives 0.
    bad.DataAsm_M = 0;
    EXPECT_EQ(bad.DataAsmToDateTime(), 0);
}

TEST(RecProgInfo, NameFieldLimitsTerminatorsAndCodePage)
{
    TAdrISRec_ProgInfo r;
    r.UstawNazwe(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"));
    // Twenty letters fill the field to its last byte, with no room for a terminator. Reading must
    // therefore stop at the field's end as well as at a zero byte.
    EXPECT_EQ(r.PodajNazwa(), "ABCDEFGHIJKLMNOPQRST");

    r.UstawNazwe(QStringLiteral("Zażółć"));
    // The field holds Windows-1250 codes, one byte for a letter, so the limit of 20 counts letters
    // and not UTF-8 bytes.
    EXPECT_EQ(r.Nazwa[2], 0xBF);  // ż
    EXPECT_EQ(r.Nazwa[3], 0xF3);  // ó
    EXPECT_EQ(r.Nazwa[4], 0xB3);  // ł
    EXPECT_EQ(r.Nazwa[5], 0xE6);  // ć
    EXPECT_EQ(r.Nazwa[6], 0x00);
    EXPECT_EQ(r.PodajNazwa(), QStringLiteral("Zażółć"));

    r.Nazwa[2] = 0xFF; // erased flash ends the name as well
    EXPECT_EQ(r.PodajNazwa(), "Za");
    // A character outside the code page becomes a question mark and still takes one byte, so the
    // letters around it are kept.
    r.UstawNazwe(QStringLiteral("a\u4E2Db"));
    EXPECT_EQ(r.PodajNazwa(), "a?b");
}

TEST(RecDevInfo, IdentifierText)
{
    TAdrISRec_DevInfo r;
    for (std::size_t i = 0; i < r.uID.size(); ++i)
        r.uID[i] = static_cast<uint8_t>(i * 0x11);
    EXPECT_EQ(r.ToString(false), "0011.2233.4455.6677.8899.AABB.CCDD.EEFF");
    EXPECT_EQ(r.ToString(true), "DevID: 0011.2233.4455.6677.8899.AABB.CCDD.EEFF");
}

TEST(RecProgDevInfo, FullOrProgramPartOnly)
{
    Bytes data;
    const auto prog = SampleProgInfo().ToBytes();
    data.assign(prog.begin(), prog.end());
    TAdrISRec_ProgDevInfo rec;
    // The program part alone is enough for success, and the identifier then stays at its default.
    // A caller cannot learn from the result whether the identifier came.
    ASSERT_TRUE(Answer(data).DekodujRec_ProgDevInfo(rec));
    EXPECT_EQ(rec.ProgInfo, SampleProgInfo());
    EXPECT_EQ(rec.DevInfo, TAdrISRec_DevInfo{});

    for (int i = 0; i < 16; ++i)
        data.push_back(static_cast<uint8_t>(0xF0 + i));
    ASSERT_TRUE(Answer(data).DekodujRec_ProgDevInfo(rec));
    EXPECT_EQ(rec.DevInfo.uID[15], 0xFF);
    EXPECT_TRUE(rec.ToString().endsWith(
        "Nazwa: \"KLV05\"; DevID: F0F1.F2F3.F4F5.F6F7.F8F9.FAFB.FCFD.FEFF"));

    // After a full decode an empty answer must leave neither part behind.
    EXPECT_FALSE(Answer({}).DekodujRec_ProgDevInfo(rec));
    EXPECT_EQ(rec, TAdrISRec_ProgDevInfo{});
}

TEST(RecProgOKData, ByExchangeResult)
{
    using enum TQVAdrISEventSt;
    using enum TAdrISRec_ProgOKData_Status;
    struct Case
    {
        TQVAdrISEventSt ev;
        Bytes data;
        bool ok;
        TAdrISRec_ProgOKData_Status status;
        const char* text;
    };
    // Two bytes are enough for success and the rest of the identifier is zero. aeNieZnam counts as
    // success without data, because an unknown command is itself a usable result. For a timeout or
    // error the data is ignored even when present.
    const Case cases[] = {
        {aeAnswer, {0xAB, 0xCD}, true, pdsOK, "ABCD.0000.0000.0000.0000.0000.0000.0000"},
        {aeAnswer, {}, false, pdsBrak, "n/d"},
        {aeNieZnam, {}, true, pdsNieZnam, "funkcja nieobsługiwana"},
        {aeTimeOut, {1}, false, pdsBrak, "n/d"},
        {aeError, {1}, false, pdsBrak, "n/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TAdrISRec_ProgOKData rec;
        // Starting from pdsOK shows that a failed exchange does not leave an earlier good status
        // behind.
        rec.Status = pdsOK;
        EXPECT_EQ(Answer(c.data).DekodujRec_ProgOKData(rec, c.ev), c.ok);
        EXPECT_EQ(rec.Status, c.status);
        EXPECT_EQ(rec.ToString(false), QString::fromUtf8(c.text));
        EXPECT_EQ(rec.ToString(true), "ProgOKData: " + QString::fromUtf8(c.text));
    }
}

TEST(RecDistribInfo, ByExchangeResultAndFirstByte)
{
    using enum TQVAdrISEventSt;
    using enum TAdrISRec_DistribType;
    struct Case
    {
        TQVAdrISEventSt ev;
        Bytes data;
        bool ok;
        TAdrISRec_DistribType type;
    };
    // Byte 0 means debug, 1 release, and 2 stands for the remaining values. dtInny also appears on
    // failure, so the type alone does not show whether decoding worked; the result has to be read
    // with it.
    const Case cases[] = {
        {aeAnswer, {0}, true, dtDebug},   {aeAnswer, {1}, true, dtRelease},
        {aeAnswer, {2}, true, dtInny},    {aeAnswer, {}, false, dtInny},
        {aeNieZnam, {}, true, dtNieZnam}, {aeRxdError, {1}, false, dtInny},
    };
    for (const Case& c : cases) {
        TAdrISRec_DistribInfo rec;
        rec.dType = dtRelease;
        EXPECT_EQ(Answer(c.data).DekodujRec_DistribInfo(rec, c.ev), c.ok);
        EXPECT_EQ(rec.dType, c.type);
    }
}

TEST(RecUserData, ClearDecodeAndTexts)
{
    TAdrISRec_UserData rec;
    rec.MagicByte = 0;
    rec.Clear();
    EXPECT_EQ(rec.MagicByte, 0xA4);

    // Even an empty answer decodes, keeping the default magic byte.
    EXPECT_TRUE(Answer({}).DekodujRec_UserData(rec));
    EXPECT_EQ(rec, TAdrISRec_UserData{});

    // The serial comes low byte first, so 04 03 02 01 is 0x01020304. The answer is far shorter
    // than the record and still accepted. The 0x5A is taken over although it is not the default:
    // decoding does not check the magic byte. The 0xFF ends the comment, which hides the x.
    Bytes data = {0x5A, 0x07, 0x04, 0x03, 0x02, 0x01, 24, 3, 15, 'O', 'k', 0xFF, 'x'};
    ASSERT_TRUE(Answer(data).DekodujRec_UserData(rec));
    EXPECT_EQ(rec.MagicByte, 0x5A);
    EXPECT_EQ(rec.Adres, 7);
    EXPECT_EQ(rec.Serial, 0x01020304u);
    EXPECT_EQ(rec.DataProdToString(), "2024.03.15");
    EXPECT_EQ(rec.PodajKoment(), "Ok");

    // Text beyond the 60 bytes of the field is cut without an error.
    rec.UstawKoment(QString(70, u'x'));
    EXPECT_EQ(rec.PodajKoment(), QString(60, u'x'));
    rec.DataProd_M = 13;
    EXPECT_EQ(rec.DataProdToDateTime(), 0);
}

TEST(RecMyData, ClearDecodeSerialAndProductionDate)
{
    TAdrISRec_AdrIS_MyData rec;
    EXPECT_TRUE(Answer({}).DekodujRec_myData(rec));
    EXPECT_EQ(rec.MagicByte, 0xB3);

    // There is no address byte here, so the serial follows the magic byte directly. A serial of
    // four 0xFF bytes reads as none.
    ASSERT_TRUE(Answer({0xB3, 0xFF, 0xFF, 0xFF, 0xFF, 24, 3, 15}).DekodujRec_myData(rec));
    EXPECT_EQ(rec.PodajSerialStr(), "brak");
    rec.Serial = 4000000000u;
    EXPECT_EQ(rec.PodajSerialStr(), "4000000000");
    EXPECT_EQ(rec.DataProdToString(), "2024.03.15");

    rec.UstawDataProc(EncodeDateTime({2025, 11, 30}, {10, 0, 0, 0}));
    EXPECT_EQ(rec.DataProd_Y, 25);
    EXPECT_EQ(rec.DataProd_M, 11);
    EXPECT_EQ(rec.DataProd_D, 30);
    // Years before 2000 are held at 0 while month and day are kept. The clock record above behaves
    // differently and lets the year wrap.
    rec.UstawDataProc(EncodeDateTime({1998, 6, 7}, {}));
    EXPECT_EQ(rec.DataProd_Y, 0);
    EXPECT_EQ(rec.DataProd_M, 6);
}

TEST(RecApiInfo, ShortAnswersFillWhatCame)
{
    TAdrISRec_APIInfo rec;
    ASSERT_TRUE(Answer({0x03, 0x01}).DekodujRec_APIInfo(rec));
    EXPECT_EQ(rec.ToString(), "APIver: 259");
    // Reusing the record matters: the high byte 1 from the first answer must not remain, or the
    // result would be 263 instead of 7.
    ASSERT_TRUE(Answer({0x07}).DekodujRec_APIInfo(rec));
    EXPECT_EQ(rec.Wersja, 7);
    EXPECT_FALSE(Answer({}).DekodujRec_APIInfo(rec));
    EXPECT_EQ(rec.Wersja, 0);
}

TEST(AnsiText, EveryByteReadsBackAsWritten)
{
    std::array<uint8_t, 254> field;
    // Zero and 0xFF are left out because they end the text. Byte values sit one index lower, which
    // explains the minus one in the lookups below.
    for (std::size_t i = 0; i < field.size(); ++i)
        field[i] = static_cast<uint8_t>(i + 1); // 0x01..0xFE, no terminator
    const QString text = AnsiFieldToText(field);
    ASSERT_EQ(text.size(), 254);
    EXPECT_EQ(text[0x80 - 1], QChar(0x20AC));
    EXPECT_EQ(text[0xA5 - 1], QChar(u'Ą'));
    EXPECT_EQ(text[0x8C - 1], QChar(u'Ś'));
    EXPECT_EQ(text[0x9F - 1], QChar(u'ź'));
    std::array<uint8_t, 254> back{};
    // The round trip includes codes that Windows-1250 leaves undefined, such as 0x81; turning them
    // into a question mark would change the field.
    TextToAnsiField(text, back);
    EXPECT_EQ(back, field);
    // With false, 0xFF no longer ends the text and reads as the character U+02D9. The XML form of
    // the comment fields depends on such a reading.
    EXPECT_EQ(AnsiFieldToText(std::array<uint8_t, 3>{'a', 0xFF, 'b'}, false), "a\u02D9b");
}

} // namespace
} // namespace klv05::protocol
