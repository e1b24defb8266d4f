// Arbitrary bytes as an update descriptor from the server: read, compared as the check
// compares, written back and read again.
#include "update/QVUpdateDef.h"
#include "update/version_compare.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

using namespace klv05::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TDaneUpdate d;
    d.ReadFromBytes(QByteArrayView(data, qsizetype(size)));
    uint64_t sum = uint64_t(d.Info.ProgramID.size() + d.ExtraData.RedirectProgramID.size());
    for (int i = 0; i < d.Pliki.Count(); ++i) {
        const TPlikUpdate& p = d.Pliki[i];
        sum += IsNewerVersion(p.Wersja, d.Pliki[0].Wersja) + uint64_t(p.DwnlSize) + p.Pack;
        sum += d.Pliki.Znajdz(p.PlikID) != nullptr;
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    d.ZapiszDoStrumienia(buffer);
    TDaneUpdate again;
    again.ReadFromBytes(buffer.data());
    volatile uint64_t sink = sum + uint64_t(again.Pliki.Count());
    (void)sink;
    return 0;
}
