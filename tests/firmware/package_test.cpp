/*
 * Writes firmware packages as XML files, as XML trees and as enciphered bytes, reads them back,
 * and checks the layout, the values that absent fields take and the input that is refused.
 * FillPackage supplies a package whose values differ from the cleared ones that these tests check,
 * and ExpectSamePackage compares two packages, so a field lost on the way shows up. Tests of
 * refused input start from a package that already holds data, which tells a cleared object from an
 * untouched one. A failed file read clears the package, while a failed enciphered read leaves it
 * alone.
 */
#include "firmware/pf_Firmware.h"

#include "firmware/Diamond.h"
#include "xml/qvXML.h"

#include <QBuffer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace klv05::firmware {
namespace {

using xml::TqvXML;
using xml::TqvXMLNode;

// Adds two data sets to whatever the package holds, so callers pass a fresh one; later checks
// count on exactly two.
void FillPackage(Tpf_Firmware& fw)
{
    fw.ProgInfo.DataAsm = framework::EncodeDate(2024, 3, 15) + framework::EncodeTime(12, 34, 56);
    fw.ProgInfo.Wersja = 0x1234;
    // Letters outside Latin-1, XML markup characters and a CR LF: each is altered on reading if
    // the writer does not encode or escape it, since XML parsers turn a plain CR LF into LF.
    fw.ProgInfo.Koment = QStringLiteral("Zażółć <\"gęślą\"> & jaźń\r\n");
    fw.ProgInfo.ID_Odbiorca = 1;
    fw.ProgInfo.ID_Projekt = 47;
    fw.ProgInfo.ID_Program = 2;
    fw.ProgInfo.Nazwa = QStringLiteral("KLV05");
    fw.ProgInfo.HW_Wersja_MAIN = 3;
    fw.ProgInfo.HW_Wersja_POM = 250;
    TLoadInfo& li = fw.LoadInfo;
    li.Adres = 9;
    li.AdresMoznaZm = false;
    li.PortCfg = QStringLiteral("COM;3");
    li.PortCfg_PokazKonf = true;
    // 126, one less than the 127 of a cleared package, so a value that was never read cannot pass
    // for this one.
    li.BL_Adres = 0x7E;
    li.BL_BaudRates = QStringLiteral("9600,115200");
    li.BL_BaudFast = 460800;
    li.NajpierwProg = true;
    li.UpdateType = utBtldr_noID;
    li.Slave_On = true;
    li.Slave_Adres = 17;
    li.Slave_Grupa = 4;
    li.TimeOut = 1000;
    li.Echo_Odrzuc = true;
    li.Echo_TimeOut = 50;
    TFlashData& a = fw.FlashDatas.Add();
    a.FlashInfo.AddrPocz = 0x08000000;
    a.FlashInfo.SetPageSize(256);
    TListaByte bytes(600);
    // 7 has no common factor with 256, so the first 256 steps give each byte value once; "<" (60)
    // comes at i = 228, where 1596 - 6 * 256 = 60.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7); // every byte value, CR LF and "<" among them
    a.Bloki.Add(0x08000000, bytes);
    a.Bloki.Add(0x08007C00, TListaByte(214, 0x3C));
    TFlashData& b = fw.FlashDatas.Add();
    b.FlashInfo.AddrPocz = 0x1000;
    b.FlashInfo.SetPageSize(64);
    // Includes a zero and the pair FF FE, the same two bytes that open the UTF-16 file.
    b.Bloki.Add(0x1010, {0x00, 0xFF, 0xFE});
}

// Single fields use EXPECT, so one run reports each difference. The counts use ASSERT because the
// loops index both packages by a's count; a failed ASSERT leaves only this function, and the
// calling test goes on.
void ExpectSamePackage(const Tpf_Firmware& a, const Tpf_Firmware& b)
{
    // The tolerance is about 86 microseconds, as the unit is a day. A serial such as 45366.52
    // spends five digits on the day and leaves ten decimals.
    EXPECT_NEAR(a.ProgInfo.DataAsm, b.ProgInfo.DataAsm, 1e-9); // 15 digits in the text
    EXPECT_EQ(a.ProgInfo.Wersja, b.ProgInfo.Wersja);
    EXPECT_EQ(a.ProgInfo.Koment, b.ProgInfo.Koment);
    // One string covers the three ID fields: 1, 47 and 2 give "01.0047.02".
    EXPECT_EQ(a.ProgInfo.IDToString(), b.ProgInfo.IDToString());
    EXPECT_EQ(a.ProgInfo.Nazwa, b.ProgInfo.Nazwa);
    EXPECT_EQ(a.ProgInfo.HW_Wersja_MAIN, b.ProgInfo.HW_Wersja_MAIN);
    EXPECT_EQ(a.ProgInfo.HW_Wersja_POM, b.ProgInfo.HW_Wersja_POM);
    const TLoadInfo& x = a.LoadInfo;
    const TLoadInfo& y = b.LoadInfo;
    // The tuples hold references and compare fifteen fields at once. Both lists must keep the same
    // order, and a new field goes into both.
    EXPECT_EQ(std::tie(x.Adres, x.AdresMoznaZm, x.PortCfg, x.PortCfg_PokazKonf, x.BL_Adres,
                       x.BL_BaudRates, x.BL_BaudFast, x.NajpierwProg, x.UpdateType, x.Slave_On,
                       x.Slave_Adres, x.Slave_Grupa, x.TimeOut, x.Echo_Odrzuc, x.Echo_TimeOut),
              std::tie(y.Adres, y.AdresMoznaZm, y.PortCfg, y.PortCfg_PokazKonf, y.BL_Adres,
                       y.BL_BaudRates, y.BL_BaudFast, y.NajpierwProg, y.UpdateType, y.Slave_On,
                       y.Slave_Adres, y.Slave_Grupa, y.TimeOut, y.Echo_Odrzuc, y.Echo_TimeOut));
    ASSERT_EQ(a.FlashDatas.Count(), b.FlashDatas.Count());
    for (int i = 0; i < a.FlashDatas.Count(); ++i) {
        const TFlashData& p = a.FlashDatas[i];
        const TFlashData& q = b.FlashDatas[i];
        EXPECT_EQ(p.FlashInfo.AddrPocz, q.FlashInfo.AddrPocz);
        EXPECT_EQ(p.FlashInfo.PageSize(), q.FlashInfo.PageSize());
        ASSERT_EQ(p.Bloki.Count(), q.Bloki.Count());
        for (int k = 0; k < p.Bloki.Count(); ++k) {
            EXPECT_EQ(p.Bloki[k].Adres, q.Bloki[k].Adres);
            EXPECT_EQ(p.Bloki[k].Dane, q.Bloki[k].Dane);
        }
    }
}

TEST(Package, FileRoundTripKeepsEveryField)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/pakiet.xml"); // the folder is created
    Tpf_Firmware fw;
    FillPackage(fw);
    fw.ZapiszDoPliku(path);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("\xFF\xFE")); // raw bytes need UTF-16

    Tpf_Firmware back;
    ASSERT_TRUE(back.CzytajZPliku(path));
    ExpectSamePackage(fw, back);
    EXPECT_EQ(back.ProgInfo.IDToString(), QStringLiteral("01.0047.02"));
    EXPECT_EQ(back.ProgInfo.DataAsmToString(), QStringLiteral("2024.03.15 12:34:56"));

    Tpf_Firmware copy;
    // The extra set has to vanish in Assign: if the sets were added instead of replaced, there
    // would be three and the count check would fail.
    copy.FlashDatas.Add();
    copy.Assign(fw);
    ExpectSamePackage(fw, copy);
    // Append, unlike Assign, keeps what is there: 2 + 2 sets.
    copy.FlashDatas.Append(fw.FlashDatas);
    EXPECT_EQ(copy.FlashDatas.Count(), 4);
}

