/*
 * Answers requests for one simulated module, from its application program or, while FInBootloader
 * is set, by handing them whole to the bootloader object. The program side dispatches on the
 * command byte to handlers that work on the configuration records, the EEPROM image, the clock and
 * the LED previews. A reset or bootloader request only sets a pending flag; AfterAnswer() acts on
 * it later, so the request is still acknowledged by the program that received it. Restart() then
 * drops the volatile state and leaves records, EEPROM and clock alone.
 */
#include "sim/klv05_device.h"

#include "sim/identity.h"

#include "protocol/commands.h"
#include "protocol/firmware_shared.h"

#include <algorithm>
#include <cstring>

namespace klv05::sim {

using protocol::TPaczka;
namespace cmd = protocol::cmd;
namespace fw = protocol::firmware;

namespace {

// The LED preview command of the module's application program.
constexpr uint8_t kCmdLed = 1;
// Marks a valid settings area on EEPROM page 0 (followed by its size, 2 bytes).
constexpr uint8_t kSettingsMagic = 0xA3;

// The length test comes first: a payload that merely begins with the guard does not match, and a
// short one is not compared at all.
template<std::size_t N>
bool Matches(const TPaczka& request, const std::array<uint8_t, N>& guard)
{
    return request.IleDanych == N && std::equal(guard.begin(), guard.end(), request.Dane.begin());
}

// Low byte first: 0x34 0x12 gives 0x1234. The caller must have checked that two bytes are there.
uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

} // namespace

// The bus address goes into every number that tells modules apart: address 5 gives NUM 5, serial
// 1005 and a unique ID ending in 5.
Klv05Config DefaultKlv05Config(uint8_t busAddress)
{
    Klv05Config c;
    c.Adres = busAddress;

    c.Info.DataProd_Y = 2024;
    c.Info.DataProd_M = 3;
    c.Info.DataProd_D = 15;
    c.Info.ID = 0;
    c.Info.NUM = busAddress;
    c.Info.VER = 3;

    c.Info2.DataAsm_Y = 2024;
    c.Info2.DataAsm_M = 7;
    c.Info2.DataAsm_D = 31;
    c.Info2.DataAsm_H = 12;

    c.ProgInfo.ID_Odbiorca = 1;
    c.ProgInfo.ID_Projekt = 47;
    c.ProgInfo.ID_Program = 2;
    c.ProgInfo.Wersja = 3;
    c.ProgInfo.DataAsm_Y = 24;
    c.ProgInfo.DataAsm_M = 7;
    c.ProgInfo.DataAsm_D = 31;
    c.ProgInfo.DataAsm_H = 12;
    c.ProgInfo.UstawNazwe(QStringLiteral("KLV05"));
    c.ProgInfo.HW_Wersja_MAIN = 1;
    c.ProgInfo.HW_Wersja_POM = 0;

    // Copied once the program's record is complete, so customer, project, hardware and assembly
    // time agree; only the three fields below differ.
    c.BtldrInfo = c.ProgInfo;
    c.BtldrInfo.ID_Program = 0xF0;
    c.BtldrInfo.Wersja = 1;
    c.BtldrInfo.UstawNazwe(QStringLiteral("KLV05 BOOT"));

    // The text fills bytes 0 to 13 without its terminating zero. Byte 14 is left for a module
    // number (NumberedKlv05Config sets it) and byte 15 for the address.
    const char uid[] = "KLV05-SIM-UID-";
    std::memcpy(c.DevInfo.uID.data(), uid, sizeof uid - 1);
    c.DevInfo.uID[14] = 0;
    c.DevInfo.uID[15] = busAddress;

    c.UserData.Clear();
    c.UserData.Adres = busAddress;
    c.UserData.Serial = 1000u + busAddress;
    c.UserData.DataProd_Y = 24;
    c.UserData.DataProd_M = 3;
    c.UserData.DataProd_D = 15;
    c.UserData.UstawKoment(QStringLiteral("KLV05 sim"));

    c.MyData.Clear();
    c.MyData.Serial = 1000u + busAddress;
    c.MyData.DataProd_Y = 24;
    c.MyData.DataProd_M = 3;
    c.MyData.DataProd_D = 15;
    c.MyData.UstawKoment(QStringLiteral("KLV05 sim"));

    // This is a copy: whoever changes the unique ID afterwards must set ProgOKData again.
    c.ProgOKData = c.DevInfo.uID;
    return c;
}

namespace {

// The values follow the field order of Identity. The bootloader keeps its own copy, so later
// changes to the device's configuration do not reach it.
Klv05Bootloader::Identity BootloaderIdentity(const Klv05Config& config)
{
    return {config.BtldrInfo, config.ProgInfo.ID_Program, config.Info, config.Info2};
}

} // namespace

// The EEPROM starts erased and the clock at the host's current time. Entering the bootloader has
// to wait for the body, because FInBootloader is initialised after FBootloader and would be set
// back to false.
Klv05Device::Klv05Device(const Klv05Config& config)
    : Device(config.Adres), FConfig(config), FEeprom(kEepromSize, 0xFF),
      FRtcSet(framework::Now()), FRtcSetAt(std::chrono::steady_clock::now()),
      FBootloader(BootloaderIdentity(config), config.FlashBase, config.FlashSize, config.FlashPageSize)
{
    if (config.StartInBootloader)
        EnterBootloader();
    const QByteArray& s = FConfig.Settings;
    if (!s.isEmpty()) {
        // Data start on page 1, so at most 4096 - 16 = 4080 bytes fit and the rest is cut off. The
        // header holds the size after the cut, low byte first: 300 bytes are stored as 0x2C 0x01.
        const auto size = static_cast<std::size_t>(std::min<qsizetype>(s.size(), kEepromSize - kPageSize));
        FEeprom[0] = kSettingsMagic;
        FEeprom[1] = static_cast<uint8_t>(size);
        FEeprom[2] = static_cast<uint8_t>(size >> 8);
        std::memcpy(FEeprom.data() + kPageSize, s.constData(), size);
    }
}

// An output number out of range and an output without a preview both give an empty result.
std::optional<Klv05Device::LedRecord> Klv05Device::LastLed(int nr) const
{
    if (nr < 0 || nr >= kLedCount)
        return std::nullopt;
    return FLeds[static_cast<std::size_t>(nr)];
}

// The time value counts days, so 43200 seconds since the last setting add 0.5. Elapsed time comes
// from the steady clock, so a change of the host's clock does not move it.
protocol::TAdrISRec_RTC_DT Klv05Device::Rtc() const
{
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FRtcSetAt);
    protocol::TAdrISRec_RTC_DT rtc;
    rtc.FromDateTime(FRtcSet + elapsed.count() / 86400.0);
    return rtc;
}

