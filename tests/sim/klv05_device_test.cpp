/*
 * Talks to one simulated KLV05 over a running bus: requests made by the protocol builders go out
 * through port->Exchange, and the answers are read back with the matching decoders. SetUp puts the
 * module at kAdres and starts the bus; after that Ok and ErrorOf send a request and judge the
 * answer, while Device looks straight into the module object for state that no answer carries.
 * gtest builds a new fixture for each test, so flags, EEPROM writes and restarts of one test do
 * not reach the next.
 */
#include "sim_fixture.h"

#include "sim/klv05_device.h"

#include "protocol/builders.h"
#include "protocol/commands.h"
#include "protocol/firmware_shared.h"
#include "protocol/records.h"

namespace klv05::sim::test {
namespace {

using protocol::TPaczka;
using protocol::TQVAdrISEventSt;

constexpr uint8_t kAdres = 1;

// One KLV05 on the bus, talked to with the master's builders and decoders.
class Klv05 : public SimBusTest
{
protected:
    void SetUp() override
    {
        Klv05Config config = DefaultKlv05Config(kAdres);
        // The length is given explicitly, nine bytes without the terminator. The EEPROM test finds
        // this 9 in the header page and the bytes themselves on page 1.
        config.Settings = QByteArray("settings!", 9);
        // A fatal failure here returns before StartBus, and gtest then skips the test body, so no
        // test runs against an empty bus.
        ASSERT_TRUE(bus.AddKlv05(config));
        StartBus();
    }

    // The answer to a request that must be answered without refusal.
    TPaczka Ok(const TPaczka& request)
    {
        const auto answer = port->Exchange(request);
        // ASSERT macros need a function returning void, so a missing answer is recorded as a
        // failure and a default packet goes back to the caller, whose own checks still run on it.
        EXPECT_TRUE(answer.has_value());
        if (!answer)
            return {};
        // A refused request fails here too, but its packet is returned all the same; later
        // failures in the test may simply follow from this one.
        EXPECT_EQ(Classify(request, answer), TQVAdrISEventSt::aeAnswer) << request.ToString().toStdString();
        return *answer;
    }
    // The error code of a request that must be refused with one.
    int ErrorOf(const TPaczka& request)
    {
        const auto answer = port->Exchange(request);
        // -1 covers no answer, a normal answer and an unknown command alike. The caller's
        // comparison with an errc constant then fails, without telling these three apart.
        if (!answer || Classify(request, answer) != TQVAdrISEventSt::aeError)
            return -1;
        return answer->ErrorCode();
    }
    template<class F>
    void Device(F f)
    {
        // The result of With is asserted because expectations inside f would otherwise go
        // unnoticed if f were never called. A failure leaves this helper only, not the test that
        // called it.
        ASSERT_TRUE(bus.With<Klv05Device>(kAdres, f));
    }
};

// Each request is paired with the decoder of its own record. The decoder's bool is expected as
// well as the fields, since a failed decode would otherwise show only as odd values.
TEST_F(Klv05, IdentityRecordsDecodeThroughTheMastersDecoders)
{
    protocol::TAdrISRec_APIInfo api;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetAPIInfo(kAdres)).DekodujRec_APIInfo(api));
    EXPECT_EQ(api.Wersja, 2);