// A renamed or moved element would still survive a round trip through the same code, so the names,
// order and node kinds are pinned here.
TEST(Package, DocumentLayout)
{
    Tpf_Firmware fw;
    FillPackage(fw);
    TqvXML doc;
    TqvXMLNode& x = doc.ByName("xFW");
    // Must be gone after the write, which shows that ZapiszDoXML empties the node before filling
    // it.
    x.Append("stale");
    fw.ZapiszDoXML(x);
    ASSERT_GE(x.Count(), 4);
    EXPECT_EQ(x.NodeByIndex(0)->NodeType, xml::nComment);
    EXPECT_EQ(x.NodeByIndex(0)->Value(), QStringLiteral("pf_Firmware"));
    EXPECT_EQ(x.NodeByName("stale"), nullptr);
    // Joining the names catches a missing, extra or misplaced element in one comparison. The three
    // Slave_ fields share the one Slave element.
    QStringList names;
    for (const auto& c : x.ByName("LoadInfo").Children())
        names << c->Name;
    EXPECT_EQ(names.join(','), QStringLiteral("Adres,AdresMoznaZm,PortCfg,PortCfg_PokazKonf,"
                                              "BL_BaudRates,NajpierwProg,BL_BaudFast,BL_Adres,"
                                              "UpdateType,Slave,TimeOut,Echo_Odrzuc,Echo_TimeOut"));
    // The kind is stored as its number, so renumbering the enumeration would change the meaning of
    // existing documents.
    EXPECT_EQ(x.ByName("LoadInfo").ByName("UpdateType").Value(), QStringLiteral("3"));
    EXPECT_EQ(x.ByName("LoadInfo").ByName("Slave").Attr.ByName("On").Value(), QStringLiteral("T"));
    TqvXMLNode* blok = x.NodeByPath("FlashDatas\\Items\\item\\Bloki\\blok", false);
    ASSERT_NE(blok, nullptr);
    EXPECT_EQ(blok->Attr.ByName("Adres").ValueInt(), 0x08000000);
    EXPECT_EQ(blok->ByName("Dane").NodeType, xml::nByteData);
    EXPECT_EQ(blok->ByName("Dane").Attr.ByName("ile").ValueInt(), 600);
    // The index after ">" counts from zero: item>1 is the second set, the one with page size 64.
    EXPECT_EQ(x.NodeByPath("FlashDatas\\Items\\item>1\\FlashInfo\\PageSize", false)->ValueInt(), 64);
}

