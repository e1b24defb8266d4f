#ifndef KLV05_PROTOCOL_RECORDS_H
#define KLV05_PROTOCOL_RECORDS_H

// Device records carried by answers (TPaczka::DekodujRec_...) and by some requests.
// Records whose answer bytes are the record itself have a wire image: kSize bytes,
// packed, numbers little-endian, produced by ToBytes() and read by OverlayBytes(), which
// replaces the first min(n, kSize) bytes of the image (a short answer leaves the rest).

#include "framework/datetime.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace klv05::xml {
class TqvXMLNode;
}

namespace klv05::protocol {

using framework::TDateTime;

// Identity block: wire 10 bytes, BCD date (century, year, month, day) and big-endian ID,
// NUM, VER.
struct TAdrISRec_Info
{
    TDateTime DataProd = 0; // from the three date fields; 0 when they make no date
    uint16_t DataProd_Y = 0;
    uint8_t DataProd_M = 0;
    uint8_t DataProd_D = 0;
    uint16_t ID = 0;
    uint16_t NUM = 0;
    uint16_t VER = 0;

    static constexpr std::size_t kWireSize = 10;
    // The block as a device sends it (the mirror of TPaczka::DekodujRec_Info).
    std::array<uint8_t, kWireSize> ToWireBytes() const;

    void Clear() { *this = {}; }
    // "ID: 0x1234, VER:   258, NUM:     7, DataProd: 2024.03.15"
    QString ToString() const;
    friend bool operator==(const TAdrISRec_Info&, const TAdrISRec_Info&) = default;
};

// Assembly time: wire 6 bytes, year - 2000, month, day, hour, minute, second, in binary
// or (older devices) in BCD.
struct TAdrISRec_Info2
{
    TDateTime DataAsm = 0;
    uint16_t DataAsm_Y = 0; // full year
    uint8_t DataAsm_M = 0;
    uint8_t DataAsm_D = 0;
    uint8_t DataAsm_H = 0;
    uint8_t DataAsm_N = 0;
    uint8_t DataAsm_S = 0;
    bool DataAsm_BCD = false; // the bytes were BCD

    static constexpr std::size_t kWireSize = 6;
    // The binary form as a device sends it (DataAsm_BCD is not used for sending).
    std::array<uint8_t, kWireSize> ToWireBytes() const;

    void Clear() { *this = {}; }
    // "DataAsm: 2024.07.31 12:00:00"
    QString ToString() const;
    friend bool operator==(const TAdrISRec_Info2&, const TAdrISRec_Info2&) = default;
};

// Bootloader identity: identity block at 0, assembly time at 10 (at least 18 bytes).
struct TAdrISRec_LdrInfo
{
    TAdrISRec_Info Rec_Info;
    TAdrISRec_Info2 Rec_Info2;

    static constexpr std::size_t kWireSize = 18;

    void Clear() { *this = {}; }
    friend bool operator==(const TAdrISRec_LdrInfo&, const TAdrISRec_LdrInfo&) = default;
};

// The device's real-time clock.
struct TAdrISRec_RTC_DT
{
    uint8_t Y = 0; // year - 2000
    uint8_t M = 0;
    uint8_t D = 0;
    uint8_t H = 0;
    uint8_t N = 0;
    uint8_t S = 0;
    uint8_t WeekDay = 0; // 0 Monday ... 6 Sunday

    static constexpr std::size_t kSize = 7;
    std::array<uint8_t, kSize> ToBytes() const;
    void OverlayBytes(std::span<const uint8_t> bytes);

