/*
 * Converts the LED configuration between the struct in memory, the packed little-endian record and
 * an XML tree, and patterns and divisors between their stored and shown forms. Each output handles
 * its own 14 bytes or its own XML node, while the whole configuration adds a 4-byte head and sets
 * the outputs one after another. Reading XML starts from the defaults and replaces only what
 * converts, so partial input still gives a complete configuration. The offsets are written out by
 * hand in ToBytes and in FromBytes, so a layout change has to be made in both.
 */
#include "ledmodule/simple_konfig.h"

#include "xml/qvXML.h"

#include <algorithm>

namespace klv05::ledmodule {

namespace {

using xml::TqvXMLNode;

// Shifting makes the result independent of the host's byte order and of the alignment of p: 0x1234
// is stored as 34 12.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(v >> (8 * k));
}

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run
    // into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const TqvXMLNode& Child(const TqvXMLNode& parent, const QString& name)
{
    // Stands in for a missing node, so lookups chain without null checks: without "Ledy" the
    // outputs are looked up in an empty node and keep their defaults. It is static because a
    // reference to it is returned.
    static const TqvXMLNode kEmpty;
    const TqvXMLNode* node = parent.NodeByName(name);
    return node != nullptr ? *node : kEmpty;
}

// The current value stays when the attribute is missing or does not convert; wider
// values are cut to the field.
template <class T>
void ReadAttr(const TqvXMLNode& nM, const char* name, T& field)
{
    // The current value is passed as the fallback. int64_t holds a full 32-bit Pattern without
    // turning it negative; 300 read into a uint8_t field becomes 44.
    field = T(nM.Attr.AttrValueDf(QString::fromLatin1(name), int64_t(field)));
}

template <class T>
void ReadChild(const TqvXMLNode& nM, const char* name, T& field)
{
    field = T(nM.NodeValueDf(QString::fromLatin1(name), int64_t(field)));
}

} // namespace

std::array<uint8_t, TLed::kSize> TLed::ToBytes() const
{
    std::array<uint8_t, kSize> b{};
    b[0] = cfg;
    // The fields follow each other without padding: 1 + 4 + 2 + 2 + 1 + 1 + 2 + 1 = 14 bytes.
    Put32(&b[1], Pattern);
    Put16(&b[5], Czas0Div);
    Put16(&b[7], Czas1Div);
    b[9] = FadeON_Krok;
    b[10] = FadeOFF_Krok;
    Put16(&b[11], CzasFadeDiv);
    b[13] = MaxJasnosc;
    return b;
}

TLed TLed::FromBytes(std::span<const uint8_t, kSize> b)
{
    TLed led;
    led.cfg = b[0];
    led.Pattern = Get32(&b[1]);
    led.Czas0Div = Get16(&b[5]);
    led.Czas1Div = Get16(&b[7]);
    led.FadeON_Krok = b[9];
    led.FadeOFF_Krok = b[10];
    led.CzasFadeDiv = Get16(&b[11]);
    led.MaxJasnosc = b[13];
    return led;
}

void TLed::ZapiszDoXML(TqvXMLNode& nM) const
{
    nM.Attr.ByName(QStringLiteral("cfg")).SetValueInt(cfg);
    nM.Attr.ByName(QStringLiteral("Pattern")).SetValueInt(Pattern);
    nM.Attr.ByName(QStringLiteral("Czas0Div")).SetValueInt(Czas0Div);
    nM.Attr.ByName(QStringLiteral("Czas1Div")).SetValueInt(Czas1Div);
    nM.Attr.ByName(QStringLiteral("FadeON_Krok")).SetValueInt(FadeON_Krok);
    nM.Attr.ByName(QStringLiteral("FadeOFF_Krok")).SetValueInt(FadeOFF_Krok);
    nM.Attr.ByName(QStringLiteral("CzasFadeDiv")).SetValueInt(CzasFadeDiv);
    nM.Attr.ByName(QStringLiteral("MaxJasnosc")).SetValueInt(MaxJasnosc);
}

void TLed::CzytajZXML(const TqvXMLNode& nM)
{
    // Needed first, because ReadAttr falls back to whatever the field holds, which would otherwise
    // be the previous configuration.
    Clear();
    ReadAttr(nM, "cfg", cfg);
    ReadAttr(nM, "Pattern", Pattern);
    ReadAttr(nM, "Czas0Div", Czas0Div);
    ReadAttr(nM, "Czas1Div", Czas1Div);
    ReadAttr(nM, "FadeON_Krok", FadeON_Krok);
    ReadAttr(nM, "FadeOFF_Krok", FadeOFF_Krok);
    ReadAttr(nM, "CzasFadeDiv", CzasFadeDiv);
    ReadAttr(nM, "MaxJasnosc", MaxJasnosc);
}

