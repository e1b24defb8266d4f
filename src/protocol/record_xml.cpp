// XML forms of packets and device records: one child element per field, numbers in
// decimal, byte blocks as upper-case hex digits.

#include "protocol/ansi_text.h"
#include "protocol/paczka.h"
#include "protocol/records.h"

#include "xml/xml_node.h"

#include <limits>

namespace klv05::protocol {

using xml::TqvXMLNode;

namespace {

QString Hex(std::span<const uint8_t> bytes)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    // The characters are left uninitialized because the loop writes exactly two per byte, high
    // nibble first: {0x0A, 0xF3} becomes "0AF3". A change to the loop must still fill the whole
    // string. An empty span gives an empty string.
    QString s(qsizetype(bytes.size()) * 2, Qt::Uninitialized);
    QChar* out = s.data();
    for (const uint8_t b : bytes) {
        *out++ = kHex[b >> 4];
        *out++ = kHex[b & 0x0F];
    }
    return s;
}

// The value 0 to 15 of one hex digit, or -1 for any other character, which ReadHex turns into a
// zero byte.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// Consecutive pairs of hex digits (either case) into `out`, as many as fit; an odd last
// digit is ignored and a pair that is not hex gives 0. Returns the count of pairs read.
std::size_t ReadHex(const QString& text, std::span<uint8_t> out)
{
    // Taking the smaller count keeps both the text index and the output index in range. Bytes of
    // `out` beyond the pairs keep what they held before.
    const std::size_t pairs = std::min(std::size_t(text.size()) / 2, out.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const int hi = HexDigit(text[qsizetype(2 * i)]);
        const int lo = HexDigit(text[qsizetype(2 * i + 1)]);
        // One bad digit voids the whole pair: "7F" gives 0x7F, but "7G" gives 0 and not 0x70.
        out[i] = hi < 0 || lo < 0 ? uint8_t{0} : static_cast<uint8_t>(hi * 16 + lo);
    }
    return pairs;
}

// Finding the child by name before creating one means that writing a record twice into the same
// node updates its children instead of doubling them.
void SetInt(TqvXMLNode* node, const QString& name, int64_t value)
{
    node->NodeByName(name, true)->SetValueInt(value);
}

void SetText(TqvXMLNode* node, const QString& name, const QString& value)
{
    node->NodeByName(name, true)->SetValue(value);
}

// An integer field from a child's text: the default when the child is missing, its text
// is not an integer, or the number does not fit the field.
template <class T>
T IntOf(int64_t value, T df)
{
    // The range is tested in 64 bits before narrowing, so 300 for a uint8_t field gives the
    // default and not 44. This relies on both limits of T being representable in int64_t.
    if (value < int64_t(std::numeric_limits<T>::min()) ||
        value > int64_t(std::numeric_limits<T>::max()))
        return df;
    return static_cast<T>(value);
}

// The field's present value serves as the default, so a record must be cleared before it is read;
// otherwise a missing child would keep a value from the previous contents. The node is const here,
// and a missing child is not added.
template <class T>
void GetInt(const TqvXMLNode* node, const QString& name, T& field)
{
    const T df = field;
    field = IntOf<T>(node->NodeValueDf(name, int64_t(df)), df);
}

// The same from a child that is created when missing.
template <class T>
void GetIntCreating(TqvXMLNode* node, const QString& name, T& field)
{
    const T df = field;
    field = IntOf<T>(node->NodeByName(name, true)->GetValueIntDf(int64_t(df)), df);
}

// An enumeration from its ordinal; out of range gives the default.
template <class E>
void GetOrdinal(const TqvXMLNode* node, const QString& name, E& field, E last)
{
    // The test assumes enumerators that run from 0 to `last` without gaps. With `last` equal to 2,
    // the texts "0" to "2" are taken, while "3" or "-1" leave the field as it was.
    const auto df = static_cast<int64_t>(field);
    const int64_t v = node->NodeValueDf(name, df);
    if (v >= 0 && v <= static_cast<int64_t>(last))
        field = static_cast<E>(v);
}

// Sixteen bytes become 32 digits without separators, unlike the dotted form that the records'
// ToString gives.
void WriteUid(TqvXMLNode* node, const std::array<uint8_t, 16>& uID)
{
    SetText(node, QStringLiteral("uID"), Hex(uID));
}

void ReadUid(TqvXMLNode* node, std::array<uint8_t, 16>& uID)
{
    QString text = node->NodeByName(QStringLiteral("uID"), true)->Value();
    // Forcing the text to exactly 32 characters makes ReadHex set all 16 bytes: "AB" gives 0xAB
    // followed by fifteen zero bytes, and digits after the 32nd are dropped.
    text = text.left(32).leftJustified(32, u'0');
    ReadHex(text, uID);
}

// The fields that the user's data and the maker's data share.
template <class R>
void WriteProduction(TqvXMLNode* node, const R& r)
{
    SetInt(node, QStringLiteral("Serial"), r.Serial);
    SetInt(node, QStringLiteral("DataProd_Y"), r.DataProd_Y);
    SetInt(node, QStringLiteral("DataProd_M"), r.DataProd_M);
    SetInt(node, QStringLiteral("DataProd_D"), r.DataProd_D);
    SetText(node, QStringLiteral("Koment"), AnsiFieldToText(r.Koment, false));
}

// R must offer the fields named here and UstawKoment. MagicByte is not part of the XML, so a
// record that was read keeps the default its Clear() put there.
template <class R>
void ReadProduction(TqvXMLNode* node, R& r)
{
    GetInt(node, QStringLiteral("Serial"), r.Serial);
    GetInt(node, QStringLiteral("DataProd_Y"), r.DataProd_Y);
    GetInt(node, QStringLiteral("DataProd_M"), r.DataProd_M);
    GetInt(node, QStringLiteral("DataProd_D"), r.DataProd_D);
    // The comment is converted by the setter, not copied as bytes, so the field gets its
    // Windows-1250 form and its length limit.
    r.UstawKoment(node->NodeByName(QStringLiteral("Koment"), true)->Value());
}

} // namespace