    void Clear() { *this = {}; }
    // 0 when the fields make no valid date and time.
    TDateTime ToDateTime() const;
    void FromDateTime(TDateTime Value);
    // "PN" ... "ND", "??" for a day out of range.
    QString WeekDayShortStr() const;
    friend bool operator==(const TAdrISRec_RTC_DT&, const TAdrISRec_RTC_DT&) = default;
};

// Program information (also the bootloader's, in the same layout).
struct TAdrISRec_ProgInfo
{
    uint8_t ID_Odbiorca = 0; // customer
    uint16_t ID_Projekt = 0;
    uint8_t ID_Program = 0;
    uint16_t Wersja = 0; // firmware version
    uint8_t DataAsm_Y = 0; // build time, year - 2000
    uint8_t DataAsm_M = 0;
    uint8_t DataAsm_D = 0;
    uint8_t DataAsm_H = 0;
    uint8_t DataAsm_N = 0;
    uint8_t DataAsm_S = 0;
    std::array<uint8_t, 20> Nazwa{}; // Windows-1250, ended by 0x00 or 0xFF
    uint8_t HW_Wersja_MAIN = 0;
    uint8_t HW_Wersja_POM = 0;

    static constexpr std::size_t kSize = 34;
    std::array<uint8_t, kSize> ToBytes() const;
    void OverlayBytes(std::span<const uint8_t> bytes);

    void Clear() { *this = {}; }
    TDateTime DataAsmToDateTime() const;
    QString DataAsmToString() const;
    // "01.0047.98/1.0"
    QString IDToString() const;
    QString PodajNazwa() const;
    void UstawNazwe(const QString& text);
    QString ToString() const;
    QString ToString_Short() const;

    void ZapiszDoXML(xml::TqvXMLNode* Node) const;
    void CzytajZXML(xml::TqvXMLNode* Node);
    friend bool operator==(const TAdrISRec_ProgInfo&, const TAdrISRec_ProgInfo&) = default;
};

// The device's unique identifier.
struct TAdrISRec_DevInfo
{
    std::array<uint8_t, 16> uID{};

    static constexpr std::size_t kSize = 16;
    std::array<uint8_t, kSize> ToBytes() const;
    void OverlayBytes(std::span<const uint8_t> bytes);

    void Clear() { *this = {}; }
    // "DevID: 0011.2233.4455.6677.8899.AABB.CCDD.EEFF" (prefix with DodajOpis)
    QString ToString(bool DodajOpis) const;

    void ZapiszDoXML(xml::TqvXMLNode* Node) const;
    void CzytajZXML(xml::TqvXMLNode* Node);
    friend bool operator==(const TAdrISRec_DevInfo&, const TAdrISRec_DevInfo&) = default;
};

enum class TAdrISRec_ProgOKData_Status : uint8_t { pdsBrak = 0, pdsNieZnam = 1, pdsOK = 2 };

struct TAdrISRec_ProgOKData
{
    std::array<uint8_t, 16> uID{};
    TAdrISRec_ProgOKData_Status Status = TAdrISRec_ProgOKData_Status::pdsBrak; // not on the wire

    void Clear() { *this = {}; }
    // "n/d", "funkcja nieobsługiwana" or the identifier; prefix "ProgOKData: " with DodajOpis.
    QString ToString(bool DodajOpis) const;

    void ZapiszDoXML(xml::TqvXMLNode* Node) const;
    void CzytajZXML(xml::TqvXMLNode* Node);
    friend bool operator==(const TAdrISRec_ProgOKData&, const TAdrISRec_ProgOKData&) = default;
};

struct TAdrISRec_ProgDevInfo
{
    TAdrISRec_ProgInfo ProgInfo;
    TAdrISRec_DevInfo DevInfo;

    static constexpr std::size_t kSize = TAdrISRec_ProgInfo::kSize + TAdrISRec_DevInfo::kSize;
    std::array<uint8_t, kSize> ToBytes() const;
    void OverlayBytes(std::span<const uint8_t> bytes);