// Does not go through Restart(): LED previews, EI mode and the restart count stay as they are
// until a finish brings the program back.
void Klv05Device::EnterBootloader()
{
    FInBootloader = true;
    FBootloader.Enter();
}

// One address at a time: while the bootloader runs, the module's own address gets no answer.
bool Klv05Device::Listens(uint8_t busAddress) const
{
    return busAddress == (FInBootloader ? protocol::kBootloaderAddress : Adres());
}

LineRequest Klv05Device::TakeLineRequest()
{
    return FBootloader.TakeLineRequest();
}

// The mode is tested first, so requests to the application program do not count towards the
// bootloader's page-write faults.
bool Klv05Device::Ignores(const TPaczka& request)
{
    return FInBootloader && FBootloader.Ignores(request);
}

Reply Klv05Device::Execute(const TPaczka& request, TPaczka& answer)
{
    if (FInBootloader)
        return FBootloader.Execute(request, answer);
    switch (request.Komenda) {
    case cmd::GetInfo:
        return AnswerIdentity(request, answer, FConfig.Info, FConfig.Info2);
    case cmd::ProgInfo:
        return ProgInfo(request, answer);
    case cmd::ApiInfo: {
        protocol::TAdrISRec_APIInfo api;
        api.Wersja = FConfig.ApiVersion;
        answer.Rekord_Ustaw(api.ToBytes());
        return Reply::Ok();
    }
    case cmd::UserData:
        return UserDataCommand(request, answer);
    case cmd::MyData:
        return MyDataCommand(request, answer);
    case cmd::Rtc:
        return RtcCommand(request, answer);
    case cmd::Eeprom:
        return EepromPages(request, answer);
    case cmd::EepromEx:
        return EepromBytes(request, answer);
    case cmd::Guarded:
        return Guarded(request);
    case kCmdLed:
        return Led(request);
    default:
        return Reply::Unknown();
    }
}

