/*
 * Builds request packets for the devices and, for larger EEPROM transfers, splits a buffer into a
 * series of them. Single requests end up in PodajPaczke, directly or through Simple and Write128,
 * which fix the crc choice and the padding. The series builders check their arguments first, then
 * append one packet per page or chunk to the caller's list, so a rejected transfer leaves the list
 * as it was. Nothing is sent here and no state is kept between calls; the order in the list is the
 * order of addresses.
 */
#include "protocol/builders.h"

#include "protocol/commands.h"
#include "protocol/firmware_shared.h"
#include "protocol/protocol_error.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace klv05::protocol {

namespace {

// The page number is one byte, so paged access reaches 256 * 16 = 4096 bytes; access by byte
// address has 16 bits and reaches 65536.
constexpr std::size_t kEepromPage = 16;
constexpr std::size_t kEepromPages = 256;
constexpr std::size_t kEepromExChunk = 128;
constexpr std::size_t kEepromExSpace = 0x10000;
constexpr std::size_t kWriteDataSize = 128; // user's / maker's data requests

// For requests that need nothing but data: the crc is computed and the packet and answer types
// stay at PodajPaczke's defaults.
TPaczka Simple(uint8_t Adres, uint8_t Komenda, std::initializer_list<uint8_t> data = {})
{
    return PodajPaczke(Adres, Komenda, std::span<const uint8_t>(data.begin(), data.size()));
}

// A record image followed by 0xFF up to 128 bytes; the device checks no crc here.
template <std::size_t N>
TPaczka Write128(uint8_t Adres, uint8_t Komenda, const std::array<uint8_t, N>& image)
{
    // A record that outgrows the request stops the build here instead of overrunning the array
    // below.
    static_assert(N <= kWriteDataSize);
    std::array<uint8_t, kWriteDataSize> data;
    data.fill(0xFF);
    std::copy(image.begin(), image.end(), data.begin());
    return PodajPaczke(Adres, Komenda, data, false);
}

// Marked noreturn, so the checks that call it need no return of their own.
[[noreturn]] void Fail(const char* text)
{
    throw ProtocolError(QString::fromUtf8(text));
}

// Division rounded up: 17 bytes in pages of 16 give (17 + 15) / 16 = 2, and 0 bytes give 0. The
// divisor b must not be 0, which is why callers check PageSize first.
std::size_t CeilDiv(std::size_t a, std::size_t b)
{
    return (a + b - 1) / b;
}

} // namespace

TPaczka PodajPaczke(uint8_t Adres, uint8_t Komenda, std::span<const uint8_t> data,
                    bool obliczCrc, TTypPaczki typ, TTypOdp typOdp, int32_t PaczkaData)
{
    TPaczka p;
    p.Adres = Adres;
    p.Komenda = Komenda;
    p.Rekord_Ustaw(data);
    p.typ = typ;
    p.typOdp = typOdp;
    p.Data = PaczkaData;
    // The crc is computed last, once address, command and data are in place; a field changed after
    // this call needs a new crc.
    if (obliczCrc)
        p.UstawCrc();
    return p;
}

TPaczka PodajPaczkeRec_GetInfo(uint8_t Adres)
{
    // The data byte selects the block: 00 here, 01 in PodajPaczkeRec_GetInfo2. Both name toNorm
    // because the answer has a one-byte length whatever its status says.
    const uint8_t data[] = {0x00};
    return PodajPaczke(Adres, cmd::GetInfo, data, true, TTypPaczki::tpNorm, TTypOdp::toNorm);
}

TPaczka PodajPaczkeRec_GetInfo2(uint8_t Adres)
{
    const uint8_t data[] = {0x01};
    return PodajPaczke(Adres, cmd::GetInfo, data, true, TTypPaczki::tpNorm, TTypOdp::toNorm);
}

TPaczka PodajPaczkeRec_LdrGetInfo()
{
    // The request goes out with a two-byte length but its answer comes with a one-byte one, hence
    // tp2b together with toNorm. The command code lies below 0xE0, so AnswerWidthFor does follow
    // typOdp here.
    const uint8_t data[] = {0x00};
    return PodajPaczke(kBootloaderAddress, cmd::LdrGetInfo, data, true, TTypPaczki::tp2b,
                       TTypOdp::toNorm);
}

TPaczka PodajPaczke_ClrError(uint8_t Adres)
{
    return Simple(Adres, cmd::ClrError);
}

TPaczka PodajPaczke_ClrReset(uint8_t Adres)
{
    return Simple(Adres, cmd::ClrReset);
}

TPaczka PodajPaczke_SetAdres(uint8_t Adres, uint8_t NewAdres1)
{
    return Simple(Adres, cmd::SetAdres, {NewAdres1});
}