    void Clear() { *this = {}; }
    QString ToString() const;
    friend bool operator==(const TAdrISRec_ProgDevInfo&, const TAdrISRec_ProgDevInfo&) = default;
};

// What the user's and the maker's data share: the production date (year - 2000, month,
// day) and the comment (Windows-1250, ended by 0x00 or 0xFF).
template <class R>
struct ProductionData
{
    // 0 when the fields make no date.
    TDateTime DataProdToDateTime() const;
    QString DataProdToString() const; // "yyyy.mm.dd"
    QString PodajKoment() const;
    // The text's first 60 characters, the rest 0.
    void UstawKoment(const QString& text);
    friend bool operator==(const ProductionData&, const ProductionData&) = default;
};

// The user's data of a device (editable by the user).
struct TAdrISRec_UserData : ProductionData<TAdrISRec_UserData>
{
    static constexpr uint8_t kMagicByte = 0xA4;

    uint8_t MagicByte = kMagicByte;
    uint8_t Adres = 0; // the device's bus address
    uint32_t Serial = 0;
    uint8_t DataProd_Y = 0; // production date, year - 2000
    uint8_t DataProd_M = 0;
    uint8_t DataProd_D = 0;
    std::array<uint8_t, 60> Koment{}; // Windows-1250, ended by 0x00 or 0xFF

    static constexpr std::size_t kSize = 69;
    std::array<uint8_t, kSize> ToBytes() const;
    void OverlayBytes(std::span<const uint8_t> bytes);

    // All 0, then the default MagicByte.
    void Clear() { *this = {}; }

    void ZapiszDoXML(xml::TqvXMLNode* Node) const;
    void CzytajZXML(xml::TqvXMLNode* Node);
    friend bool operator==(const TAdrISRec_UserData&, const TAdrISRec_UserData&) = default;
};

// The maker's own data of a device.
struct TAdrISRec_AdrIS_MyData : ProductionData<TAdrISRec_AdrIS_MyData>
{
    static constexpr uint8_t kMagicByte = 0xB3;

    uint8_t MagicByte = kMagicByte;
    uint32_t Serial = 0;
    uint8_t DataProd_Y = 0;
    uint8_t DataProd_M = 0;
    uint8_t DataProd_D = 0;
    std::array<uint8_t, 60> Koment{};

    static constexpr std::size_t kSize = 68;
    std::array<uint8_t, kSize> ToBytes() const;
    void OverlayBytes(std::span<const uint8_t> bytes);

    void Clear() { *this = {}; }
    // DataProd_Y := year - 2000 (0 for years before 2001), month, day.
    void UstawDataProc(TDateTime DateTime);
    // "brak" for an unset serial number (0xFFFFFFFF), else decimal.
    QString PodajSerialStr() const;

    void ZapiszDoXML(xml::TqvXMLNode* Node) const;
    void CzytajZXML(xml::TqvXMLNode* Node);
    friend bool operator==(const TAdrISRec_AdrIS_MyData&, const TAdrISRec_AdrIS_MyData&) = default;
};

struct TAdrISRec_APIInfo
{
    uint16_t Wersja = 0; // protocol API version

    static constexpr std::size_t kSize = 2;
    std::array<uint8_t, kSize> ToBytes() const;
    void OverlayBytes(std::span<const uint8_t> bytes);

    void Clear() { *this = {}; }
    // "APIver: 3"
    QString ToString() const;

    void ZapiszDoXML(xml::TqvXMLNode* Node) const;
    void CzytajZXML(xml::TqvXMLNode* Node);
    friend bool operator==(const TAdrISRec_APIInfo&, const TAdrISRec_APIInfo&) = default;
};

enum class TAdrISRec_DistribType : uint8_t { dtInny = 0, dtNieZnam = 1, dtDebug = 2, dtRelease = 3 };

struct TAdrISRec_DistribInfo
{
    TAdrISRec_DistribType dType = TAdrISRec_DistribType::dtInny;

    void Clear() { *this = {}; }
    friend bool operator==(const TAdrISRec_DistribInfo&, const TAdrISRec_DistribInfo&) = default;
};

// One EEPROM page.
using TAdrISEeprom_Data = std::array<uint8_t, 16>;

} // namespace klv05::protocol

#endif
