// Arbitrary text as the local version file's string form (the form kept for hidden
// updates): read, looked up, changed, written and read again.
#include "update/QVUpdateDef.h"

#include <cstddef>
#include <cstdint>

using namespace klv05::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TPlikVer v;
    v.CzytajZString(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    uint64_t sum = 0;
    for (int i = 0; i < v.Count(); ++i)
        sum += uint64_t(v.Wersja(v[i].PlikID).size());
    v.SetWersja(QStringLiteral("KLV05_Konfig"), QStringLiteral("1.0.0.0"));
    TPlikVer again;
    again.CzytajZString(v.ZapiszDoString());
    volatile uint64_t sink = sum + uint64_t(again.Count());
    (void)sink;
    return 0;
}