TPaczka PodajPaczke_SetAdres(uint8_t Adres, uint8_t NewAdres1, uint8_t NewAdres2)
{
    return Simple(Adres, cmd::SetAdres, {NewAdres1, NewAdres2});
}

TPaczka PodajPaczke_Reset(uint8_t Adres)
{
    // Reset and EI mode share one command; the guard alone, 4 bytes here and 2 there, tells the
    // device which is meant.
    return PodajPaczke(Adres, cmd::Guarded, firmware::kGuardReset);
}

TPaczka PodajPaczke_SetTrybEI(uint8_t Adres)
{
    return PodajPaczke(Adres, cmd::Guarded, firmware::kGuardEIMode);
}

TPaczka PodajPaczke_GetSN(uint8_t Adres)
{
    return Simple(Adres, cmd::SerialNumber);
}

TPaczka PodajPaczke_SetSN(uint8_t Adres, uint16_t SN)
{
    // Low byte first: 0x1234 travels as 34 12. The same command without data reads the number.
    return Simple(Adres, cmd::SerialNumber,
                  {static_cast<uint8_t>(SN), static_cast<uint8_t>(SN >> 8)});
}

TPaczka PodajPaczke_KalibDoEEPROMa(uint8_t Adres)
{
    return PodajPaczke(Adres, cmd::KalibDoEEPROMa, firmware::kGuardKalibDoEEPROMa);
}

TPaczka PodajPaczke_EEPROM_GetFreePagesCount(uint8_t Adres)
{
    // The three requests on cmd::Eeprom differ in data length: none asks for the free page count,
    // 1 byte reads a page, 17 bytes write one.
    return PodajPaczke(Adres, cmd::Eeprom, {}, false);
}

TPaczka PodajPaczke_EEPROM_Get(uint8_t Adres, uint8_t Page, int32_t PaczkaData)
{
    const uint8_t data[] = {Page};
    return PodajPaczke(Adres, cmd::Eeprom, data, true, TTypPaczki::tpNorm, TTypOdp::toAuto,
                       PaczkaData);
}

TPaczka PodajPaczke_EEPROM_Set(uint8_t Adres, uint8_t Page, const TAdrISEeprom_Data& Data,
                               int32_t PaczkaData)
{
    // The page number, then the full 16 bytes of the page.
    std::array<uint8_t, 1 + kEepromPage> data;
    data[0] = Page;
    std::copy(Data.begin(), Data.end(), data.begin() + 1);
    return PodajPaczke(Adres, cmd::Eeprom, data, true, TTypPaczki::tpNorm, TTypOdp::toAuto,
                       PaczkaData);
}

TPaczka PodajPaczke_EEPROM_Ex_Get(uint8_t Adres, uint16_t Addr, uint8_t Count, int32_t PaczkaData)
{
    // Address low byte first, then the count. Count is passed on unchecked;
    // PodajPaczki_EEPROM_Ex_Get keeps it within 128.
    const uint8_t data[] = {static_cast<uint8_t>(Addr), static_cast<uint8_t>(Addr >> 8), Count};
    return PodajPaczke(Adres, cmd::EepromEx, data, true, TTypPaczki::tpNorm, TTypOdp::toAuto,
                       PaczkaData);
}

TPaczka PodajPaczke_EEPROM_Ex_Set(uint8_t Adres, uint16_t Addr, std::span<const uint8_t> Data,
                                  int32_t PaczkaData)
{
    // More would need a length the device does not take; the rest would be lost.
    if (Data.size() > kEepromExChunk)
        Fail("PodajPaczke_EEPROM_Ex_Set: Length(Data) > 128!");
    // The two address bytes come on top of the 128 bytes allowed above, so the packet holds up to
    // 130 bytes of data.
    std::vector<uint8_t> data{static_cast<uint8_t>(Addr), static_cast<uint8_t>(Addr >> 8)};
    data.insert(data.end(), Data.begin(), Data.end());
    return PodajPaczke(Adres, cmd::EepromEx, data, true, TTypPaczki::tpNorm, TTypOdp::toAuto,
                       PaczkaData);
}

TPaczka PodajPaczke_GetRTC_DT(uint8_t Adres)
{
    return Simple(Adres, cmd::Rtc);
}

TPaczka PodajPaczke_SetRTC_DT(uint8_t Adres, const TAdrISRec_RTC_DT& DT)
{
    return PodajPaczke(Adres, cmd::Rtc, DT.ToBytes());
}

TPaczka PodajPaczke_SetRTC_DT(uint8_t Adres, TDateTime DateTime)
{
    // Converts to the device's clock record and leaves the packet to the overload above.
    TAdrISRec_RTC_DT DT;
    DT.FromDateTime(DateTime);
    return PodajPaczke_SetRTC_DT(Adres, DT);
}

TPaczka PodajPaczke_GetProgInfo(uint8_t Adres)
{
    // Without data this command returns the program record; the builders below pick another block
    // with one sub-code byte.
    return Simple(Adres, cmd::ProgInfo);
}

