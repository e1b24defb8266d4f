/*
 * Checks how packets and device records are stored as XML elements and read back. Most round trips
 * go through ThroughDocument, which saves a value to document bytes and loads it into a fresh
 * object, so escaping and encoding are covered as well as the conversion. Other tests build nodes
 * by hand to fix element names, their order and the handling of bad text. Reading is lenient:
 * unusable values turn into defaults instead of errors, and it may add missing elements to the
 * node it reads.
 */
#include "protocol/paczka.h"
#include "protocol/records.h"

#include "xml/xml_document.h"
#include "xml/xml_node.h"

#include <gtest/gtest.h>

#include <vector>

namespace klv05::protocol {
namespace {

using xml::TqvXML;
using xml::TqvXMLNode;

// Returns names in document order, so comparing the list checks order, completeness and the
// absence of extra elements at once.
QStringList ChildNames(const TqvXMLNode& node)
{
    QStringList names;
    for (const auto& child : node.Children())
        names << child->Name;
    return names;
}

TPaczka SamplePacket()
{
    TPaczka p;
    p.Adres = 0x85;
    p.Komenda = 0x40;
    const std::vector<uint8_t> data = {0x00, 0xAB, 0x7F, 0xFF};
    p.Rekord_Ustaw(data);
    // The sum is 0xF2. Setting the two-byte width afterwards does not make it stale, because the
    // high byte of length 4 is zero.
    p.UstawCrc();
    p.typ = TTypPaczki::tp2b;
    p.typOdp = TTypOdp::to2b;
    p.Data = -123456;
    return p;
}

// Through a whole document, as files and strings carry it.
template <class T>
T ThroughDocument(const T& value)
{
    // The new document is empty, so true has to create the element. Reading below passes false: a
    // missing element is not created there, and would show as a difference from the value written.
    TqvXML out;
    value.ZapiszDoXML(out.NodeByName(QStringLiteral("Rec"), true));
    TqvXML in;
    // EXPECT is needed here because the ASSERT macros work only in functions that return void.
    EXPECT_TRUE(in.LoadFromBytes(out.SaveToBytes()));
    // A fresh object keeps its own defaults for whatever the XML does not carry.
    T back;
    back.CzytajZXML(in.NodeByName(QStringLiteral("Rec"), false));
    return back;
}

TEST(PaczkaXml, WritesFieldsInOrder)
{
    TqvXMLNode node(QStringLiteral("Paczka"));
    // The old child and attribute must be gone after writing: the node is replaced, not added to.
    node.Append(QStringLiteral("stale"), QStringLiteral("x"));
    node.Attr.Append(QStringLiteral("a"), QStringLiteral("b"));
    SamplePacket().ZapiszDoXML(&node);

    EXPECT_EQ(node.Attr.Count(), 0);
    EXPECT_EQ(ChildNames(node), (QStringList{"Adres", "Komenda", "IleDanych", "Dane", "crc", "typ",
                                             "typOdp", "Data"}));
    QStringList values;
    for (const auto& child : node.Children())
        values << child->Value();
    // Numbers are written in decimal, so 0x85 becomes 133, and the widths as their numeric values.
    // The data is one run of uppercase hex digits without separators, cut at IleDanych.
    EXPECT_EQ(values, (QStringList{"133", "64", "4", "00AB7FFF", QString::number(SamplePacket().crc),
                                   "1", "2", "-123456"}));
}

TEST(PaczkaXml, RoundTripsAndNullNodes)
{
    EXPECT_EQ(ThroughDocument(SamplePacket()), SamplePacket());
    // The largest packet becomes 131070 hex digits. Its crc is left at 0, which does not match the
    // data, and still has to come back as it was: XML neither computes nor checks it.
    TPaczka big;
    big.IleDanych = 65535;
    for (std::size_t i = 0; i < 65535; ++i)
        big.Dane[i] = static_cast<uint8_t>(i * 7);
    big.typ = TTypPaczki::tp2b;
    EXPECT_EQ(ThroughDocument(big), big);

    SamplePacket().ZapiszDoXML(nullptr);
    // Reading from a null node clears the packet instead of keeping the sample values; writing to
    // one is simply ignored.
    TPaczka p = SamplePacket();
    p.CzytajZXML(nullptr);
    EXPECT_EQ(p, TPaczka{});
}

TEST(PaczkaXml, ReadingIsTolerant)
{
    TqvXMLNode node;
    node.Append(QStringLiteral("Adres"), QStringLiteral("300"));      // does not fit a byte
    node.Append(QStringLiteral("Komenda"), QStringLiteral("12abc"));  // not an integer
    node.Append(QStringLiteral("IleDanych"), QStringLiteral("3"));
    node.Append(QStringLiteral("Dane"), QStringLiteral("0a1B2"));     // odd digit ignored
    node.Append(QStringLiteral("typ"), QStringLiteral("7"));          // no such width
    node.Append(QStringLiteral("typOdp"), QStringLiteral("2"));

    // Starting from a filled packet shows that rejected or missing values reset the field.
    // Dane[2], for example, held 0x7F and must become 0, since "0a1B2" gives just the two bytes 0A
    // and 1B.
    TPaczka p = SamplePacket();
    p.CzytajZXML(&node);
    EXPECT_EQ(p.Adres, 0);
    EXPECT_EQ(p.Komenda, 0);
    EXPECT_EQ(p.IleDanych, 3); // from its own element, not from Dane
    EXPECT_EQ(p.Dane[0], 0x0A);
    EXPECT_EQ(p.Dane[1], 0x1B);
    EXPECT_EQ(p.Dane[2], 0x00);
    EXPECT_EQ(p.crc, 0);
    EXPECT_EQ(p.typ, TTypPaczki::tpNorm);
    EXPECT_EQ(p.typOdp, TTypOdp::to2b);
    EXPECT_EQ(p.Data, 0);
    // Missing elements are appended, empty.
    EXPECT_EQ(ChildNames(node), (QStringList{"Adres", "Komenda", "IleDanych", "Dane", "typ",
                                             "typOdp", "crc", "Data"}));

    TqvXMLNode notHex;
    notHex.Append(QStringLiteral("IleDanych"), QStringLiteral("2"));
    notHex.Append(QStringLiteral("Dane"), QStringLiteral("zz12"));
    p.CzytajZXML(&notHex);
    // A pair that is not hex becomes one zero byte and keeps its position, so 12 still lands at
    // index 1.
    EXPECT_EQ(p.Dane[0], 0x00);
    EXPECT_EQ(p.Dane[1], 0x12);
}

TAdrISRec_ProgInfo SampleProgInfo()
{
    TAdrISRec_ProgInfo r;
    // 65535 is the top of the 16-bit range, and the name mixes letters outside ASCII with
    // characters that XML must escape.
    r.ID_Odbiorca = 1, r.ID_Projekt = 47, r.ID_Program = 2, r.Wersja = 65535;
    r.DataAsm_Y = 24, r.DataAsm_M = 3, r.DataAsm_D = 15;
    r.DataAsm_H = 23, r.DataAsm_N = 59, r.DataAsm_S = 58;
    r.UstawNazwe(QStringLiteral("Łódź <&\"> nazwa"));
    r.HW_Wersja_MAIN = 3, r.HW_Wersja_POM = 1;
    return r;
}

template <class R>
void ExpectEmptyNodeGivesClearedRecord()
{
    // The node is empty for the first read. Both an empty and a null node must give exactly what
    // Clear gives, so a caller cannot tell them apart from the record.
    TqvXMLNode empty;
    R r;
    R cleared;
    cleared.Clear();
    r.CzytajZXML(&empty);
    EXPECT_EQ(r, cleared);
    r.CzytajZXML(nullptr);
    EXPECT_EQ(r, cleared);
    cleared.ZapiszDoXML(nullptr);
}

TEST(RecordXml, RoundTrips)
{
    TAdrISRec_APIInfo api;
    // 513 is 0x0201, so its two bytes differ and a swapped order would be noticed.
    api.Wersja = 513;
    EXPECT_EQ(ThroughDocument(api), api);

    EXPECT_EQ(ThroughDocument(SampleProgInfo()), SampleProgInfo());

    TAdrISRec_DevInfo dev;
    for (std::size_t i = 0; i < dev.uID.size(); ++i)
        dev.uID[i] = static_cast<uint8_t>(0xF0 - i * 3);
    EXPECT_EQ(ThroughDocument(dev), dev);

    TAdrISRec_ProgOKData ok;
    ok.uID = dev.uID;
    ok.Status = TAdrISRec_ProgOKData_Status::pdsOK;
    EXPECT_EQ(ThroughDocument(ok), ok);

    TAdrISRec_UserData user;
    user.Adres = 7;
    // This value is above the signed 32-bit range, so a reader that parsed signed numbers would
    // lose it.
    user.Serial = 4000000000u;
    user.DataProd_Y = 24, user.DataProd_M = 3, user.DataProd_D = 15;
    user.UstawKoment(QStringLiteral("Hala 2, rozdzielnia \"B\"\tżółta"));
    EXPECT_EQ(ThroughDocument(user), user);

    TAdrISRec_AdrIS_MyData my;
    // This serial is shown to users as missing, but XML has to keep the plain number.
    my.Serial = 0xFFFFFFFFu;
    my.DataProd_D = 9;
    // The comment field holds 60 bytes. The letter takes one byte in its code page but two in
    // UTF-8, so a conversion that measured UTF-8 would cut the text in half.
    my.UstawKoment(QString(60, u'ś'));
    EXPECT_EQ(ThroughDocument(my), my);
}

TEST(RecordXml, EmptyNodeGivesTheClearedRecord)
{
    ExpectEmptyNodeGivesClearedRecord<TAdrISRec_APIInfo>();
    ExpectEmptyNodeGivesClearedRecord<TAdrISRec_ProgInfo>();
    ExpectEmptyNodeGivesClearedRecord<TAdrISRec_DevInfo>();
    ExpectEmptyNodeGivesClearedRecord<TAdrISRec_ProgOKData>();
    ExpectEmptyNodeGivesClearedRecord<TAdrISRec_UserData>();
    ExpectEmptyNodeGivesClearedRecord<TAdrISRec_AdrIS_MyData>();

    // The magic bytes are not stored: reading gives the record's own defaults.
    TAdrISRec_UserData user;
    user.MagicByte = 0x11;
    EXPECT_EQ(ThroughDocument(user).MagicByte, 0xA4);
}

TEST(RecordXml, ElementNamesAndForms)
{
    TAdrISRec_ProgOKData ok;
    // Setting the first and the last byte pins both ends of the 32 digits. The form has no dots,
    // unlike the text from ToString.
    ok.uID[0] = 0xAB;
    ok.uID[15] = 0x01;
    ok.Status = TAdrISRec_ProgOKData_Status::pdsNieZnam;
    TqvXMLNode node;
    ok.ZapiszDoXML(&node);
    EXPECT_EQ(ChildNames(node), (QStringList{"uID", "Status"}));
    EXPECT_EQ(node.ByName(QStringLiteral("uID")).Value(), "AB000000000000000000000000000001");
    EXPECT_EQ(node.ByName(QStringLiteral("Status")).Value(), "1");

    TAdrISRec_AdrIS_MyData my;
    TqvXMLNode myNode;
    my.ZapiszDoXML(&myNode);
    // MagicByte is not among the elements, and this record has no Adres, unlike the user data
    // below.
    EXPECT_EQ(ChildNames(myNode),
              (QStringList{"Serial", "DataProd_Y", "DataProd_M", "DataProd_D", "Koment"}));

    TAdrISRec_UserData user;
    TqvXMLNode userNode;
    user.ZapiszDoXML(&userNode);
    EXPECT_EQ(ChildNames(userNode), (QStringList{"Adres", "Serial", "DataProd_Y", "DataProd_M",
                                                 "DataProd_D", "Koment"}));

    TqvXMLNode progNode;
    SampleProgInfo().ZapiszDoXML(&progNode);
    EXPECT_EQ(ChildNames(progNode),
              (QStringList{"ID_Odbiorca", "ID_Projekt", "ID_Program", "Wersja", "DataAsm_Y",
                           "DataAsm_M", "DataAsm_D", "DataAsm_H", "DataAsm_N", "DataAsm_S", "Nazwa",
                           "HW_Wersja_MAIN", "HW_Wersja_POM"}));
    // Value returns the text with its special characters as they were set, not in escaped form.
    EXPECT_EQ(progNode.ByName(QStringLiteral("Nazwa")).Value(), "Łódź <&\"> nazwa");
}

TEST(RecordXml, ReadingUidKomentAndOddValues)
{
    TqvXMLNode node;
    // An odd digit is treated differently from the packet's Dane: it is completed to C0 here, but
    // dropped there.
    node.Append(QStringLiteral("uID"), QStringLiteral("abc"));
    node.Append(QStringLiteral("Status"), QStringLiteral("9"));
    TAdrISRec_ProgOKData ok;
    ok.CzytajZXML(&node);
    EXPECT_EQ(ok.uID[0], 0xAB);
    EXPECT_EQ(ok.uID[1], 0xC0); // padded with "0" on the right
    EXPECT_EQ(ok.uID[2], 0x00);
    // An unknown status number falls back to pdsBrak, so it can never pass for a good result.
    EXPECT_EQ(ok.Status, TAdrISRec_ProgOKData_Status::pdsBrak);

    TqvXMLNode notHex;
    notHex.Append(QStringLiteral("uID"), QStringLiteral("12xy34"));
    TAdrISRec_DevInfo dev;
    dev.CzytajZXML(&notHex);
    EXPECT_EQ(dev.uID[0], 0x12);
    EXPECT_EQ(dev.uID[1], 0x00);
    EXPECT_EQ(dev.uID[2], 0x34);

    // uID and Koment are created when missing; the numbers are not.
    TqvXMLNode bare;
    // Code that walks the node after reading must expect the added element. A packet differs, as
    // it appends its numeric elements too.
    TAdrISRec_UserData user;
    user.CzytajZXML(&bare);
    EXPECT_EQ(ChildNames(bare), (QStringList{"Koment"}));
    TqvXMLNode bareDev;
    dev.CzytajZXML(&bareDev);
    EXPECT_EQ(ChildNames(bareDev), (QStringList{"uID"}));

    // Koment is written up to its first zero byte: an 0xFF inside survives the trip
    // although PodajKoment stops there.
    TAdrISRec_UserData ff;
    // 0xFF ends the text for PodajKoment but is an ordinary character in the XML form; cutting
    // there would lose the b behind it.
    ff.Koment[0] = 'a', ff.Koment[1] = 0xFF, ff.Koment[2] = 'b';
    EXPECT_EQ(ff.PodajKoment(), "a");
    EXPECT_EQ(ThroughDocument(ff).Koment, ff.Koment);

    TqvXMLNode tooBig;
    // 4294967296 is one above the largest 32-bit value. Out-of-range numbers give 0, and -1 does
    // not wrap to 255.
    tooBig.Append(QStringLiteral("Serial"), QStringLiteral("4294967296"));
    tooBig.Append(QStringLiteral("Adres"), QStringLiteral("-1"));
    user.CzytajZXML(&tooBig);
    EXPECT_EQ(user.Serial, 0u);
    EXPECT_EQ(user.Adres, 0);
}

} // namespace
} // namespace klv05::protocol
