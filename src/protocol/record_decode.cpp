// The DekodujRec_ operations of TPaczka: answer data into device records.

#include "protocol/paczka.h"
#include "protocol/record_dates.h"
#include "protocol/records.h"

#include <algorithm>

namespace klv05::protocol {

using detail::Bcd;

namespace {

// Records whose answer bytes are the record image: cleared, then as many bytes as came.
template <class R>
bool DecodeImage(const TPaczka& p, R& rec)
{
    // Cleared first so that an empty answer leaves no old content in rec. A non-empty answer
    // counts as success here, even one shorter than the record.
    rec.Clear();
    if (p.IleDanych == 0)
        return false;
    rec.OverlayBytes(p.Bytes());
    return true;
}

uint16_t BigEndian(const uint8_t* b)
{
    // High byte first, the reverse of the frame's length field: 0x01 0x2C gives 300.
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// Fills the six assembly fields read one way (binary or BCD) and tries to make a date.
bool ReadAssembly(TAdrISRec_Info2& rec, const uint8_t* b, bool bcd)
{
    const auto v = [bcd](uint8_t x) { return bcd ? Bcd(x) : int(x); };
    rec.DataAsm_Y = static_cast<uint16_t>(v(b[0]) + 2000);
    rec.DataAsm_M = static_cast<uint8_t>(v(b[1]));
    rec.DataAsm_D = static_cast<uint8_t>(v(b[2]));
    rec.DataAsm_H = static_cast<uint8_t>(v(b[3]));
    rec.DataAsm_N = static_cast<uint8_t>(v(b[4]));
    rec.DataAsm_S = static_cast<uint8_t>(v(b[5]));
    rec.DataAsm_BCD = bcd;
    // TryDateTime leaves its target alone on failure, so this zero is what a failed reading ends
    // with; the six fields still keep the values read.
    rec.DataAsm = 0;
    return detail::TryDateTime(rec.DataAsm_Y, rec.DataAsm_M, rec.DataAsm_D, rec.DataAsm_H,
                               rec.DataAsm_N, rec.DataAsm_S, rec.DataAsm);
}

} // namespace

bool TPaczka::DekodujRec_Info(TAdrISRec_Info& rec) const
{
    rec.Clear();
    if (!CrcOK() || IleDanych < TAdrISRec_Info::kWireSize)
        return false;
    const uint8_t* b = Dane.data();
    // 0x20 0x24 gives 20 * 100 + 24 = 2024.
    rec.DataProd_Y = static_cast<uint16_t>(Bcd(b[0]) * 100 + Bcd(b[1]));
    rec.DataProd_M = static_cast<uint8_t>(Bcd(b[2]));
    rec.DataProd_D = static_cast<uint8_t>(Bcd(b[3]));
    rec.ID = BigEndian(b + 4);
    rec.NUM = BigEndian(b + 6);
    rec.VER = BigEndian(b + 8);
    rec.DataProd = framework::EncodeDate(rec.DataProd_Y, rec.DataProd_M, rec.DataProd_D);
    return true;
}

std::array<uint8_t, TAdrISRec_Info::kWireSize> TAdrISRec_Info::ToWireBytes() const
{
    // Reverse of Bcd for two digits: 24 becomes 0x24. The inner % 10 drops hundreds, so 123
    // becomes 0x23 and the high nibble stays a decimal digit.
    const auto bcd = [](int v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
    return {bcd(DataProd_Y / 100), bcd(DataProd_Y % 100), bcd(DataProd_M), bcd(DataProd_D),
            static_cast<uint8_t>(ID >> 8),  static_cast<uint8_t>(ID),
            static_cast<uint8_t>(NUM >> 8), static_cast<uint8_t>(NUM),
            static_cast<uint8_t>(VER >> 8), static_cast<uint8_t>(VER)};
}

std::array<uint8_t, TAdrISRec_Info2::kWireSize> TAdrISRec_Info2::ToWireBytes() const
{
    // Written in binary whatever DataAsm_BCD says; DekodujRec_Info2 tries binary first, so a
    // possible date reads back the same. The single year byte covers 2000 to 2255.
    return {static_cast<uint8_t>(DataAsm_Y - 2000), DataAsm_M, DataAsm_D, DataAsm_H, DataAsm_N,
            DataAsm_S};
}

bool TPaczka::DekodujRec_Info2(TAdrISRec_Info2& rec, uint8_t Offset) const
{
    rec.Clear();
    if (IleDanych < TAdrISRec_Info2::kWireSize)
        return false;
    // Offset is at most 255, so the six bytes always lie inside the data area.
    const uint8_t* b = Dane.data() + Offset;
    // Binary is tried first and wins when both readings make a date. Bytes 0x24 0x12 0x31 0x23
    // 0x59 0x59 have month 18 in binary, so the BCD reading gives 2024-12-31 23:59:59. When both
    // fail, rec keeps the BCD values with DataAsm 0.
    return ReadAssembly(rec, b, false) || ReadAssembly(rec, b, true);
}

bool TPaczka::DekodujRec_LdrInfo(TAdrISRec_LdrInfo& rec) const
{
    rec.Clear();
    if (IleDanych < TAdrISRec_LdrInfo::kWireSize)
        return false;
    // The results of both parts are dropped: the length alone decides what is returned. With a bad
    // checksum Rec_Info stays cleared while Rec_Info2, which does not look at the crc, may still
    // be filled.
    DekodujRec_Info(rec.Rec_Info);
    DekodujRec_Info2(rec.Rec_Info2, TAdrISRec_Info::kWireSize);
    return true;
}

bool TPaczka::DekodujRec_RTC_Data(TAdrISRec_RTC_DT& rec) const
{
    return DecodeImage(*this, rec);
}

bool TPaczka::DekodujRec_RTC_Data(framework::TDateTime& DateTime) const
{
    TAdrISRec_RTC_DT rec;
    const bool ok = DekodujRec_RTC_Data(rec);
    // Assigned even when ok is false, and then from the cleared record.
    DateTime = rec.ToDateTime();
    return ok;
}

bool TPaczka::DekodujRec_ProgInfo(TAdrISRec_ProgInfo& rec) const
{
    return DecodeImage(*this, rec);
}

bool TPaczka::DekodujRec_DevInfo(TAdrISRec_DevInfo& rec) const
{
    return DecodeImage(*this, rec);
}

bool TPaczka::DekodujRec_APIInfo(TAdrISRec_APIInfo& rec) const
{
    return DecodeImage(*this, rec);
}

bool TPaczka::DekodujRec_ProgDevInfo(TAdrISRec_ProgDevInfo& rec) const
{
    // An answer shorter than the full record fills ProgInfo alone; the rest of rec stays as Clear
    // left it.
    rec.Clear();
    if (IleDanych == 0)
        return false;
    // Older programs answer with the program part only.
    if (IleDanych < TAdrISRec_ProgDevInfo::kSize)
        return DekodujRec_ProgInfo(rec.ProgInfo);
    rec.OverlayBytes(Bytes());
    return true;
}

bool TPaczka::DekodujRec_UserData(TAdrISRec_UserData& rec) const
{
    // An empty answer also returns true, so a caller that needs to know whether data came must
    // look at IleDanych.
    rec.Clear();
    rec.OverlayBytes(Bytes());
    return true;
}

bool TPaczka::DekodujRec_myData(TAdrISRec_AdrIS_MyData& rec) const
{
    rec.Clear();
    rec.OverlayBytes(Bytes());
    return true;
}

namespace {

// Optional queries: a device that does not know one says so (aeNieZnam), which is an
// answer as well; only an answer with data carries the record.
enum class Optional { NotKnown, Data, Nothing };

Optional OptionalAnswer(const TPaczka& p, TQVAdrISEventSt ev)
{
    // Tested before the data, so bytes that came with a refusal are not taken for a record.
    if (ev == TQVAdrISEventSt::aeNieZnam)
        return Optional::NotKnown;
    if (ev == TQVAdrISEventSt::aeAnswer && p.IleDanych > 0)
        return Optional::Data;
    return Optional::Nothing;
}

} // namespace

bool TPaczka::DekodujRec_ProgOKData(TAdrISRec_ProgOKData& rec, TQVAdrISEventSt ev) const
{
    rec.Clear();
    switch (OptionalAnswer(*this, ev)) {
    case Optional::NotKnown:
        rec.Status = TAdrISRec_ProgOKData_Status::pdsNieZnam;
        return true;
    case Optional::Data:
        // Copies no more than uID holds; a shorter answer leaves the rest of uID as Clear left it.
        std::copy_n(Dane.begin(), std::min<std::size_t>(IleDanych, rec.uID.size()),
                    rec.uID.begin());
        rec.Status = TAdrISRec_ProgOKData_Status::pdsOK;
        return true;
    case Optional::Nothing:
        break;
    }
    return false;
}

bool TPaczka::DekodujRec_DistribInfo(TAdrISRec_DistribInfo& rec, TQVAdrISEventSt ev) const
{
    rec.Clear();
    switch (OptionalAnswer(*this, ev)) {
    case Optional::NotKnown:
        rec.dType = TAdrISRec_DistribType::dtNieZnam;
        return true;
    case Optional::Data:
        // Dane[0] may be read because Optional::Data implies at least one data byte. Values 2 to
        // 255 become dtInny.
        rec.dType = Dane[0] == 0   ? TAdrISRec_DistribType::dtDebug
                    : Dane[0] == 1 ? TAdrISRec_DistribType::dtRelease
                                   : TAdrISRec_DistribType::dtInny;
        return true;
    case Optional::Nothing:
        break;
    }
    return false;
}

} // namespace klv05::protocol
