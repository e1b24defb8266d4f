// Arbitrary bytes as a post-update script: read as the finaliser reads it (Booleans by
// letters only), paths prefixed as for a roll-back, written back and read again. Nothing
// is performed.
#include "update/QVUpdateFinalEXE_Data.h"
#include "xml/conversions.h"

#include <cstddef>
#include <cstdint>

using namespace klv05;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xml::SetBooleanTextMode(xml::BooleanTextMode::LettersOnly);
    update::TQVUpdateFinalEXE_Data s;
    s.ReadFromBytes(QByteArrayView(data, qsizetype(size)));
    s.DodajKatalogDoSciezek(QStringLiteral("/opt/klv05"));
    update::TQVUpdateFinalEXE_Data again;
    again.ReadFromBytes(s.WriteToBytes());
    volatile uint64_t sink = uint64_t(again.Count()) + again.Aktualizacja;
    (void)sink;
    return 0;
}
