/*
 * Pins down how the module's settings record turns into bytes, pattern text, shown divisors and a
 * settings file, and back again. Sample() supplies a record filled with values unlike the
 * defaults, which the layout tests compare with literal bytes and the file tests write, or use as
 * old contents that a read has to replace. The file tests share a temporary directory per test and
 * go through the XML classes where they need to look at or prepare single nodes. The last one
 * forces a write to fail and checks that the earlier file survives.
 */
#include "ledmodule/simple_konfig.h"

#include "xml/qvXML.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "file_size_limit.h"

#include <gtest/gtest.h>

namespace klv05::ledmodule {
namespace {

// Most fields depend on the output's index, so swapped outputs or fields change the result. ID
// keeps its default 0, which lets a record read from a file, where ID is not taken over, be
// compared directly.
TSimple_Konfig Sample()
{
    TSimple_Konfig k;
    k.Pattern_Max = 12;
    k.CzasDiv_100ms = 0x1234;
    for (int i = 0; i < TSimple_Konfig::kLedCount; ++i) {
        TLed& led = k.Ledy[size_t(i)];
        led.cfg = uint8_t(kCfgUsed | (i % 2 ? kCfgNegated : kCfgLed5V));
        // The shift binds tighter than the OR: output 14 gets 0x80000E01. The top bit is set so
        // that a signed conversion would show up as a negative number.
        led.Pattern = 0x80000001u | uint32_t(i) << 8;
        led.Czas0Div = uint16_t(1000 + i);
        led.Czas1Div = 65535;
        led.FadeON_Krok = uint8_t(i + 1);
        led.FadeOFF_Krok = 100;
        led.CzasFadeDiv = uint16_t(0xABC0 + i);
        led.MaxJasnosc = uint8_t(50 + i);
    }
    return k;
}

QByteArray Hex(std::span<const uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex(' ');
}

TEST(SimpleKonfig, DefaultsAndByteLayout)
{
    // Starts from a filled record, so a field that Clear() skipped would show in the bytes.
    TSimple_Konfig k = Sample();
    k.Clear();
    const auto bytes = k.ToBytes();
    // 4 common bytes and 15 outputs of 14 bytes each.
    ASSERT_EQ(bytes.size(), 214u);
    // ID 0, 32 steps, then the divisor 99 (0x0063) with its low byte first.
    EXPECT_EQ(Hex(std::span(bytes).first(4)), "00 20 63 00");
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(Hex(std::span(bytes).subspan(size_t(4 + 14 * i), 14)),
                  "40 00 00 00 00 00 00 00 00 01 01 00 00 64");

    const TSimple_Konfig s = Sample();
    const auto b = s.ToBytes();
    // In the output's bytes below, cfg comes first, then the pattern 0x80000E01 low byte first,
    // 1014 as f6 03, 65535, the fade steps 15 and 100, 0xABCE as ce ab, and 64 as 40.
    EXPECT_EQ(Hex(std::span(b).first(4)), "00 0c 34 12");
    // Output 14, the last record: offset 4 + 14 * 14.
    EXPECT_EQ(Hex(std::span(b).subspan(200, 14)), "21 01 0e 00 80 f6 03 ff ff 0f 64 ce ab 40");
    EXPECT_EQ(Hex(s.Ledy[14].ToBytes()), "21 01 0e 00 80 f6 03 ff ff 0f 64 ce ab 40");
    EXPECT_EQ(TSimple_Konfig::FromBytes(b), s);
}

TEST(SimpleKonfig, PatternText)
{
    // The first character is bit 0: 5 has bits 0 and 2 set, so four steps read "1010", and "0011"
    // below sets bits 2 and 3, giving 0x0C.
    EXPECT_EQ(PatternToText(0x00000005, 4), QStringLiteral("1010"));
    EXPECT_EQ(TextToPattern(QStringLiteral("0011")), 0x0000000Cu);
    // Characters after the 32nd are ignored, whether clear here or set in the next check.
    EXPECT_EQ(TextToPattern(QString(32, u'1') + QString(8, u'0')), 0xFFFFFFFFu);
    EXPECT_EQ(TextToPattern(QString(32, u'0') + u'1'), 0u);
    EXPECT_EQ(TextToPattern(QStringLiteral("1x1 1")), 0x15u); // anything but "1" is clear
    EXPECT_EQ(PatternToText(0xFFFFFFFF, 1), QStringLiteral("1"));
    EXPECT_EQ(PatternToText(0xFFFFFFFF, 32), QString(32, u'1'));
    // A step count read from a damaged file: past the 32nd step nothing is lit.
    EXPECT_EQ(PatternToText(0xFFFFFFFF, 34), QString(32, u'1') + QStringLiteral("00"));
    EXPECT_EQ(PatternToText(1, 0), QString());
    // Steps beyond Pattern_Max are kept in the bits.
    EXPECT_EQ(TextToPattern(PatternToText(0x8000000F, 32)), 0x8000000Fu);
}

TEST(SimpleKonfig, ShownDivisors)
{
    // The shown number is the stored one plus 1, so 65535 needs more than 16 bits when shown.
    // Going back, 0 and 70000 are held at the ends of the stored range instead of wrapping.
    EXPECT_EQ(DivToShown(0), 1u);
    EXPECT_EQ(DivToShown(65535), 65536u);
    EXPECT_EQ(DivFromShown(100), 99);
    EXPECT_EQ(DivFromShown(65536), 65535);
    EXPECT_EQ(DivFromShown(0), 0);
    EXPECT_EQ(DivFromShown(70000), 65535);
}

class KlvFile : public ::testing::Test
{
protected:
    QString Write(const QString& name, const QString& text)
    {
        const QString path = FDir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return path;
    }
    static TSimple_Konfig Read(const QString& path)
    {
        // Reading into a filled record proves that values absent from the file are reset to
        // defaults, not left as they were.
        TSimple_Konfig k = Sample();
        k.CzytajZPliku(path);
        return k;
    }

