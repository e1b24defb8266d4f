/*
 * Loads a settings file in stages, each of which can end the read with its own error: bytes up to
 * a size limit, then XML, then the "Simple" element. Once that element is found the load succeeds,
 * and values that are absent only add their row to the missing list. That list is worked out from
 * the XML itself, by asking for each value with two different defaults. Reason turns the error
 * into the text for the user.
 */
#include "ledmodule/klv_file.h"

#include "framework/file_io.h"
#include "xml/qvXML.h"

namespace klv05::ledmodule {
namespace {

using xml::TqvXMLNode;

// An output's row counts as complete only when all of these can be read. A name added here makes
// files without it report that output as missing.
const char* const kLedAttributes[] = {"cfg",          "Pattern",     "Czas0Div",  "Czas1Div",
                                      "FadeON_Krok", "FadeOFF_Krok", "CzasFadeDiv", "MaxJasnosc"};

// A value is there when two different defaults give the same result.
bool HasChildValue(const TqvXMLNode& node, const char* name)
{
    // A stored 7 comes back as 7 from both calls; an absent value comes back as 0 and then 1,
    // which differ.
    const QString n = QString::fromLatin1(name);
    return node.NodeValueDf(n, int64_t(0)) == node.NodeValueDf(n, int64_t(1));
}

bool HasAttrValue(const TqvXMLNode& node, const char* name)
{
    const QString n = QString::fromLatin1(name);
    return node.Attr.AttrValueDf(n, int64_t(0)) == node.Attr.AttrValueDf(n, int64_t(1));
}

QStringList MissingRows(const TqvXMLNode& simple)
{
    QStringList missing;
    if (!HasChildValue(simple, "CzasDiv_100ms"))
        missing << QStringLiteral("Dzielnik czasu do algorytmu");
    if (!HasChildValue(simple, "Pattern_Max"))
        missing << QStringLiteral("Długość algorytmu");
    const TqvXMLNode* ledy = simple.NodeByName(QStringLiteral("Ledy"));
    for (int i = 0; i < TSimple_Konfig::kLedCount; ++i) {
        // Without a "Ledy" element there is nothing to look in, so every output is reported.
        const TqvXMLNode* led = ledy != nullptr ? ledy->NodeByName(QString::number(i)) : nullptr;
        bool complete = led != nullptr;
        // The && stops at the first false, so *led is not touched when the output's element is
        // absent.
        for (const char* attr : kLedAttributes)
            complete = complete && HasAttrValue(*led, attr);
        if (!complete)
            missing << OutputName(i);
    }
    return missing;
}

} // namespace

QString OutputName(int output)
{
    // Output 8 is L8, 9 is H0 and 14 is H5.
    return output < 9 ? QStringLiteral("L%1").arg(output) : QStringLiteral("H%1").arg(output - 9);
}

QString KlvFileRead::Reason() const
{
    if (!error)
        return {};
    switch (*error) {
    case KlvFileError::NoSuchFile:
        return QStringLiteral("plik nie istnieje");
    case KlvFileError::CannotOpen:
        return QStringLiteral("nie można odczytać pliku (%1)").arg(detail);
    case KlvFileError::TooLarge:
        return QStringLiteral("plik jest większy niż 1 MiB, a plik nastaw nigdy nie jest tak duży");
    case KlvFileError::NotXml:
        return QStringLiteral("plik nie jest dokumentem XML");
    case KlvFileError::NoSettings:
        return QStringLiteral("w pliku nie ma nastaw (brak elementu \"Simple\")");
    }
    return {};
}

KlvFileRead ReadKlvFile(const QString& path)
{
    KlvFileRead result;
    const framework::FileReadResult read = framework::ReadFileAtMost(path, kMaxKlvFileBytes);
    if (!read) {
        switch (*read.error) {
        case framework::FileReadError::NoSuchFile:
            result.error = KlvFileError::NoSuchFile;
            break;
        case framework::FileReadError::TooLarge:
            result.error = KlvFileError::TooLarge;
            break;
        case framework::FileReadError::CannotOpen:
        // A failed open and a failed read share one error, since the user's text speaks only of a
        // file that cannot be read.
        case framework::FileReadError::CannotRead:
            result.error = KlvFileError::CannotOpen;
            break;
        }
        result.detail = read.detail;
        return result;
    }
    xml::TqvXML doc;
    if (!doc.LoadFromBytes(read.bytes)) {
        result.error = KlvFileError::NotXml;
        return result;
    }
    const TqvXMLNode* simple = doc.NodeByName(QStringLiteral("Simple"), false);
    if (simple == nullptr) {
        result.error = KlvFileError::NoSettings;
        return result;
    }
    result.konfig.CzytajZXML(*simple);
    // Looks at the XML node and not at konfig, where a default can no longer be told from an equal
    // value that was stored.
    result.missing = MissingRows(*simple);
    return result;
}

} // namespace klv05::ledmodule