TPaczka PodajPaczke_GetDevInfo(uint8_t Adres)
{
    return Simple(Adres, cmd::ProgInfo, {cmd::ProgInfoDev});
}

TPaczka PodajPaczke_GetProgDevInfo(uint8_t Adres)
{
    return Simple(Adres, cmd::ProgInfo, {cmd::ProgInfoProgDev});
}

TPaczka PodajPaczke_GetBtldrInfo(uint8_t Adres)
{
    return Simple(Adres, cmd::ProgInfo, {cmd::ProgInfoBtldr});
}

TPaczka PodajPaczke_GetProgOKInfo(uint8_t Adres)
{
    return Simple(Adres, cmd::ProgInfo, {cmd::ProgInfoProgOK});
}

TPaczka PodajPaczke_GetProgOKData(uint8_t Adres)
{
    return Simple(Adres, cmd::ProgInfo, {cmd::ProgInfoProgOKData});
}

TPaczka PodajPaczke_GetDistribInfo(uint8_t Adres)
{
    return Simple(Adres, cmd::ProgInfo, {cmd::ProgInfoDistrib});
}

TPaczka PodajPaczke_GetAPIInfo(uint8_t Adres)
{
    return Simple(Adres, cmd::ApiInfo);
}

TPaczka PodajPaczke_GetUserData(uint8_t Adres)
{
    return Simple(Adres, cmd::UserData);
}

TPaczka PodajPaczke_SetUserData(uint8_t Adres, const TAdrISRec_UserData& cfg)
{
    return Write128(Adres, cmd::UserData, cfg.ToBytes());
}

TPaczka PodajPaczke_GetAdrISmyData(uint8_t Adres)
{
    return Simple(Adres, cmd::MyData, {cmd::MyDataGet});
}

TPaczka PodajPaczke_SetAdrISmyData(uint8_t Adres, const TAdrISRec_AdrIS_MyData& cfg)
{
    // A copy, so the caller's record keeps its own MagicByte while the request carries the write
    // code.
    auto image = cfg.ToBytes();
    image[0] = cmd::MyDataMagicSet; // MagicByte is the record's first byte
    return Write128(Adres, cmd::MyData, image);
}

void PodajPaczki_EEPROM_Get(TPaczkiList& pl, uint8_t Adres, uint8_t Page, uint16_t SizeBytes,
                            int32_t PaczkaData)
{
    if (SizeBytes == 0)
        Fail("PodajPaczki_EEPROM_Get: SizeBytes = 0!");
    // Whole pages are requested: 20 bytes take two pages, so 32 bytes come back. The cast in the
    // loop wraps the page number, so page 255 is followed by page 0.
    const std::size_t pages = CeilDiv(SizeBytes, kEepromPage);
    for (std::size_t i = 0; i < pages; ++i)
        pl.Add(PodajPaczke_EEPROM_Get(Adres, static_cast<uint8_t>(Page + i), PaczkaData));
}

namespace {

// Shared by both PodajPaczki_EEPROM_Set overloads, which pass the error text that names their own
// parameter. The range check comes before the first Add. From page 255, 16 bytes just fit (4080 +
// 16 = 4096) and 17 throw.
void EepromSetPages(TPaczkiList& pl, uint8_t Adres, uint8_t Page, std::span<const uint8_t> Buf,
                    int32_t PaczkaData, const char* pastEndText)
{
    // Page numbers are 8-bit: a write past page 255 would land on page 0.
    if (Page * kEepromPage + Buf.size() > kEepromPages * kEepromPage)
        Fail(pastEndText);
    for (std::size_t off = 0, page = Page; off < Buf.size(); off += kEepromPage, ++page) {
        // Zeroed for each page, so a short last page is written as its data followed by zeros;
        // whatever the device held in the rest of that page is overwritten.
        TAdrISEeprom_Data data{};
        const std::size_t n = std::min(kEepromPage, Buf.size() - off);
        std::copy_n(Buf.begin() + static_cast<std::ptrdiff_t>(off), n, data.begin());
        pl.Add(PodajPaczke_EEPROM_Set(Adres, static_cast<uint8_t>(page), data, PaczkaData));
    }
}

// Splits a write into chunks of up to 128 bytes, the last one padded with zeros to whole pages.
// With PageSize 32, 200 bytes become a chunk of 128 and one of 72 padded to 96, 224 bytes in all,
// the same total that the range check uses.
void EepromExSetChunks(TPaczkiList& pl, uint8_t Adres, uint16_t Addr,
                       std::span<const uint8_t> Buf, int32_t PaczkaData, uint8_t PageSize,
                       const char* pastEndText)
{
    // Zero is tested first, as the remainder by 0 is undefined. Because PageSize divides 128, a
    // full chunk needs no padding and chunks follow each other without gaps.
    if (PageSize == 0 || kEepromExChunk % PageSize != 0)
        throw ProtocolError(
            QString::asprintf("PodajPaczki_EEPROM_Ex_Set: PageSize = %d!", PageSize));
    // Addresses are 16-bit: a write past 0xFFFF, padding included, would land at 0.
    if (Addr + CeilDiv(Buf.size(), PageSize) * PageSize > kEepromExSpace)
        Fail(pastEndText);
    // Wider than 16 bits on purpose: after a chunk that ends at 0xFFFF it holds 0x10000 instead of
    // wrapping to 0.
    std::size_t addr = Addr;
    std::size_t remaining = Buf.size();
    while (remaining > 0) {
        const std::size_t off = addr - Addr;
        const std::size_t n = std::min(remaining, kEepromExChunk);
        const std::size_t padded = CeilDiv(n, PageSize) * PageSize;
        std::vector<uint8_t> chunk(padded, 0);
        std::copy_n(Buf.begin() + static_cast<std::ptrdiff_t>(off), n, chunk.begin());
        pl.Add(PodajPaczke_EEPROM_Ex_Set(Adres, static_cast<uint16_t>(addr), chunk, PaczkaData));
        addr += padded;
        // Padding can make the last chunk longer than what remains (96 against 72); without the
        // min the unsigned subtraction would wrap and the loop would go on.
        remaining -= std::min(remaining, padded);
    }
}

} // namespace

