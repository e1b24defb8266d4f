/*
 * Converts device records between their structs, their packed byte images and readable text. Each
 * record with a wire image has one Fields overload that lists its fields in wire order; the writer
 * and the reader walk that same list, so the two directions cannot drift apart. ImageOf builds an
 * image from a record, and Overlay puts received bytes over the front of such an image and reads
 * the whole back into the record. A macro exposes this pair as ToBytes and OverlayBytes. The
 * remaining methods convert dates and format text, partly through a base template that two records
 * share.
 */
#include "protocol/records.h"

#include "protocol/ansi_text.h"
#include "protocol/record_dates.h"

#include <algorithm>
#include <concepts>
#include <type_traits>

namespace klv05::protocol {

using framework::DecodeDate;
using framework::DecodeTime;
using framework::EncodeDate;
using framework::FormatDate;
using framework::FormatDateTimeSeconds;

namespace {

// Wire images: one list of fields per record (Fields below), walked by a writer to build
// the image and by a reader to take it apart. Numbers are little-endian.
class ImageWriter
{
public:
    // The position moves on by the size of each value written and is not compared with the span,
    // so the fields listed for a record must add up to no more than its kSize.
    explicit ImageWriter(std::span<uint8_t> out) : FOut(out) {}
    void operator()(uint8_t v) { FOut[FPos++] = v; }
    void operator()(uint16_t v)
    {
        (*this)(static_cast<uint8_t>(v));
        (*this)(static_cast<uint8_t>(v >> 8));
    }
    // The low half goes first, and each half is again split low byte first: 0x11223344 is written
    // as 44 33 22 11.
    void operator()(uint32_t v)
    {
        (*this)(static_cast<uint16_t>(v));
        (*this)(static_cast<uint16_t>(v >> 16));
    }
    // The bytes are copied as they are, with no length in front; N is fixed by the field's type,
    // and the reader relies on the same N.
    template <std::size_t N>
    void operator()(const std::array<uint8_t, N>& a)
    {
        std::copy(a.begin(), a.end(), FOut.begin() + static_cast<std::ptrdiff_t>(FPos));
        FPos += N;
    }

private:
    std::span<uint8_t> FOut;
    std::size_t FPos = 0;
};

class ImageReader
{
public:
    explicit ImageReader(std::span<const uint8_t> in) : FIn(in) {}
    void operator()(uint8_t& v) { v = FIn[FPos++]; }
    void operator()(uint16_t& v)
    {
        // The bytes 34 12 give 0x1234. Both are widened to int before the shift, so the high byte
        // is not lost.
        v = static_cast<uint16_t>(FIn[FPos] | (FIn[FPos + 1] << 8));
        FPos += 2;
    }
    void operator()(uint32_t& v)
    {
        uint16_t lo = 0;
        uint16_t hi = 0;
        (*this)(lo);
        (*this)(hi);
        // The high half is widened to uint32_t before the shift; as a promoted int, a half of
        // 0x8000 or more would be shifted into the sign bit.
        v = lo | (uint32_t(hi) << 16);
    }
    template <std::size_t N>
    void operator()(std::array<uint8_t, N>& a)
    {
        std::copy_n(FIn.begin() + static_cast<std::ptrdiff_t>(FPos), N, a.begin());
        FPos += N;
    }

private:
    std::span<const uint8_t> FIn;
    std::size_t FPos = 0;
};

// Accepts a record type with or without const, so one Fields overload serves both writing from a
// const record and reading into a mutable one.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

template <class Io, RecordOf<TAdrISRec_RTC_DT> R>
void Fields(Io& io, R& r)
{
    io(r.Y), io(r.M), io(r.D), io(r.H), io(r.N), io(r.S), io(r.WeekDay);
}

template <class Io, RecordOf<TAdrISRec_ProgInfo> R>
void Fields(Io& io, R& r)
{
    // The order here is the wire order. The sizes are 6 bytes of numbers, 6 of date and time, 20
    // of name and 2 of hardware version, which makes the 34 of kSize. Adding a field means
    // changing kSize too.
    io(r.ID_Odbiorca), io(r.ID_Projekt), io(r.ID_Program), io(r.Wersja);
    io(r.DataAsm_Y), io(r.DataAsm_M), io(r.DataAsm_D);
    io(r.DataAsm_H), io(r.DataAsm_N), io(r.DataAsm_S);
    io(r.Nazwa), io(r.HW_Wersja_MAIN), io(r.HW_Wersja_POM);
}

template <class Io, RecordOf<TAdrISRec_DevInfo> R>
void Fields(Io& io, R& r)
{
    io(r.uID);
}

template <class Io, RecordOf<TAdrISRec_ProgDevInfo> R>
void Fields(Io& io, R& r)
{
    // The two images simply follow each other, so the identifier starts at byte 34 of 50.
    Fields(io, r.ProgInfo);
    Fields(io, r.DevInfo);
}

template <class Io, RecordOf<TAdrISRec_UserData> R>
void Fields(Io& io, R& r)
{
    // 1 + 1 + 4 bytes, 3 of date and 60 of comment make 69.
    io(r.MagicByte), io(r.Adres), io(r.Serial);
    io(r.DataProd_Y), io(r.DataProd_M), io(r.DataProd_D), io(r.Koment);
}

template <class Io, RecordOf<TAdrISRec_AdrIS_MyData> R>
void Fields(Io& io, R& r)
{
    // The same layout as the user's data without the address, so everything from Serial on lies
    // one byte earlier and the size is 68.
    io(r.MagicByte), io(r.Serial);
    io(r.DataProd_Y), io(r.DataProd_M), io(r.DataProd_D), io(r.Koment);
}

template <class Io, RecordOf<TAdrISRec_APIInfo> R>
void Fields(Io& io, R& r)
{
    io(r.Wersja);
}

template <class R>
std::array<uint8_t, R::kSize> ImageOf(const R& r)
{
    std::array<uint8_t, R::kSize> image{};
    ImageWriter w(image);
    Fields(w, r);
    return image;
}

template <class R>
void Overlay(R& r, std::span<const uint8_t> bytes)
{
    // Starting from the record's present image is what lets a short answer work. Two bytes laid
    // over a TAdrISRec_ProgInfo replace ID_Odbiorca and the low byte of ID_Projekt, while the high
    // byte and the later fields read back unchanged. Bytes beyond kSize are ignored.
    auto image = ImageOf(r);
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    ImageReader rd(image);
    Fields(rd, r);
}

// Sixteen bytes form eight groups of four digits with a dot between groups. Bytes are taken in
// pairs, which needs an even array size.
QString UidToString(const std::array<uint8_t, 16>& uID)
{
    QString s;
    for (std::size_t i = 0; i < uID.size(); i += 2) {
        if (i > 0)
            s += u'.';
        s += QString::asprintf("%02X%02X", uID[i], uID[i + 1]);
    }
    return s;
}

} // namespace

// A record listed below needs a kSize and a Fields overload above; its header declares the two
// members defined here.
#define KLV05_WIRE_IMAGE(R)                                                                     \
    std::array<uint8_t, R::kSize> R::ToBytes() const { return ImageOf(*this); }               \
    void R::OverlayBytes(std::span<const uint8_t> bytes) { Overlay(*this, bytes); }

KLV05_WIRE_IMAGE(TAdrISRec_RTC_DT)
KLV05_WIRE_IMAGE(TAdrISRec_ProgInfo)
KLV05_WIRE_IMAGE(TAdrISRec_DevInfo)
KLV05_WIRE_IMAGE(TAdrISRec_ProgDevInfo)
KLV05_WIRE_IMAGE(TAdrISRec_UserData)
KLV05_WIRE_IMAGE(TAdrISRec_AdrIS_MyData)
KLV05_WIRE_IMAGE(TAdrISRec_APIInfo)

#undef KLV05_WIRE_IMAGE

QString TAdrISRec_Info::ToString() const
{
    return QString::asprintf("ID: 0x%04X, VER: %5d, NUM: %5d, DataProd: %s", ID, VER, NUM,
                             qUtf8Printable(FormatDate(DataProd)));
}

QString TAdrISRec_Info2::ToString() const
{
    return QStringLiteral("DataAsm: ") + FormatDateTimeSeconds(DataAsm);
}

TDateTime TAdrISRec_RTC_DT::ToDateTime() const
{
    return detail::DateTimeOrZero(Y + 2000, M, D, H, N, S);
}

void TAdrISRec_RTC_DT::FromDateTime(TDateTime Value)
{
    const auto date = DecodeDate(Value);
    const auto time = DecodeTime(Value);
    // One byte counts from 2000, so only the years 2000 to 2255 are representable.
    Y = static_cast<uint8_t>(date.Year - 2000);
    M = static_cast<uint8_t>(date.Month);
    D = static_cast<uint8_t>(date.Day);
    H = static_cast<uint8_t>(time.Hour);
    N = static_cast<uint8_t>(time.Minute);
    S = static_cast<uint8_t>(time.Second);
    // Day 0 (1899-12-30) was a Saturday, day 5 of a week that starts on Monday.
    const auto day = static_cast<int64_t>(EncodeDate(date.Year, date.Month, date.Day));
    // In C++ the remainder of a negative day is negative, so 7 is added before the final
    // reduction. Day 36526 (2000-01-01) has remainder 0, and (0 + 7 + 5) % 7 gives 5, Saturday;
    // day -1 gives 11 % 7 = 4, Friday.
    WeekDay = static_cast<uint8_t>(((day % 7) + 7 + 5) % 7);
}

QString TAdrISRec_RTC_DT::WeekDayShortStr() const
{
    static const char* const kDni[] = {"PN", "WT", "SR", "CZ", "PT", "SO", "ND"};
    // WeekDay may come straight from a device, so it is checked before it indexes the table.
    return WeekDay < std::size(kDni) ? QString::fromLatin1(kDni[WeekDay]) : QStringLiteral("??");
}

TDateTime TAdrISRec_ProgInfo::DataAsmToDateTime() const
{
    return detail::DateTimeOrZero(DataAsm_Y + 2000, DataAsm_M, DataAsm_D, DataAsm_H, DataAsm_N,
                                  DataAsm_S);
}

QString TAdrISRec_ProgInfo::DataAsmToString() const
{
    return FormatDateTimeSeconds(DataAsmToDateTime());
}

QString TAdrISRec_ProgInfo::IDToString() const
{
    // The precision sets a minimum number of digits: 1 prints as "01" and 47 as "0047", while a
    // longer number is printed in full.
    return QString::asprintf("%.2d.%.4d.%.2d/%d.%d", ID_Odbiorca, ID_Projekt, ID_Program,
                             HW_Wersja_MAIN, HW_Wersja_POM);
}

QString TAdrISRec_ProgInfo::PodajNazwa() const
{
    return AnsiFieldToText(Nazwa);
}

void TAdrISRec_ProgInfo::UstawNazwe(const QString& text)
{
    TextToAnsiField(text, Nazwa);
}

QString TAdrISRec_ProgInfo::ToString() const
{
    return QString::asprintf("Odbiorca: %.2d, Projekt: %.4d, Program: %.2d, Wersja: %d, "
                             "DataAsm: %s, HW: %d.%d, Nazwa: \"%s\"",
                             ID_Odbiorca, ID_Projekt, ID_Program, Wersja,
                             qUtf8Printable(DataAsmToString()), HW_Wersja_MAIN, HW_Wersja_POM,
                             qUtf8Printable(PodajNazwa()));
}

QString TAdrISRec_ProgInfo::ToString_Short() const
{
    return QString::asprintf("%s, v%d, %s, \"%s\"", qUtf8Printable(IDToString()), Wersja,
                             qUtf8Printable(DataAsmToString()), qUtf8Printable(PodajNazwa()));
}

QString TAdrISRec_DevInfo::ToString(bool DodajOpis) const
{
    return (DodajOpis ? QStringLiteral("DevID: ") : QString()) + UidToString(uID);
}

QString TAdrISRec_ProgOKData::ToString(bool DodajOpis) const
{
    QString s;
    // The identifier is shown only for pdsOK; the two other states have fixed texts, whatever uID
    // holds.
    switch (Status) {
    case TAdrISRec_ProgOKData_Status::pdsBrak:
        s = QStringLiteral("n/d");
        break;
    case TAdrISRec_ProgOKData_Status::pdsNieZnam:
        s = QStringLiteral("funkcja nieobsługiwana");
        break;
    case TAdrISRec_ProgOKData_Status::pdsOK:
        s = UidToString(uID);
        break;
    }
    return DodajOpis ? QStringLiteral("ProgOKData: ") + s : s;
}

QString TAdrISRec_ProgDevInfo::ToString() const
{
    return ProgInfo.ToString() + QStringLiteral("; ") + DevInfo.ToString(true);
}

template <class R>
TDateTime ProductionData<R>::DataProdToDateTime() const
{
    // The cast down is valid because each R derives from ProductionData<R>; the base itself has no
    // fields and reads those of the record.
    const R& r = static_cast<const R&>(*this);
    return EncodeDate(r.DataProd_Y + 2000, r.DataProd_M, r.DataProd_D);
}

template <class R>
QString ProductionData<R>::DataProdToString() const
{
    return FormatDate(DataProdToDateTime());
}

template <class R>
QString ProductionData<R>::PodajKoment() const
{
    return AnsiFieldToText(static_cast<const R&>(*this).Koment);
}

template <class R>
void ProductionData<R>::UstawKoment(const QString& text)
{
    TextToAnsiField(text, static_cast<R&>(*this).Koment);
}

// The member definitions live in this source file, so these instantiations are what other sources
// link to. Another record using the base needs its own line here.
template struct ProductionData<TAdrISRec_UserData>;
template struct ProductionData<TAdrISRec_AdrIS_MyData>;

void TAdrISRec_AdrIS_MyData::UstawDataProc(TDateTime DateTime)
{
    const auto date = DecodeDate(DateTime);
    // The test keeps a year before 2000 from wrapping round in the byte: 2024 gives 24, while 1999
    // gives 0 and not 255.
    DataProd_Y = date.Year > 2000 ? static_cast<uint8_t>(date.Year - 2000) : uint8_t{0};
    DataProd_M = static_cast<uint8_t>(date.Month);
    DataProd_D = static_cast<uint8_t>(date.Day);
}

QString TAdrISRec_AdrIS_MyData::PodajSerialStr() const
{
    return Serial == 0xFFFFFFFFu ? QStringLiteral("brak") : QString::number(Serial);
}

QString TAdrISRec_APIInfo::ToString() const
{
    return QString::asprintf("APIver: %d", Wersja);
}

} // namespace klv05::protocol
