// Arbitrary bytes as a ".klv" file: loaded as the file reader loads it, read into the
// configuration record, written again and read back. Traps when the record does not
// survive that (ID aside, which files do not carry back), or when its bytes do not
// decode to the same record.
#include "ledmodule/simple_konfig.h"
#include "xml/qvXML.h"

#include <cstddef>
#include <cstdint>

using namespace klv05::ledmodule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    klv05::xml::TqvXML doc;
    doc.LoadFromBytes(QByteArrayView(data, qsizetype(size)));
    TSimple_Konfig k;
    k.CzytajZXML(doc.ByName(QStringLiteral("Simple")));

    if (TSimple_Konfig::FromBytes(k.ToBytes()) != k)
        __builtin_trap();
    for (const TLed& led : k.Ledy)
        if (TextToPattern(PatternToText(led.Pattern, 32)) != led.Pattern ||
            PatternToText(led.Pattern, k.Pattern_Max).size() != k.Pattern_Max)
            __builtin_trap();

    klv05::xml::TqvXML out;
    out.AddInfoNode()->Attr.ByName(QStringLiteral("typ")).SetValue(QStringLiteral("Simple"));
    k.ZapiszDoXML(*out.Append(QStringLiteral("Simple")));
    klv05::xml::TqvXML back;
    if (!back.LoadFromBytes(out.SaveToBytes()))
        __builtin_trap();
    TSimple_Konfig again;
    again.CzytajZXML(back.ByName(QStringLiteral("Simple")));
    again.ID = k.ID;
    if (again != k)
        __builtin_trap();
    return 0;
}