// Without data the program's own record is returned; a single byte selects one of the other
// answers.
Reply Klv05Device::ProgInfo(const TPaczka& request, TPaczka& answer)
{
    if (request.IleDanych == 0) {
        answer.Rekord_Ustaw(FConfig.ProgInfo.ToBytes());
        return Reply::Ok();
    }
    if (request.IleDanych != 1)
        return Reply::Error(errc::BadLength);
    switch (request.Dane[0]) {
    case cmd::ProgInfoDev:
        answer.Rekord_Ustaw(FConfig.DevInfo.ToBytes());
        return Reply::Ok();
    case cmd::ProgInfoProgDev: {
        const protocol::TAdrISRec_ProgDevInfo both{FConfig.ProgInfo, FConfig.DevInfo};
        answer.Rekord_Ustaw(both.ToBytes());
        return Reply::Ok();
    }
    case cmd::ProgInfoBtldr:
        answer.Rekord_Ustaw(FConfig.BtldrInfo.ToBytes());
        return Reply::Ok();
    case cmd::ProgInfoProgOK:
        // Tested before ProgramSound, which therefore has no effect while the check is simulated
        // as unknown.
        if (FConfig.ProgramCheckUnknown)
            return Reply::Unknown();
        return FConfig.ProgramSound ? Reply::Ok() : Reply::Error(errc::ProgramFault);
    case cmd::ProgInfoProgOKData:
        answer.Rekord_Ustaw(FConfig.ProgOKData);
        return Reply::Ok();
    case cmd::ProgInfoDistrib:
        answer.Rekord_Ustaw(std::span<const uint8_t>(&FConfig.Distrib, 1));
        return Reply::Ok();
    default:
        return Reply::Unknown();
    }
}

Reply Klv05Device::Led(const TPaczka& request)
{
    // Exactly 15 bytes: the output number and its 14-byte record.
    if (request.IleDanych != 1 + kLedSize)
        return Reply::Error(errc::BadLength);
    const uint8_t nr = request.Dane[0];
    if (nr >= kLedCount)
        return Reply::Error(errc::OutOfRange);
    LedRecord led;
    std::copy_n(request.Dane.begin() + 1, kLedSize, led.begin());
    FLeds[nr] = led;
    return Reply::Ok();
}

// 0xE2: no data asks how many pages the settings area may use (all but page 0, which
// holds the area's header), one byte reads that page, a page number and 16 bytes write it.
Reply Klv05Device::EepromPages(const TPaczka& request, TPaczka& answer)
{
    constexpr std::size_t pages = kEepromSize / kPageSize;
    switch (request.IleDanych) {
    case 0: {
        // 4096 / 16 = 256 pages, less the header page, is 255, which just fits the one-byte
        // answer; the limit keeps a larger EEPROM from wrapping the count.
        const uint8_t freePages = static_cast<uint8_t>(std::min<std::size_t>(pages - 1, 255));
        answer.Rekord_Ustaw(std::span<const uint8_t>(&freePages, 1));
        return Reply::Ok();
    }
    case 1:
    case 1 + kPageSize: {
        // Page 255 starts at 4080 and ends at 4096, so with the present sizes every page number
        // passes; the check counts if the EEPROM is made smaller. Page 0 can be read and written
        // here too.
        const std::size_t at = std::size_t(request.Dane[0]) * kPageSize;
        if (at + kPageSize > kEepromSize)
            return Reply::Error(errc::OutOfRange);
        if (request.IleDanych == 1)
            answer.Rekord_Ustaw(std::span<const uint8_t>(FEeprom.data() + at, kPageSize));
        else
            std::copy_n(request.Dane.begin() + 1, kPageSize, FEeprom.begin() + static_cast<std::ptrdiff_t>(at));
        return Reply::Ok();
    }
    default:
        return Reply::Error(errc::BadLength);
    }
}

// 0xE3: address (2 bytes) and a count reads; address and data write. A write of a single
// byte has the same shape as a read and is taken as one: the master never sends it, its
// writes come in whole EEPROM pages.
Reply Klv05Device::EepromBytes(const TPaczka& request, TPaczka& answer)
{
    if (request.IleDanych < 3)
        return Reply::Error(errc::BadLength);
    const std::size_t addr = Le16(request.Dane.data());
    const bool read = request.IleDanych == 3;
    const std::size_t count = read ? request.Dane[2] : request.IleDanych - 2u;
    // The sum is formed in std::size_t and cannot wrap at 16 bits. Address 4090 with 6 bytes just
    // fits, with 7 it is refused before anything is copied.
    if (addr + count > kEepromSize)
        return Reply::Error(errc::OutOfRange);
    if (read)
        answer.Rekord_Ustaw(std::span<const uint8_t>(FEeprom.data() + addr, count));
    else
        std::copy_n(request.Dane.begin() + 2, count, FEeprom.begin() + static_cast<std::ptrdiff_t>(addr));
    return Reply::Ok();
}

