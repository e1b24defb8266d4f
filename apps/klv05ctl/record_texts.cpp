/*
 * Gives a device record's text from its short name and the answer that carries it. RecordText
 * looks the name up in the table of RecordTexts and calls the function found there; that function,
 * made by Record, decodes the answer into a fresh record and passes it to the entry's text
 * function. Nothing is kept between calls except the table, which is built once and only read
 * afterwards.
 */
#include "record_texts.h"

#include "protocol/records.h"

namespace klv05::ctl {
namespace {

using namespace klv05::protocol;

// The quotes show where a comment begins and ends, so an empty one or one with trailing blanks can
// still be told apart.
QString Quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// A record whose marker byte is not its own holds something else (an erased or never
// written record, or another record's bytes): its fields mean nothing.
QString MarkerNote(uint8_t found, uint8_t own)
{
    // The note starts with a comma because the callers append it straight to the field list; a
    // matching marker adds nothing.
    return found == own ? QString() : QString::asprintf(", not valid: MagicByte is not 0x%02X", own);
}

QString DistribName(TAdrISRec_DistribType t)
{
    switch (t) {
    case TAdrISRec_DistribType::dtInny:
        return QStringLiteral("dtInny");
    case TAdrISRec_DistribType::dtNieZnam:
        return QStringLiteral("dtNieZnam");
    case TAdrISRec_DistribType::dtDebug:
        return QStringLiteral("dtDebug");
    case TAdrISRec_DistribType::dtRelease:
        return QStringLiteral("dtRelease");
    }
    // Reached by a value that is none of the enumerators, as a cast from a received byte could
    // give; the line then reads "dType=" with nothing after it. With no default case, compilers
    // can warn when a new enumerator lacks its text.
    return QString();
}

// The text of each record as decoded from the answer; records without a text form of
// their own list their fields as NAME=VALUE.

template <class R, class Decode, class Text>
RecordTextFn Record(Decode decode, Text text)
{
    // R is named by the caller, since it cannot be deduced from generic lambdas. Both callables
    // are captured by copy because the result outlives this call, inside the table. Every decoder
    // is offered ev so that all entries share one signature; only progok and distrib use it.
    return [decode, text](const TPaczka& answer, TQVAdrISEventSt ev) {
        R rec;
        decode(answer, rec, ev);
        return text(rec);
    };
}

} // namespace

const QMap<QString, RecordTextFn>& RecordTexts()
{
    // A local static is built on the first call, even when that comes from another source's global
    // initialisation, and C++ makes that first construction thread-safe. A new record needs one
    // entry here: its name, its decoding call and its text.
    static const QMap<QString, RecordTextFn> texts = {
        {QStringLiteral("info"),
         Record<TAdrISRec_Info>([](auto& p, auto& r, auto) { p.DekodujRec_Info(r); },
                                [](auto& r) { return r.ToString(); })},
        {QStringLiteral("info2"),
         Record<TAdrISRec_Info2>([](auto& p, auto& r, auto) { p.DekodujRec_Info2(r, 0); },
                                 [](auto& r) { return r.ToString(); })},
        {QStringLiteral("ldrinfo"),
         Record<TAdrISRec_LdrInfo>([](auto& p, auto& r, auto) { p.DekodujRec_LdrInfo(r); },
                                   [](auto& r) {
                                       // The two-argument arg fills both places in one pass, so a
                                       // "%2" inside the first record's text would stay as it is;
                                       // chained calls would replace it.
                                       return QStringLiteral("Rec_Info=[%1], Rec_Info2=[%2]")
                                           .arg(r.Rec_Info.ToString(), r.Rec_Info2.ToString());
                                   })},
        {QStringLiteral("proginfo"),
         Record<TAdrISRec_ProgInfo>([](auto& p, auto& r, auto) { p.DekodujRec_ProgInfo(r); },
                                    [](auto& r) { return r.ToString(); })},
        {QStringLiteral("devinfo"),
         Record<TAdrISRec_DevInfo>([](auto& p, auto& r, auto) { p.DekodujRec_DevInfo(r); },
                                   [](auto& r) { return r.ToString(true); })},
        {QStringLiteral("progdevinfo"),
         Record<TAdrISRec_ProgDevInfo>(
             [](auto& p, auto& r, auto) { p.DekodujRec_ProgDevInfo(r); },
             [](auto& r) { return r.ToString(); })},
        {QStringLiteral("progok"),
         Record<TAdrISRec_ProgOKData>(
             [](auto& p, auto& r, auto ev) { p.DekodujRec_ProgOKData(r, ev); },
             [](auto& r) { return r.ToString(true); })},
        {QStringLiteral("userdata"),
         Record<TAdrISRec_UserData>(
             [](auto& p, auto& r, auto) { p.DekodujRec_UserData(r); },
             [](const TAdrISRec_UserData& r) {
                 // Koment is joined on after formatting and not passed through the format string,
                 // so percent signs in it print unchanged. The fields are listed even when the
                 // marker is wrong; the note at the end then says they do not count.
                 return QString::asprintf("MagicByte=0x%02X, Adres=%d, Serial=%u, DataProd_Y=%d, "
                                          "DataProd_M=%d, DataProd_D=%d, Koment=",
                                          r.MagicByte, r.Adres, r.Serial, r.DataProd_Y,
                                          r.DataProd_M, r.DataProd_D) +
                        Quoted(r.PodajKoment()) + MarkerNote(r.MagicByte, TAdrISRec_UserData::kMagicByte);
             })},
        {QStringLiteral("mydata"),
         Record<TAdrISRec_AdrIS_MyData>(
             [](auto& p, auto& r, auto) { p.DekodujRec_myData(r); },
             [](const TAdrISRec_AdrIS_MyData& r) {
                 // Like userdata but without Adres, and checked against this record's own marker
                 // value.
                 return QString::asprintf("MagicByte=0x%02X, Serial=%u, DataProd_Y=%d, "
                                          "DataProd_M=%d, DataProd_D=%d, Koment=",
                                          r.MagicByte, r.Serial, r.DataProd_Y, r.DataProd_M,
                                          r.DataProd_D) +
                        Quoted(r.PodajKoment()) + MarkerNote(r.MagicByte, TAdrISRec_AdrIS_MyData::kMagicByte);
             })},
        {QStringLiteral("apiinfo"),
         Record<TAdrISRec_APIInfo>([](auto& p, auto& r, auto) { p.DekodujRec_APIInfo(r); },
                                   [](auto& r) { return r.ToString(); })},
        {QStringLiteral("distrib"),
         Record<TAdrISRec_DistribInfo>(
             [](auto& p, auto& r, auto ev) { p.DekodujRec_DistribInfo(r, ev); },
             [](auto& r) { return QStringLiteral("dType=") + DistribName(r.dType); })},
        {QStringLiteral("rtc"),
         Record<TAdrISRec_RTC_DT>([](auto& p, auto& r, auto) { p.DekodujRec_RTC_Data(r); },
                                  [](const TAdrISRec_RTC_DT& r) {
                                      // Printed as decoded, with no padding or range check: July
                                      // is "M=7".
                                      return QString::asprintf(
                                          "Y=%d, M=%d, D=%d, H=%d, N=%d, S=%d, WeekDay=%d",
                                          r.Y, r.M, r.D, r.H, r.N, r.S, r.WeekDay);
                                  })},
    };
    return texts;
}


QString RecordText(const QString& name, const TPaczka& answer, TQVAdrISEventSt ev)
{
    // An unknown name yields an empty std::function, and calling that would throw
    // std::bad_function_call, hence the test. Names match case-sensitively, so "Info" is unknown.
    const RecordTextFn text = RecordTexts().value(name);
    return text ? text(answer, ev) : QString();
}

} // namespace klv05::ctl
