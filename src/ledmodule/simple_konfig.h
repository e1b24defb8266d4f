#ifndef KLV05_LEDMODULE_SIMPLE_KONFIG_H
#define KLV05_LEDMODULE_SIMPLE_KONFIG_H

// The KLV05's configuration: the light programme of its 15 LED outputs. The same 214
// bytes go into the preview command (one output's 14), the module's flash and, as XML,
// the ".klv" settings file.

#include <QString>

#include <array>
#include <cstdint>
#include <span>

namespace klv05::xml {
class TqvXMLNode;
}

namespace klv05::ledmodule {

// Bits of TLed::cfg; bits 1 to 4 are always 0.
inline constexpr uint8_t kCfgUsed = 0x01;       // the output is used
inline constexpr uint8_t kCfgLed5V = 0x20;      // "Led 5V"
inline constexpr uint8_t kCfgSharedTime = 0x40; // "Wspólny czas": the module's common divisors
inline constexpr uint8_t kCfgNegated = 0x80;    // "Negacja"

struct TSimple_Konfig
{
    static constexpr int kLedCount = 15;
    static constexpr int kSize = 214;
    static constexpr int kPatternBits = 32;
    // ID of the copy stored in the module.
    static constexpr uint8_t kIDModule = 0xA5;

    // One output, 14 bytes little-endian: cfg, Pattern (4), Czas0Div (2), Czas1Div (2),
    // FadeON_Krok, FadeOFF_Krok, CzasFadeDiv (2), MaxJasnosc. Divisors are stored as the
    // shown value - 1, percentages as shown.
    struct TLed
    {
        static constexpr int kSize = 14;

        uint8_t cfg = kCfgSharedTime;
        uint32_t Pattern = 0; // bit i: step i + 1 lit
        uint16_t Czas0Div = 0;
        uint16_t Czas1Div = 0;
        uint8_t FadeON_Krok = 1;
        uint8_t FadeOFF_Krok = 1;
        uint16_t CzasFadeDiv = 0;
        uint8_t MaxJasnosc = 100;

        // Output off, shared time divisor, fades 1 %, brightness 100 %.
        void Clear() { *this = TLed(); }
        std::array<uint8_t, kSize> ToBytes() const;
        static TLed FromBytes(std::span<const uint8_t, kSize> bytes);

        // Attributes cfg, Pattern, Czas0Div, Czas1Div, FadeON_Krok, FadeOFF_Krok,
        // CzasFadeDiv, MaxJasnosc (created when missing).
        void ZapiszDoXML(xml::TqvXMLNode& nM) const;
        // From the defaults; a missing or unconvertible attribute keeps the default, a
        // value wider than its field is cut to the field.
        void CzytajZXML(const xml::TqvXMLNode& nM);

        bool operator==(const TLed&) const = default;
    };

    uint8_t ID = 0;
    uint8_t Pattern_Max = 32;     // steps of every pattern, 1..32
    uint16_t CzasDiv_100ms = 99;  // common divisor on the 1 ms base, shown 100
    std::array<TLed, kLedCount> Ledy{};

    // The defaults: ID 0, 32 steps, common divisor 100 (stored 99), every output cleared.
    void Clear() { *this = TSimple_Konfig(); }
    std::array<uint8_t, kSize> ToBytes() const;
    static TSimple_Konfig FromBytes(std::span<const uint8_t, kSize> bytes);

    // nM is the "Simple" element: children ID, Pattern_Max, CzasDiv_100ms and Ledy with
    // the children 0 to 14. Existing children are reused, so their order is kept.
    void ZapiszDoXML(xml::TqvXMLNode& nM) const;
    // Clears, then reads what is there; ID is not read.
    void CzytajZXML(const xml::TqvXMLNode& nM);

    // A ".klv" file. Reading never fails on content: what is missing or unreadable keeps
    // its default. Throws xml::XmlError when the file exists but cannot be opened.
    void CzytajZPliku(const QString& NazwaPliku);
    // Written beside the target and renamed over it, so a failed write leaves the old
    // file as it was. Throws xml::XmlError when the file cannot be written.
    void ZapiszDoPliku(const QString& NazwaPliku) const;

    bool operator==(const TSimple_Konfig&) const = default;
};

using TLed = TSimple_Konfig::TLed;

// Exactly Pattern_Max characters; character k (from 1) is "1" when bit k - 1 is set.
// Positions past the 32nd are "0".
QString PatternToText(uint32_t Pattern, int Pattern_Max);
// Bit k - 1 for every "1" at position k = 1..32; anything else, and anything past the
// 32nd character, leaves its bit clear.
uint32_t TextToPattern(const QString& text);

// Divisors as the user sees them (1..65536) and as they are stored (0..65535).
inline uint32_t DivToShown(uint16_t stored)
{
    return uint32_t(stored) + 1;
}
// Shown values outside 1..65536 are taken as the nearest end.
uint16_t DivFromShown(uint32_t shown);

} // namespace klv05::ledmodule

#endif