Reply Klv05Device::RtcCommand(const TPaczka& request, TPaczka& answer)
{
    if (request.IleDanych == 0) {
        answer.Rekord_Ustaw(Rtc().ToBytes());
        return Reply::Ok();
    }
    if (request.IleDanych != protocol::TAdrISRec_RTC_DT::kSize)
        return Reply::Error(errc::BadLength);
    protocol::TAdrISRec_RTC_DT rtc;
    rtc.OverlayBytes(request.Bytes());
    const framework::TDateTime value = rtc.ToDateTime();
    // A zero time value is refused before the running clock is touched.
    if (value == 0)
        return Reply::Error(errc::OutOfRange);
    // Both fields change together, since Rtc() adds the time passed since FRtcSetAt to FRtcSet.
    FRtcSet = value;
    FRtcSetAt = std::chrono::steady_clock::now();
    return Reply::Ok();
}

// Record writes come as 128 bytes (the record, then 0xFF); the first byte is the key: the
// user record's own magic byte, or a special one for the maker's data.
template<class Record>
Reply ReadOrWriteRecord(const TPaczka& request, TPaczka& answer, Record& record, bool read, uint8_t key)
{
    if (read) {
        answer.Rekord_Ustaw(record.ToBytes());
        return Reply::Ok();
    }
    if (request.IleDanych != 128)
        return Reply::Error(errc::BadLength);
    if (request.Dane[0] != key)
        return Reply::Error(errc::BadMagic);
    // Reached only after the length and key checks, so a refused write leaves the record
    // unchanged.
    record.OverlayBytes(request.Bytes());
    return Reply::Ok();
}

Reply Klv05Device::UserDataCommand(const TPaczka& request, TPaczka& answer)
{
    return ReadOrWriteRecord(request, answer, FConfig.UserData, request.IleDanych == 0,
                             protocol::TAdrISRec_UserData::kMagicByte);
}

// A read is exactly one byte, cmd::MyDataGet. Everything else is treated as a write, so an empty
// request ends as a bad length, unlike in UserDataCommand, where it is the read.
Reply Klv05Device::MyDataCommand(const TPaczka& request, TPaczka& answer)
{
    const bool read = request.IleDanych == 1 && request.Dane[0] == cmd::MyDataGet;
    const Reply reply = ReadOrWriteRecord(request, answer, FConfig.MyData, read, cmd::MyDataMagicSet);
    // Stored with the record's own magic byte, not the write key.
    FConfig.MyData.MagicByte = protocol::TAdrISRec_AdrIS_MyData::kMagicByte;
    return reply;
}

// EI mode takes effect at once, while reset and bootloader start wait for AfterAnswer().
Reply Klv05Device::Guarded(const TPaczka& request)
{
    if (Matches(request, fw::kGuardReset)) {
        FRestartPending = true;
        return Reply::Ok();
    }
    if (Matches(request, fw::kGuardEIMode)) {
        FTrybEI = true;
        return Reply::Ok();
    }
    if (Matches(request, fw::kGuardStartBootloader)) {
        ++FBootloaderRequests;
        // With the StayInApplication fault the request is still counted and acknowledged, but no
        // change of mode follows.
        FEnterBootloaderPending = !FBootloader.Faults().StayInApplication;
        return Reply::Ok();
    }
    return Reply::Error(errc::BadGuard);
}

// At most one change of mode per call, with a requested bootloader start going first. Clearing
// FInBootloader before Restart() also ensures that a Finished() that stays true does not restart
// the module again.
void Klv05Device::AfterAnswer()
{
    if (FEnterBootloaderPending) {
        FEnterBootloaderPending = false;
        EnterBootloader();
    } else if (FInBootloader && FBootloader.Finished()) {
        FInBootloader = false;
        Restart();
    } else if (FRestartPending) {
        Restart();
    }
}

// What survives a restart: EEPROM, identity, clock. What does not: LED previews, EI mode,
// a latched error. The reset flag tells the master that it happened.
void Klv05Device::Restart()
{
    FRestartPending = false;
    ++FRestarts;
    FLeds = {};
    FTrybEI = false;
    SetErrorFlag(false);
    SetResetFlag(true);
}

} // namespace klv05::sim