    protocol::TAdrISRec_ProgInfo prog;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetProgInfo(kAdres)).DekodujRec_ProgInfo(prog));
    EXPECT_EQ(prog.IDToString(), "01.0047.02/1.0");
    EXPECT_EQ(prog.PodajNazwa(), "KLV05");
    EXPECT_EQ(prog.Wersja, 3);
    EXPECT_EQ(prog.DataAsmToString(), "2024.07.31 12:00:00");

    protocol::TAdrISRec_DevInfo dev;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetDevInfo(kAdres)).DekodujRec_DevInfo(dev));
    EXPECT_EQ(dev, DefaultKlv05Config(kAdres).DevInfo);
    // The check before this would also pass if all modules shared one default; the config for
    // address 2 rules that out.
    EXPECT_NE(dev, DefaultKlv05Config(2).DevInfo) << "unique IDs differ between modules";

    protocol::TAdrISRec_ProgDevInfo both;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetProgDevInfo(kAdres)).DekodujRec_ProgDevInfo(both));
    // The combined record must repeat the two read separately, so prog and dev from above serve as
    // the expected values.
    EXPECT_EQ(both.ProgInfo, prog);
    EXPECT_EQ(both.DevInfo, dev);

    protocol::TAdrISRec_UserData user;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetUserData(kAdres)).DekodujRec_UserData(user));
    EXPECT_EQ(user.MagicByte, 0xA4);
    EXPECT_EQ(user.Adres, kAdres);
    EXPECT_EQ(user.PodajKoment(), "KLV05 sim");

    protocol::TAdrISRec_AdrIS_MyData my;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetAdrISmyData(kAdres)).DekodujRec_myData(my));
    EXPECT_EQ(my.MagicByte, 0xB3);
    EXPECT_EQ(my.DataProdToString(), "2024.03.15");

    protocol::TAdrISRec_ProgInfo btldr;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetBtldrInfo(kAdres)).DekodujRec_ProgInfo(btldr));
    EXPECT_EQ(btldr.ID_Odbiorca, 1);
    EXPECT_EQ(btldr.ID_Projekt, 47);
    // The bootloader shares the first two parts of the application's 01.0047.02 and has to differ
    // in the third.
    EXPECT_NE(btldr.ID_Program, 2);

    protocol::TAdrISRec_Info info;
    EXPECT_TRUE(Ok(protocol::PodajPaczkeRec_GetInfo(kAdres)).DekodujRec_Info(info));
    // Version 3 and the production date repeat what ProgInfo and MyData gave above. The padding
    // spaces are part of the expected text.
    EXPECT_EQ(info.ToString(), "ID: 0x0000, VER:     3, NUM:     1, DataProd: 2024.03.15");
    protocol::TAdrISRec_Info2 info2;
    EXPECT_TRUE(Ok(protocol::PodajPaczkeRec_GetInfo2(kAdres)).DekodujRec_Info2(info2));
    EXPECT_EQ(info2.ToString(), "DataAsm: 2024.07.31 12:00:00");

    protocol::TAdrISRec_DistribInfo distrib;
    const TPaczka distribRequest = protocol::PodajPaczke_GetDistribInfo(kAdres);
    EXPECT_TRUE(Ok(distribRequest).DekodujRec_DistribInfo(distrib, TQVAdrISEventSt::aeAnswer));
    EXPECT_EQ(distrib.dType, protocol::TAdrISRec_DistribType::dtRelease);

    protocol::TAdrISRec_ProgOKData okData;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetProgOKData(kAdres)).DekodujRec_ProgOKData(okData, TQVAdrISEventSt::aeAnswer));
    EXPECT_EQ(okData.Status, protocol::TAdrISRec_ProgOKData_Status::pdsOK);
}

TEST_F(Klv05, ProgramCheckAnswersOrRefusesWithAnErrorCode)
{
    // The same request goes out before and after the program is marked unsound, so only
    // SetProgramSound can account for the refusal.
    Ok(protocol::PodajPaczke_GetProgOKInfo(kAdres));
    Device([](Klv05Device& d) { d.SetProgramSound(false); });
    EXPECT_EQ(ErrorOf(protocol::PodajPaczke_GetProgOKInfo(kAdres)), errc::ProgramFault);
}

TEST_F(Klv05, LedPreviewIsRecordedPerOutput)
{
    // Dane[0] carries the output number and the 14 bytes after it run from seed + 1 to seed + 14,
    // so a stored value tells which request and which position it came from.
    auto led = [](uint8_t nr, uint8_t seed) {
        TPaczka p;
        p.Adres = kAdres;
        p.Komenda = 1;
        p.IleDanych = 15;
        p.Dane[0] = nr;
        for (uint8_t i = 1; i < 15; ++i)
            p.Dane[i] = static_cast<uint8_t>(seed + i);
        return p;
    };
    Ok(led(3, 0x10));
    Ok(led(14, 0x40));
    Ok(led(3, 0x20)); // the last one counts
    Device([](Klv05Device& d) {
        const auto three = d.LastLed(3);
        ASSERT_TRUE(three);
        // The stored preview leaves out the output number: index 0 is Dane[1], 0x20 + 1 = 0x21,
        // and index 13 is Dane[14], 0x20 + 14 = 0x2E. The first request for output 3 would have
        // left 0x11 here.
        EXPECT_EQ((*three)[0], 0x21);
        EXPECT_EQ((*three)[13], 0x2E);
        ASSERT_TRUE(d.LastLed(14));
        EXPECT_EQ((*d.LastLed(14))[0], 0x41);
        EXPECT_FALSE(d.LastLed(0));
    });

    // Output 14 was accepted above, so 15 is the first number past the range. The length is right,
    // which leaves the number as the only cause.
    EXPECT_EQ(ErrorOf(led(15, 0)), errc::OutOfRange);
    TPaczka shortLed = led(2, 0);
    shortLed.IleDanych = 14;
    EXPECT_EQ(ErrorOf(shortLed), errc::BadLength);
}