void TPaczka::ZapiszDoXML(TqvXMLNode* Node) const
{
    if (Node == nullptr)
        return;
    // Emptying the node first keeps a second write from piling up children, because the fields
    // below are appended rather than looked up by name.
    Node->Clear();
    Node->Append(QStringLiteral("Adres"), Adres);
    Node->Append(QStringLiteral("Komenda"), Komenda);
    Node->Append(QStringLiteral("IleDanych"), IleDanych);
    Node->Append(QStringLiteral("Dane"), Hex(Bytes()));
    Node->Append(QStringLiteral("crc"), crc);
    Node->Append(QStringLiteral("typ"), static_cast<int>(typ));
    Node->Append(QStringLiteral("typOdp"), static_cast<int>(typOdp));
    Node->Append(QStringLiteral("Data"), Data);
}

// Clearing comes before the null test, so a null node leaves an empty packet and not the old one.
// Reading may change the tree, since missing children are created on the way.
void TPaczka::CzytajZXML(TqvXMLNode* Node)
{
    Clear();
    if (Node == nullptr)
        return;
    GetIntCreating(Node, QStringLiteral("Adres"), Adres);
    GetIntCreating(Node, QStringLiteral("Komenda"), Komenda);
    GetIntCreating(Node, QStringLiteral("IleDanych"), IleDanych);
    // The size of Dane bounds the copy, so a longer text cannot write past it. Bytes without
    // digits stay as Clear() left them.
    ReadHex(Node->NodeByName(QStringLiteral("Dane"), true)->Value(), Dane);
    GetIntCreating(Node, QStringLiteral("crc"), crc);
    // The ordinal is read as a plain number because IntOf needs numeric limits. A missing child,
    // or a number over 255, gives 0 and so the enumerator with value 0; an ordinal past the last
    // enumerator leaves the cleared value.
    uint8_t ordinal = 0;
    GetIntCreating(Node, QStringLiteral("typ"), ordinal);
    if (ordinal <= static_cast<uint8_t>(TTypPaczki::tp2b))
        typ = static_cast<TTypPaczki>(ordinal);
    // Without this reset, the ordinal just read for typ would become the default for typOdp.
    ordinal = 0;
    GetIntCreating(Node, QStringLiteral("typOdp"), ordinal);
    if (ordinal <= static_cast<uint8_t>(TTypOdp::to2b))
        typOdp = static_cast<TTypOdp>(ordinal);
    GetIntCreating(Node, QStringLiteral("Data"), Data);
}

void TAdrISRec_APIInfo::ZapiszDoXML(TqvXMLNode* Node) const
{
    if (Node == nullptr)
        return;
    SetInt(Node, QStringLiteral("Wersja"), Wersja);
}

// A null node still resets the record to its defaults; the other record readers below follow the
// same order.
void TAdrISRec_APIInfo::CzytajZXML(TqvXMLNode* Node)
{
    Clear();
    if (Node == nullptr)
        return;
    GetInt(Node, QStringLiteral("Wersja"), Wersja);
}