TEST(Package, MissingAndOddValuesReadAsCleared)
{
    TqvXML doc;
    // Mixes absent elements with unusable ones: an unknown kind, text where a number belongs, a
    // number too large for its field, a zero page size and a set with no content.
    ASSERT_TRUE(doc.LoadFromString(
        "<xFW><LoadInfo><TimeOut>100</TimeOut><UpdateType>7</UpdateType><Adres>x</Adres>"
        "<Slave On=\"T\"/></LoadInfo>"
        "<ProgInfo><Wersja>70000</Wersja></ProgInfo>"
        "<FlashDatas><Items><a><FlashInfo><PageSize>0</PageSize></FlashInfo></a><b/></Items>"
        "</FlashDatas></xFW>"));
    Tpf_Firmware fw;
    // Filled first, so the defaults expected below must come from the read and cannot be left over
    // from construction.
    FillPackage(fw);
    fw.CzytajZXML(doc.ByName("xFW"));
    EXPECT_EQ(fw.LoadInfo.TimeOut, 100);
    EXPECT_EQ(fw.LoadInfo.UpdateType, utNorm); // no such kind
    // Text that is no number gives the same result as an absent element: the cleared value, not 0.
    EXPECT_EQ(fw.LoadInfo.Adres, 1);
    EXPECT_TRUE(fw.LoadInfo.AdresMoznaZm);
    EXPECT_EQ(fw.LoadInfo.BL_Adres, 127);
    EXPECT_EQ(fw.LoadInfo.Echo_TimeOut, 200);
    EXPECT_TRUE(fw.LoadInfo.Slave_On);
    // 70000 - 65536 = 4464; the value wraps and is neither clamped nor refused.
    EXPECT_EQ(fw.ProgInfo.Wersja, uint16_t(70000)); // cut to 16 bits
    EXPECT_TRUE(fw.ProgInfo.Koment.isEmpty());
    EXPECT_EQ(fw.ProgInfo.DataAsm, 0);
    ASSERT_EQ(fw.FlashDatas.Count(), 2); // items are read whatever their names
    // A stored page size of 0 is raised to 1.
    EXPECT_EQ(fw.FlashDatas[0].FlashInfo.PageSize(), 1);
    EXPECT_EQ(fw.FlashDatas[1].Bloki.Count(), 0);
}