TEST_F(Klv05, ClrErrorAndClrResetClearTheirFlags)
{
    bus.SetErrorFlag(kAdres, true);
    bus.SetResetFlag(kAdres, true);
    const TPaczka ask = protocol::PodajPaczke_GetAPIInfo(kAdres);

    TPaczka a = Ok(ask);
    EXPECT_TRUE(a.Sts_Error());
    EXPECT_TRUE(a.Sts_Reset());
    // Flags stay until cleared.
    EXPECT_TRUE(Ok(ask).Sts_Error());

    // Each clear command must leave the other flag alone: the reset flag survives ClrError and
    // goes only with ClrReset.
    a = Ok(protocol::PodajPaczke_ClrError(kAdres));
    EXPECT_FALSE(a.Sts_Error()) << "the acknowledgement already shows the flag cleared";
    EXPECT_TRUE(a.Sts_Reset());

    a = Ok(protocol::PodajPaczke_ClrReset(kAdres));
    EXPECT_FALSE(a.Sts_Error());
    EXPECT_FALSE(a.Sts_Reset());
    // The whole field is compared with 0, so a leftover bit that Sts_Error and Sts_Reset do not
    // look at would fail as well.
    EXPECT_EQ(Ok(ask).Komenda, 0);
}

TEST_F(Klv05, EepromPagesAndBytesWriteAndReadBack)
{
    // The settings area the device base reads: free pages, header on page 0, data from 1.
    const TPaczka freePages = Ok(protocol::PodajPaczke_EEPROM_GetFreePagesCount(kAdres));
    ASSERT_EQ(freePages.IleDanych, 1);
    EXPECT_EQ(freePages.Dane[0], 255);
    const TPaczka header = Ok(protocol::PodajPaczke_EEPROM_Get(kAdres, 0));
    ASSERT_EQ(header.IleDanych, 16);
    EXPECT_EQ(header.Dane[0], 0xA3);
    // The length is stored low byte first: 9 | 0 << 8 = 9, the size of the settings from SetUp.
    EXPECT_EQ(header.Dane[1] | header.Dane[2] << 8, 9);
    const TPaczka data = Ok(protocol::PodajPaczke_EEPROM_Get(kAdres, 1));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data.Dane.data()), 9), "settings!");

    protocol::TAdrISEeprom_Data page;
    // All sixteen values differ, so a shifted or partly written page cannot pass the comparison.
    for (uint8_t i = 0; i < 16; ++i)
        page[i] = static_cast<uint8_t>(0xC0 + i);
    Ok(protocol::PodajPaczke_EEPROM_Set(kAdres, 200, page));
    const TPaczka back = Ok(protocol::PodajPaczke_EEPROM_Get(kAdres, 200));
    ASSERT_EQ(back.IleDanych, 16);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), back.Dane.begin()));

    // By address: the same bytes, and a write across a page boundary.
    const TPaczka ex = Ok(protocol::PodajPaczke_EEPROM_Ex_Get(kAdres, 200 * 16 + 4, 3));
    ASSERT_EQ(ex.IleDanych, 3);
    // Page 200 starts at byte 200 * 16 = 3200. Four bytes further lies page[4], 0xC0 + 4 = 0xC4,
    // so page and byte addressing reach the same memory.
    EXPECT_EQ(ex.Dane[0], 0xC4);
    const std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    Ok(protocol::PodajPaczke_EEPROM_Ex_Set(kAdres, 0x0FFC - 8, bytes));
    const TPaczka exBack = Ok(protocol::PodajPaczke_EEPROM_Ex_Get(kAdres, 0x0FFC - 8, 8));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), exBack.Dane.begin()));

    // Nine bytes from 0x0FF8 end at 0x1000, one past 0x0FFF, the last byte of page 255 (255 * 16 +
    // 15).
    EXPECT_EQ(ErrorOf(protocol::PodajPaczke_EEPROM_Ex_Get(kAdres, 0x0FF8, 9)), errc::OutOfRange);
}

TEST_F(Klv05, RtcKeepsTheTimeItWasSet)
{
    const framework::TDateTime sunday = framework::EncodeDateTime({2024, 3, 17}, {10, 20, 30});
    Ok(protocol::PodajPaczke_SetRTC_DT(kAdres, sunday));
    protocol::TAdrISRec_RTC_DT rtc;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetRTC_DT(kAdres)).DekodujRec_RTC_Data(rtc));
    EXPECT_EQ(rtc.Y, 24);
    EXPECT_EQ(rtc.M, 3);
    EXPECT_EQ(rtc.D, 17);
    EXPECT_EQ(rtc.H, 10);
    EXPECT_EQ(rtc.N, 20);
    // Readings up to 32 pass. Starting at second 30 also leaves half a minute before the minute
    // checked above would change.
    EXPECT_LE(rtc.S - 30, 2); // the clock runs on
    // ND is the Polish short form for Sunday, which 17 March 2024 was.
    EXPECT_EQ(rtc.WeekDayShortStr(), "ND");

    protocol::TAdrISRec_RTC_DT bad;
    bad.M = 13;
    bad.D = 1;
    EXPECT_EQ(ErrorOf(protocol::PodajPaczke_SetRTC_DT(kAdres, bad)), errc::OutOfRange);
}