void PodajPaczki_EEPROM_Set(TPaczkiList& pl, uint8_t Adres, uint8_t Page,
                            std::span<const uint8_t> Buf, int32_t PaczkaData)
{
    // An empty buffer would pass the range check and add no packets, so it is refused here.
    if (Buf.empty())
        Fail("PodajPaczki_EEPROM_Set: Length(Buf) = 0!");
    EepromSetPages(pl, Adres, Page, Buf, PaczkaData,
                   "PodajPaczki_EEPROM_Set: Page * 16 + Length(Buf) > 4096!");
}

void PodajPaczki_EEPROM_Set(TPaczkiList& pl, uint8_t Adres, uint8_t Page, const uint8_t* pb,
                            uint16_t Count, int32_t PaczkaData)
{
    if (Count == 0)
        Fail("PodajPaczki_EEPROM_Set: Count = 0!");
    // The pointer must give access to Count readable bytes; they are copied into the packets
    // before the call returns.
    EepromSetPages(pl, Adres, Page, {pb, Count}, PaczkaData,
                   "PodajPaczki_EEPROM_Set: Page * 16 + Count > 4096!");
}

void PodajPaczki_EEPROM_Ex_Get(TPaczkiList& pl, uint8_t Adres, uint16_t Addr, uint32_t SizeBytes,
                               int32_t PaczkaData)
{
    if (SizeBytes == 0)
        Fail("PodajPaczki_EEPROM_Ex_Get: SizeBytes = 0!");
    // Counts beyond 16 bits and is cut to 16 for each packet: 256 bytes from 0xFF80 are read as
    // 128 at 0xFF80 and 128 at 0x0000.
    std::size_t addr = Addr;
    for (std::size_t remaining = SizeBytes; remaining > 0;) {
        const std::size_t n = std::min<std::size_t>(remaining, kEepromExChunk);
        pl.Add(PodajPaczke_EEPROM_Ex_Get(Adres, static_cast<uint16_t>(addr),
                                         static_cast<uint8_t>(n), PaczkaData));
        addr += n;
        remaining -= n;
    }
}

void PodajPaczki_EEPROM_Ex_Set(TPaczkiList& pl, uint8_t Adres, uint16_t Addr,
                               std::span<const uint8_t> Buf, int32_t PaczkaData, uint8_t PageSize)
{
    if (Buf.empty())
        Fail("PodajPaczki_EEPROM_Ex_Set: Length(Buf) = 0!");
    // PageSize and the end of the address space are checked in the shared helper, before anything
    // is added.
    EepromExSetChunks(pl, Adres, Addr, Buf, PaczkaData, PageSize,
                      "PodajPaczki_EEPROM_Ex_Set: Addr + Length(Buf) > 65536!");
}

void PodajPaczki_EEPROM_Ex_Set(TPaczkiList& pl, uint8_t Adres, uint16_t Addr, const uint8_t* pb,
                               uint16_t Count, int32_t PaczkaData, uint8_t PageSize)
{
    if (Count == 0)
        Fail("PodajPaczki_EEPROM_Ex_Set: Count = 0!");
    EepromExSetChunks(pl, Adres, Addr, {pb, Count}, PaczkaData, PageSize,
                      "PodajPaczki_EEPROM_Ex_Set: Addr + Count > 65536!");
}

} // namespace klv05::protocol