TEST(Package, DataAsmAsNumberUnderEitherSeparatorOrAsDateText)
{
    // Day 45291 plus half a day, which is noon, so the first three cases mean the same moment. The
    // half is exact in binary.
    const framework::TDateTime when = framework::EncodeDate(2023, 12, 31) + 0.5;
    struct Case
    {
        const char* text;
        double want;
    } cases[] = {
        {"45291,5", when},
        {"45291.5", when},
        {"2023.12.31 12:00:00", when},
        {"2023.12.31", framework::EncodeDate(2023, 12, 31)},
        {"junk", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TqvXML doc;
        doc.ByName("ProgInfo").ByName("DataAsm").SetValue(QString::fromLatin1(c.text));
        TProgInfo pi;
        pi.CzytajZXML(doc.ByName("ProgInfo"));
        EXPECT_DOUBLE_EQ(pi.DataAsm, c.want);
    }
    // Text shaped like a date but naming an impossible day or hour throws, whereas text with no
    // such shape, like "junk" above, reads as 0.
    for (const char* bad : {"2023.02.30 10:00:00", "2023.12.31 25:00:00"}) {
        TqvXML doc;
        doc.ByName("ProgInfo").ByName("DataAsm").SetValue(QString::fromLatin1(bad));
        TProgInfo pi;
        EXPECT_THROW(pi.CzytajZXML(doc.ByName("ProgInfo")), xml::XmlError) << bad;
    }
}

// The false result does not mean the old content is still there: the package is cleared even
// though nothing could be read.
TEST(Package, MissingFileGivesAClearedPackage)
{
    Tpf_Firmware fw;
    FillPackage(fw);
    EXPECT_FALSE(fw.CzytajZPliku(QStringLiteral("/nonexistent/pakiet.xml")));
    EXPECT_EQ(fw.FlashDatas.Count(), 0);
    EXPECT_EQ(fw.LoadInfo.BL_Adres, 127);
    EXPECT_TRUE(fw.ProgInfo.Nazwa.isEmpty());
}

TEST(EncipheredPackage, RoundTripAndWrongKey)
{
    Tpf_Firmware fw;
    FillPackage(fw);
    QBuffer stream;
    ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
    fw.ZapiszDoMS_Szyfr(stream);
    const QByteArray enciphered = stream.data();
    EXPECT_FALSE(enciphered.contains("xFW"));
    // The same name as UTF-16 text. The explicit length is needed because the literal holds zero
    // bytes, and the first would otherwise end it.
    EXPECT_FALSE(enciphered.contains(QByteArray("x\0F\0W\0", 6)));

    Tpf_Firmware back;
    ASSERT_TRUE(back.CzytajZMS_Szyfr(stream));
    ExpectSamePackage(fw, back);

    // Another key, a damaged start, something that is no package: false, nothing changed.
    Tpf_Firmware other;
    FillPackage(other);
    other.ProgInfo.Nazwa = QStringLiteral("unchanged");
    other.SetPackageKey("0123456789abcdefghijklmnopqrst");
    // The successful read above has moved the position; without the rewind this call could fail
    // for lack of data and not because of the key.
    stream.seek(0);
    EXPECT_FALSE(other.CzytajZMS_Szyfr(stream));
    // Back to the right key, so the refusals that follow have only the data as their cause.
    other.SetPackageKey(kDefaultPackageKey);
    QByteArray damaged = enciphered;
    damaged[1] = char(damaged[1] ^ 0x40);
    EXPECT_FALSE(other.ReadFromBytes_Enciphered(damaged));
    EXPECT_FALSE(other.ReadFromBytes_Enciphered(QByteArray()));
    // Three bytes cannot even hold the four-byte marker.
    EXPECT_FALSE(other.ReadFromBytes_Enciphered(enciphered.left(3)));

    TqvXML notPackage;
    notPackage.ByName("Simple").SetValueInt(1);
    QByteArray data("\x78\x46\x57\x01", 4); // the marker
    data += notPackage.SaveToBytes();
    EncipherBytes(data, kDefaultPackageKey); // the right marker and key, but no xFW
    EXPECT_FALSE(other.ReadFromBytes_Enciphered(data));
    // Checked after all five refused reads, so a change made by any of them would show.
    EXPECT_EQ(other.ProgInfo.Nazwa, QStringLiteral("unchanged"));
    EXPECT_EQ(other.FlashDatas.Count(), 2);
}

// A package whose data sets hold these numbers of one-byte blocks, each claiming its full
// 64 KiB of zeros beyond its byte.
void PaddedPackage(TqvXML& doc, std::initializer_list<int> blocksPerSet)
{
    Tpf_Firmware fw;
    uint32_t at = 0x08000000;
    for (const int n : blocksPerSet) {
        TFlashData& set = fw.FlashDatas.Add();
        // The step of 128 KiB exceeds the 64 KiB and one byte that each block will claim, so
        // blocks never overlap. The address runs on from one set to the next.
        for (int i = 0; i < n; ++i, at += 0x20000)
            set.Bloki.Add(at, {0xA5});
    }
    TqvXMLNode& x = doc.ByName("xFW");
    fw.ZapiszDoXML(x);
    // Only the claimed length is raised, after a normal write. The stored data stays one byte
    // long, so a small document asks the reader for a large amount of zeros.
    for (const auto& item : x.ByName("FlashDatas").ByName("Items").Children())
        for (const auto& blok : item->ByName("Bloki").Children())
            blok->ByName("Dane").Attr.ByName("ile").SetValueInt(1 + int64_t(kMaxBlokPadding));
}

// The zeros count for the whole package, across data sets: 16 blocks of 64 KiB fill the
// 1 MiB; one more, in the same set or another, refuses the package (the file form and
// the enciphered one, which then stays as it was and says why).
TEST(Package, ZerosBeyondTheDataAreBoundedForTheWholePackage)
{
    // Ties the block counts in the table to the limits: if either constant changes alone, this
    // stops the build before the cases turn misleading.
    static_assert(kMaxPackagePadding == 16 * uint64_t(kMaxBlokPadding));
    const struct
    {
        const char* what;
        std::initializer_list<int> sets;
        bool accepted;
    } cases[] = {
        {"16 blocks in one set", {16}, true},
        {"17 blocks in one set", {17}, false},
        {"9 and 8 blocks in two sets", {9, 8}, false},
        {"8 and 8 blocks in two sets", {8, 8}, true},
    };
    // With 9 and 8 blocks neither set passes 16 alone, so only a total kept across sets refuses
    // them; 8 and 8 reach the limit exactly and pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TqvXML doc;
        PaddedPackage(doc, c.sets);
        Tpf_Firmware fw;
        if (c.accepted) {
            fw.CzytajZXML(doc.ByName("xFW"));
            ASSERT_EQ(fw.FlashDatas.Count(), int(c.sets.size()));
            EXPECT_EQ(fw.FlashDatas[0].Bloki[0].Dane.size(), 1 + size_t(kMaxBlokPadding));
        } else {
            // The tree form reports the refusal by throwing; the enciphered form below returns
            // false and fills in the reason.
            EXPECT_THROW(fw.CzytajZXML(doc.ByName("xFW")), xml::XmlError);
        }

        QByteArray data("\x78\x46\x57\x01", 4);
        data += doc.SaveToBytes();
        EncipherBytes(data, kDefaultPackageKey);
        Tpf_Firmware enciphered;
        enciphered.ProgInfo.Nazwa = QStringLiteral("unchanged");
        QString why;
        EXPECT_EQ(enciphered.ReadFromBytes_Enciphered(data, &why), c.accepted);
        // The reason is empty exactly when the package was accepted.
        EXPECT_EQ(why.isEmpty(), c.accepted) << why.toStdString();
        if (!c.accepted) {
            EXPECT_TRUE(why.contains(QString::number(kMaxPackagePadding))) << why.toStdString();
            EXPECT_EQ(enciphered.ProgInfo.Nazwa, QStringLiteral("unchanged"));
        }
    }
}

