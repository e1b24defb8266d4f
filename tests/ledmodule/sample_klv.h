#ifndef KLV05_TESTS_LEDMODULE_SAMPLE_KLV_H
#define KLV05_TESTS_LEDMODULE_SAMPLE_KLV_H

// The ".klv" file the store commands' tests send: output 3 used and negated, pattern 0x0F,
// 60 % at most, 8 steps. In the module's flash its record starts at 0x08007C00 with ID 0xA5,
// 8 steps and the common divisor 99 (0x0063).

#include "ledmodule/simple_konfig.h"

#include <QString>

namespace klv05::ledmodule {

inline constexpr const char* kSampleRecordInFlash = ":020000040800F2\n:107C0000A5086300";

inline TSimple_Konfig WriteSampleKlv(const QString& path)
{
    TSimple_Konfig k;
    k.Pattern_Max = 8;
    k.Ledy[3].cfg = kCfgUsed | kCfgNegated;
    k.Ledy[3].Pattern = 0x0F;
    k.Ledy[3].MaxJasnosc = 60;
    k.ZapiszDoPliku(path);
    return k;
}

} // namespace klv05::ledmodule

#endif