void TAdrISRec_ProgInfo::ZapiszDoXML(TqvXMLNode* Node) const
{
    if (Node == nullptr)
        return;
    SetInt(Node, QStringLiteral("ID_Odbiorca"), ID_Odbiorca);
    SetInt(Node, QStringLiteral("ID_Projekt"), ID_Projekt);
    SetInt(Node, QStringLiteral("ID_Program"), ID_Program);
    SetInt(Node, QStringLiteral("Wersja"), Wersja);
    SetInt(Node, QStringLiteral("DataAsm_Y"), DataAsm_Y);
    SetInt(Node, QStringLiteral("DataAsm_M"), DataAsm_M);
    SetInt(Node, QStringLiteral("DataAsm_D"), DataAsm_D);
    SetInt(Node, QStringLiteral("DataAsm_H"), DataAsm_H);
    SetInt(Node, QStringLiteral("DataAsm_N"), DataAsm_N);
    SetInt(Node, QStringLiteral("DataAsm_S"), DataAsm_S);
    // The name goes out as decoded text, not as hex of its 20 bytes, and comes back through
    // UstawNazwe.
    SetText(Node, QStringLiteral("Nazwa"), PodajNazwa());
    SetInt(Node, QStringLiteral("HW_Wersja_MAIN"), HW_Wersja_MAIN);
    SetInt(Node, QStringLiteral("HW_Wersja_POM"), HW_Wersja_POM);
}

void TAdrISRec_ProgInfo::CzytajZXML(TqvXMLNode* Node)
{
    Clear();
    if (Node == nullptr)
        return;
    GetInt(Node, QStringLiteral("ID_Odbiorca"), ID_Odbiorca);
    GetInt(Node, QStringLiteral("ID_Projekt"), ID_Projekt);
    GetInt(Node, QStringLiteral("ID_Program"), ID_Program);
    GetInt(Node, QStringLiteral("Wersja"), Wersja);
    GetInt(Node, QStringLiteral("DataAsm_Y"), DataAsm_Y);
    GetInt(Node, QStringLiteral("DataAsm_M"), DataAsm_M);
    GetInt(Node, QStringLiteral("DataAsm_D"), DataAsm_D);
    GetInt(Node, QStringLiteral("DataAsm_H"), DataAsm_H);
    GetInt(Node, QStringLiteral("DataAsm_N"), DataAsm_N);
    GetInt(Node, QStringLiteral("DataAsm_S"), DataAsm_S);
    // A missing child gives an empty text, which is passed to the setter like any other name.
    UstawNazwe(Node->NodeValueDf(QStringLiteral("Nazwa"), QString()));
    GetInt(Node, QStringLiteral("HW_Wersja_MAIN"), HW_Wersja_MAIN);
    GetInt(Node, QStringLiteral("HW_Wersja_POM"), HW_Wersja_POM);
}

void TAdrISRec_DevInfo::ZapiszDoXML(TqvXMLNode* Node) const
{
    if (Node != nullptr)
        WriteUid(Node, uID);
}

void TAdrISRec_DevInfo::CzytajZXML(TqvXMLNode* Node)
{
    Clear();
    if (Node != nullptr)
        ReadUid(Node, uID);
}

void TAdrISRec_ProgOKData::ZapiszDoXML(TqvXMLNode* Node) const
{
    if (Node == nullptr)
        return;
    WriteUid(Node, uID);
    // The status is stored as its ordinal, so renumbering the enumerators would change the meaning
    // of XML written earlier.
    SetInt(Node, QStringLiteral("Status"), static_cast<int>(Status));
}

void TAdrISRec_ProgOKData::CzytajZXML(TqvXMLNode* Node)
{
    Clear();
    if (Node == nullptr)
        return;
    ReadUid(Node, uID);
    // Status is pdsBrak after Clear(), and that is what a missing, non-numeric or out-of-range
    // child leaves.
    GetOrdinal(Node, QStringLiteral("Status"), Status, TAdrISRec_ProgOKData_Status::pdsOK);
}

void TAdrISRec_UserData::ZapiszDoXML(TqvXMLNode* Node) const
{
    if (Node == nullptr)
        return;
    SetInt(Node, QStringLiteral("Adres"), Adres);
    // The record passes itself as the template argument, so the same helper serves this type and
    // TAdrISRec_AdrIS_MyData without virtual calls.
    WriteProduction(Node, *this);
}

void TAdrISRec_UserData::CzytajZXML(TqvXMLNode* Node)
{
    Clear();
    if (Node == nullptr)
        return;
    GetInt(Node, QStringLiteral("Adres"), Adres);
    ReadProduction(Node, *this);
}

void TAdrISRec_AdrIS_MyData::ZapiszDoXML(TqvXMLNode* Node) const
{
    if (Node != nullptr)
        WriteProduction(Node, *this);
}

void TAdrISRec_AdrIS_MyData::CzytajZXML(TqvXMLNode* Node)
{
    Clear();
    if (Node != nullptr)
        ReadProduction(Node, *this);
}

} // namespace klv05::protocol