std::array<uint8_t, TSimple_Konfig::kSize> TSimple_Konfig::ToBytes() const
{
    std::array<uint8_t, kSize> b{};
    b[0] = ID;
    b[1] = Pattern_Max;
    Put16(&b[2], CzasDiv_100ms);
    for (int i = 0; i < kLedCount; ++i) {
        const auto led = Ledy[size_t(i)].ToBytes();
        // Output i starts at 4 + 14 * i: output 0 at byte 4, output 14 at byte 200, which ends
        // exactly at 214.
        std::copy(led.begin(), led.end(), b.begin() + 4 + i * TLed::kSize);
    }
    return b;
}

TSimple_Konfig TSimple_Konfig::FromBytes(std::span<const uint8_t, kSize> b)
{
    TSimple_Konfig k;
    k.ID = b[0];
    k.Pattern_Max = b[1];
    k.CzasDiv_100ms = Get16(&b[2]);
    for (int i = 0; i < kLedCount; ++i)
        k.Ledy[size_t(i)] = TLed::FromBytes(b.subspan(size_t(4 + i * TLed::kSize)).first<TLed::kSize>());
    return k;
}

void TSimple_Konfig::ZapiszDoXML(TqvXMLNode& nM) const
{
    nM.ByName(QStringLiteral("ID")).SetValueInt(ID);
    nM.ByName(QStringLiteral("Pattern_Max")).SetValueInt(Pattern_Max);
    nM.ByName(QStringLiteral("CzasDiv_100ms")).SetValueInt(CzasDiv_100ms);
    TqvXMLNode& ledy = nM.ByName(QStringLiteral("Ledy"));
    for (int i = 0; i < kLedCount; ++i)
        Ledy[size_t(i)].ZapiszDoXML(ledy.ByName(QString::number(i)));
}

void TSimple_Konfig::CzytajZXML(const TqvXMLNode& nM)
{
    // This also sets ID to 0, and it stays 0 whatever the XML holds.
    Clear();
    ReadChild(nM, "Pattern_Max", Pattern_Max);
    ReadChild(nM, "CzasDiv_100ms", CzasDiv_100ms);
    const TqvXMLNode& ledy = Child(nM, QStringLiteral("Ledy"));
    for (int i = 0; i < kLedCount; ++i)
        Ledy[size_t(i)].CzytajZXML(Child(ledy, QString::number(i)));
}

void TSimple_Konfig::CzytajZPliku(const QString& NazwaPliku)
{
    xml::TqvXML doc;
    doc.LoadFromFile(NazwaPliku); // whatever did not load keeps its default
    CzytajZXML(doc.ByName(QStringLiteral("Simple")));
}

void TSimple_Konfig::ZapiszDoPliku(const QString& NazwaPliku) const
{
    xml::TqvXML doc;
    doc.AddInfoNode()->Attr.ByName(QStringLiteral("typ")).SetValue(QStringLiteral("Simple"));
    ZapiszDoXML(*doc.Append(QStringLiteral("Simple")));
    doc.SaveToFile(NazwaPliku); // beside the target, then renamed over it
}

QString PatternToText(uint32_t Pattern, int Pattern_Max)
{
    QString text;
    text.reserve(std::max(Pattern_Max, 0));
    // The position is tested before the shift, since shifting a 32-bit value by 32 or more is
    // undefined. Pattern 5 with 4 steps gives "1010".
    for (int k = 1; k <= Pattern_Max; ++k)
        text += k <= TSimple_Konfig::kPatternBits && (Pattern >> (k - 1) & 1u) != 0 ? u'1' : u'0';
    return text;
}

uint32_t TextToPattern(const QString& text)
{
    uint32_t bits = 0;
    // The limit keeps the shift below 32 for longer texts; "1010" gives 5 again.
    const qsizetype n = std::min<qsizetype>(text.size(), TSimple_Konfig::kPatternBits);
    for (qsizetype k = 0; k < n; ++k)
        if (text[k] == u'1')
            bits |= 1u << k;
    return bits;
}

uint16_t DivFromShown(uint32_t shown)
{
    // Clamping comes before the subtraction, so 0 gives 0 instead of wrapping round, and 70000
    // gives 65535, the largest value the field holds.
    return uint16_t(std::clamp<uint32_t>(shown, 1, 65536) - 1);
}

} // namespace klv05::ledmodule
