// Arbitrary bytes into the firmware package reader. The first byte picks the form:
//   bit 0: the rest is enciphered with the package key first, so the enciphered reader
//          deciphers it back and parses it (the marker must then stand in the first four
//          bytes); a package read so is written enciphered again and read back;
//   otherwise the rest goes to the plain document reader, and with bit 1 also as it is
//          to the enciphered reader; a package read so is written as a document and read
//          back (keying the cipher costs more than the rest, so only bit 0 pays for it).
// Traps when reading back does not give the same blocks, or when preparing the package
// for programming breaks its pages.
#include "firmware/Diamond.h"
#include "firmware/pf_Firmware.h"
#include "xml/qvXML.h"

#include <cstddef>
#include <cstdint>

using namespace klv05::firmware;

namespace {

bool SameBlocks(const Tpf_Firmware& a, const Tpf_Firmware& b)
{
    if (a.FlashDatas.Count() != b.FlashDatas.Count())
        return false;
    for (int i = 0; i < a.FlashDatas.Count(); ++i) {
        const TBloki& x = a.FlashDatas[i].Bloki;
        const TBloki& y = b.FlashDatas[i].Bloki;
        if (x.Count() != y.Count() ||
            a.FlashDatas[i].FlashInfo.PageSize() != b.FlashDatas[i].FlashInfo.PageSize())
            return false;
        for (int k = 0; k < x.Count(); ++k)
            if (x[k].Adres != y[k].Adres || x[k].Dane != y[k].Dane)
                return false;
    }
    return true;
}

void CheckPackage(const Tpf_Firmware& fw, bool enciphered)
{
    // Big packages (zero-padded blocks) only cost time here.
    uint64_t bytes = 0;
    for (int i = 0; i < fw.FlashDatas.Count(); ++i)
        bytes += fw.FlashDatas[i].Bloki.FlashSize();
    if (bytes > 256 * 1024)
        return;
    Tpf_Firmware again;
    if (enciphered) {
        if (!again.ReadFromBytes_Enciphered(fw.WriteToBytes_Enciphered()))
            __builtin_trap();
    } else {
        klv05::xml::TqvXML out;
        fw.ZapiszDoXML(out.ByName(QStringLiteral("xFW")));
        klv05::xml::TqvXML in;
        if (!in.LoadFromBytes(out.SaveToBytes()))
            __builtin_trap();
        again.CzytajZXML(in.ByName(QStringLiteral("xFW")));
    }
    if (!SameBlocks(fw, again))
        __builtin_trap();
    Tpf_Firmware copy;
    copy.Assign(fw);
    if (!SameBlocks(fw, copy))
        __builtin_trap();

    copy.PrzygotujDaneDoProgramowania();
    for (int i = 0; i < copy.FlashDatas.Count(); ++i) {
        const TFlashData& set = copy.FlashDatas[i];
        for (int k = 0; k < set.Bloki.Count(); ++k)
            if (set.Bloki[k].Dane.size() != set.FlashInfo.PageSize() ||
                (k > 0 && set.Bloki[k].Adres <= set.Bloki[k - 1].Adres))
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    Tpf_Firmware fw;
    if (data[0] & 1) {
        EncipherBytes(input, kDefaultPackageKey);
        if (fw.ReadFromBytes_Enciphered(input))
            CheckPackage(fw, true);
        return 0;
    }
    if ((data[0] & 2) && fw.ReadFromBytes_Enciphered(input))
        CheckPackage(fw, true);
    try {
        klv05::xml::TqvXML doc;
        doc.LoadFromBytes(input);
        fw.CzytajZXML(doc.ByName(QStringLiteral("xFW")));
    } catch (const klv05::xml::XmlError&) {
        return 0; // an impossible build date
    }
    CheckPackage(fw, false);
    return 0;
}