    QTemporaryDir FDir;
};

TEST_F(KlvFile, WriteThenReadGivesTheSameRecordExceptID)
{
    TSimple_Konfig k = Sample();
    // A nonzero ID is needed here: with 0, the check that reading leaves it out would prove
    // nothing.
    k.ID = TSimple_Konfig::kIDModule;
    const QString path = FDir.filePath("nastawy.klv");
    k.ZapiszDoPliku(path);

    xml::TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    EXPECT_TRUE(doc.Unicode());
    EXPECT_EQ(doc.InfoNode("typ").Value(), QStringLiteral("Simple"));
    EXPECT_EQ(doc["Simple"]["ID"].ValueInt(), 0xA5);
    EXPECT_EQ(doc["Simple"]["Ledy"]["14"].Attr.ByName("Pattern").Value(),
              QString::number(0x80000E01u)); // unsigned, not negative

    TSimple_Konfig back;
    back.CzytajZPliku(path);
    EXPECT_EQ(back.ID, 0); // written, not read
    // Equality includes ID, so it is put back before the whole records are compared.
    back.ID = k.ID;
    EXPECT_EQ(back, k);
}

TEST_F(KlvFile, MissingValuesTakeTheDefaults)
{
    TSimple_Konfig want;
    want.Pattern_Max = 8;
    EXPECT_EQ(Read(Write("a.klv", "<Simple><Pattern_Max>8</Pattern_Max></Simple>")), want);

    // Output elements are named by bare numbers, which standard XML does not allow as names, so
    // the project's own parser has to accept them.
    const TSimple_Konfig k = Read(Write(
        "b.klv", "<Simple><ID>165</ID><CzasDiv_100ms>x</CzasDiv_100ms><Ledy>"
                 "<3 cfg=\"1\" Pattern=\"5\" FadeON_Krok=\"abc\"/>"
                 "<4 Czas0Div=\"70000\" Pattern=\"4294967296\" MaxJasnosc=\"300\"/></Ledy></Simple>"));
    EXPECT_EQ(k.ID, 0);
    EXPECT_EQ(k.CzasDiv_100ms, 99);
    EXPECT_EQ(k.Ledy[3].cfg, 1);
    EXPECT_EQ(k.Ledy[3].Pattern, 5u);
    EXPECT_EQ(k.Ledy[3].FadeON_Krok, 1);   // unconvertible
    EXPECT_EQ(k.Ledy[3].MaxJasnosc, 100);  // missing
    EXPECT_EQ(k.Ledy[4].Czas0Div, 4464);   // cut to 16 bits
    EXPECT_EQ(k.Ledy[4].Pattern, 0u);      // cut to 32 bits
    // Cut to 8 bits: 300 - 256 = 44. Numbers too large are wrapped, not replaced by the default as
    // unconvertible text is.
    EXPECT_EQ(k.Ledy[4].MaxJasnosc, 44);
    EXPECT_EQ(k.Ledy[4].cfg, kCfgSharedTime);
    EXPECT_EQ(k.Ledy[0], TLed());

    // No file, or no XML at all: the defaults.
    EXPECT_EQ(Read(FDir.filePath("none.klv")), TSimple_Konfig());
    EXPECT_EQ(Read(Write("c.klv", "not xml <<< at all")), TSimple_Konfig());
}

TEST_F(KlvFile, WritingIntoAnExistingNodeKeepsItsOrder)
{
    xml::TqvXML doc;
    xml::TqvXMLNode& simple = doc["Simple"];
    // The nodes stand in another order than a fresh write gives, with one the record does not
    // know.
    simple.Append("Ledy");
    simple.Append("Inne", QStringLiteral("zostaje"));
    simple.Append("Pattern_Max", QStringLiteral("3"));
    Sample().ZapiszDoXML(simple);
    QStringList names;
    for (const auto& c : simple.Children())
        names << c->Name;
    // Nodes already present keep their places, the unknown one included; only the lacking ones are
    // appended.
    EXPECT_EQ(names.join(','), QStringLiteral("Ledy,Inne,Pattern_Max,ID,CzasDiv_100ms"));
    EXPECT_EQ(simple["Pattern_Max"].ValueInt(), 12);
    EXPECT_EQ(simple["Ledy"].Count(), 15);
}

using klv05::test::ScopedFileSizeLimit;

TEST_F(KlvFile, FailedWriteKeepsTheOldFile)
{
    const QString path = FDir.filePath("nastawy.klv");
    TSimple_Konfig old;
    old.Pattern_Max = 5;
    old.ZapiszDoPliku(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = f.readAll();
    // The same QFile is opened again below, which fails while it is still open.
    f.close();

    {
        // 64 bytes are too few for the new settings, so the write breaks off. The limit ends with
        // this block, before the file is checked.
        ScopedFileSizeLimit full(64);
        EXPECT_THROW(Sample().ZapiszDoPliku(path), xml::XmlError);
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), oldBytes);
    f.close();
    // No partly written or temporary file may stay beside the old one.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), QStringList{"nastawy.klv"});
    EXPECT_EQ(Read(path).Pattern_Max, 5);

    // The path uses a regular file as a folder, so nothing can be created there.
    EXPECT_THROW(Sample().ZapiszDoPliku(FDir.filePath("nastawy.klv/x.klv")), xml::XmlError);
}

} // namespace
} // namespace klv05::ledmodule