TEST_F(Klv05, UserAndMakerDataAreWritable)
{
    protocol::TAdrISRec_UserData user;
    user.Clear();
    // This address is only data in the record: the read below still goes to kAdres and is answered
    // there.
    user.Adres = 7;
    user.Serial = 123456;
    user.UstawKoment(QStringLiteral("Hala 2, rozdzielnia"));
    Ok(protocol::PodajPaczke_SetUserData(kAdres, user));
    protocol::TAdrISRec_UserData userBack;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetUserData(kAdres)).DekodujRec_UserData(userBack));
    EXPECT_EQ(userBack, user);

    protocol::TAdrISRec_AdrIS_MyData my;
    my.Clear();
    my.Serial = 0xFFFFFFFF;
    my.UstawKoment(QStringLiteral("partia 7"));
    Ok(protocol::PodajPaczke_SetAdrISmyData(kAdres, my));
    protocol::TAdrISRec_AdrIS_MyData myBack;
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetAdrISmyData(kAdres)).DekodujRec_myData(myBack));
    EXPECT_EQ(myBack, my) << "stored with the record's own magic byte, not the write key";

    // Without its key byte a write is refused.
    TPaczka keyless = protocol::PodajPaczke_SetAdrISmyData(kAdres, my);
    // 0xB3 is the byte the record carries when read. A write needs the key that the builder put
    // here, so a record cannot be sent back just as it was read.
    keyless.Dane[0] = 0xB3;
    EXPECT_EQ(ErrorOf(keyless), errc::BadMagic);
}

TEST_F(Klv05, GuardedCommands)
{
    // TrybEI and an LED preview are set up first, so that the checks after the reset have
    // something to find wiped.
    Ok(protocol::PodajPaczke_SetTrybEI(kAdres));
    TPaczka led;
    led.Adres = kAdres;
    led.Komenda = 1;
    led.IleDanych = 15;
    Ok(led);

    // The reset is acknowledged first; the next answer shows that it happened.
    EXPECT_FALSE(Ok(protocol::PodajPaczke_Reset(kAdres)).Sts_Reset());
    EXPECT_TRUE(Ok(protocol::PodajPaczke_GetAPIInfo(kAdres)).Sts_Reset());
    Device([](Klv05Device& d) {
        EXPECT_EQ(d.RestartCount(), 1u);
        EXPECT_FALSE(d.LastLed(0)) << "previews do not survive a restart";
        EXPECT_FALSE(d.TrybEI());
    });

    TPaczka start;
    start.Adres = kAdres;
    start.Komenda = protocol::cmd::Guarded;
    start.Rekord_Ustaw(protocol::firmware::kGuardStartBootloader);
    // One flipped bit spoils the guard, and flipping it again restores it, so the refused and the
    // accepted request differ in that bit alone.
    start.Dane[7] ^= 0x01;
    EXPECT_EQ(ErrorOf(start), errc::BadGuard);
    start.Dane[7] ^= 0x01;
    Ok(start);
    Device([](Klv05Device& d) {
        // Two requests were sent but one is counted: the one with the bad guard leaves no trace.
        EXPECT_EQ(d.BootloaderRequests(), 1u);
        EXPECT_TRUE(d.InBootloader());
    });
}

TEST_F(Klv05, UnknownCommandIsRefusedWithoutData)
{
    for (const TPaczka& request : {protocol::PodajPaczke_GetSN(kAdres), protocol::PodajPaczkeRec_LdrGetInfo()}) {
        TPaczka r = request;
        // The second builder takes no address, so both requests get it here, on a copy because the
        // loop's elements are const.
        r.Adres = kAdres;
        const auto answer = port->Exchange(r);
        // An unknown command has a verdict of its own, apart from aeError. ErrorOf would give -1
        // for it, so the answer is classified here directly.
        EXPECT_EQ(Classify(r, answer), TQVAdrISEventSt::aeNieZnam) << r.ToString().toStdString();
    }
}

} // namespace
} // namespace klv05::sim::test