// The key belongs to the object and not to its content: Clear does not reset it, and Assign does
// not take over the default key of b.
TEST(EncipheredPackage, KeyIsKeptByClearAndAssign)
{
    Tpf_Firmware a;
    a.SetPackageKey("abc");
    a.Clear();
    Tpf_Firmware b;
    a.Assign(b);
    EXPECT_EQ(a.PackageKey(), QByteArray("abc"));
    EXPECT_EQ(b.PackageKey(), QByteArray(kDefaultPackageKey));
}

TEST(ConfigurationPackage, OneRecordBecomesOnePage)
{
    // What storing the LED configuration builds: one set, page size 256, the record at
    // 0x08007C00.
    Tpf_Firmware fw;
    TFlashData& set = fw.FlashDatas.Add();
    set.FlashInfo.AddrPocz = 0x08000000;
    set.FlashInfo.SetPageSize(256);
    // The record ends in 0x00, so its last byte, at index 213, can be told from the 0xFF filler
    // that starts at 214.
    TListaByte record(214, 0x00);
    record[0] = 0xA5;
    // The address is a multiple of 256, so the record starts its page and needs filler only behind
    // it.
    set.Bloki.Add(0x08007C00, record);
    set.Bloki.Add(0x08009000, {}); // an empty block disappears
    fw.PrzygotujDaneDoProgramowania();
    ASSERT_EQ(set.Bloki.Count(), 1);
    EXPECT_EQ(set.Bloki[0].Adres, 0x08007C00u);
    ASSERT_EQ(set.Bloki[0].Dane.size(), 256u);
    EXPECT_EQ(set.Bloki[0].Dane[0], 0xA5);
    EXPECT_EQ(set.Bloki[0].Dane[213], 0x00);
    // 214 + 42 = 256: the rest of the page is filled with 0xFF.
    EXPECT_EQ(TListaByte(set.Bloki[0].Dane.begin() + 214, set.Bloki[0].Dane.end()),
              TListaByte(42, 0xFF));
}

} // namespace
} // namespace klv05::firmware
