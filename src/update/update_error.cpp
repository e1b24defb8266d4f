/*
 * Turns an error value into the two things callers need: the group they branch on and the Polish
 * sentence the user reads. GroupOf and UpdateErrorText each switch over the kinds, so a new kind
 * needs a case in both. The sentences are filled from detail and cause, whose meaning depends on
 * the kind, so the code that creates an error has to put the right particular in the right field.
 * Nothing here keeps state, and the calls can come in any order.
 */
#include "update/update_error.h"

#include "update/update_verifier.h"

namespace klv05::update {

UpdateErrorGroup GroupOf(UpdateErrorKind kind)
{
    using K = UpdateErrorKind;
    // There is no default, so compilers that check switches over enums can warn when a new kind
    // has no group.
    switch (kind) {
    case K::DescriptorUnreachable: return UpdateErrorGroup::Unreachable;
    case K::BadPublicKey:
    case K::SignatureMissing:
    case K::SignatureMalformed:
    case K::SignatureMismatch:
    case K::OtherProgram:
    case K::NoSerial:
    case K::NoExpiry:
    case K::OlderSerial:
    case K::Expired:
    case K::FileWithoutDigest:
    case K::ChangeLogWithoutDigest:
    case K::ChangeLogDiffers: return UpdateErrorGroup::Refused;
    case K::RedirectRefused:
    case K::EntryAddressUnsafe:
    case K::EntryDestinationUnsafe:
    case K::EntryChangeLogUnsafe:
    case K::EntryAddressEmpty:
    case K::EntryDestinationEmpty:
    case K::EntryThroughSymlink: return UpdateErrorGroup::EntrySkipped;
    case K::SystemPackage:
    case K::FolderNotWritable: return UpdateErrorGroup::NotInstallable;
    case K::TooLarge:
    case K::PrivateFolder:
    case K::FtpUnreachable:
    case K::TransferFailed:
    case K::Cancelled:
    case K::EmptyFile:
    case K::Unpackable:
    case K::SizeDiffers:
    case K::DigestDiffers:
    case K::DownloadNotWritten:
    case K::FileNotWritten:
    case K::NoRollBackScript:
    case K::FinaliserNotWritten:
    case K::CancelledByOwner:
    case K::ScriptFile: return UpdateErrorGroup::Failed;
    }
    // Only a value outside the enumerators gets here; it counts as a failure.
    return UpdateErrorGroup::Failed;
}

namespace {

// The error carries the refused path and not the fault, so the fault is worked out again here by
// ServerPathFault. The result is the tail of a sentence whose subject the caller puts in front.
QString PathFaultText(const QString& path)
{
    // If the check finds no fault in the path, the text falls back to the one for ParentStep, so
    // the sentence is never left without a reason.
    switch (ServerPathFault(path).value_or(PathFault::ParentStep)) {
    case PathFault::Backslash: return QStringLiteral("zawiera znak „\\”");
    case PathFault::Absolute: return QStringLiteral("jest ścieżką bezwzględną");
    case PathFault::ParentStep: return QStringLiteral("zawiera „..”");
    }
    return {};
}

// Common frame for the entries left out: file ID first, then the reason, as in "Plik X pominięty:
// adres jest pusty".
QString Skipped(const QString& fileId, const QString& why)
{
    return QStringLiteral("Plik %1 pominięty: %2").arg(fileId, why);
}

} // namespace

// Each case uses the fields as the kind defines them; swapping detail and cause would still
// compile but give a wrong sentence.
QString UpdateErrorText(const UpdateError& e)
{
    using K = UpdateErrorKind;
    const QString& d = e.detail;
    const QString& c = e.cause;
    switch (e.kind) {
    // Both values go into one arg call, which replaces the markers in a single pass. With
    // arg(d).arg(c), an escape such as %20 in the address could be taken for a place marker by the
    // second call.
    case K::DescriptorUnreachable: return QStringLiteral("Nie można pobrać %1: %2").arg(d, c);
    case K::BadPublicKey: return QStringLiteral("Klucz publiczny producenta zapisany w programie jest nieprawidłowy.");
    case K::SignatureMissing: return QStringLiteral("Opis aktualizacji %1 nie ma podpisu producenta.").arg(d);
    case K::SignatureMalformed: return QStringLiteral("Podpis opisu aktualizacji %1 ma nieprawidłową postać.").arg(d);
    case K::SignatureMismatch:
        return QStringLiteral("Podpis opisu aktualizacji %1 nie zgadza się z kluczem producenta.").arg(d);
    case K::OtherProgram: return QStringLiteral("Opis aktualizacji dotyczy innego programu (%1), a nie %2.").arg(d, c);
    case K::NoSerial: return QStringLiteral("Opis aktualizacji nie ma numeru wydania.");
    case K::NoExpiry: return QStringLiteral("Opis aktualizacji nie ma daty ważności.");
    // The offered serial comes first: detail 41 and cause 57 read as release 41, lower than the
    // installed 57.
    case K::OlderSerial:
        return QStringLiteral("Opis aktualizacji ma numer wydania %1, niższy niż zainstalowany %2: serwer podaje "
                              "starsze wydanie.")
            .arg(d, c);
    case K::Expired:
        return QStringLiteral("Opis aktualizacji stracił ważność %1: serwer podaje nieaktualne dane.").arg(d);
    case K::FileWithoutDigest:
        return QStringLiteral("Plik %1 nie ma w opisie aktualizacji rozmiaru lub sumy SHA-256.").arg(d);
    case K::ChangeLogWithoutDigest:
        return QStringLiteral("Lista zmian pliku %1 nie ma w opisie aktualizacji rozmiaru lub sumy SHA-256.").arg(d);
    case K::ChangeLogDiffers:
        return QStringLiteral("Lista zmian pliku %1 różni się od opublikowanej (rozmiar lub suma SHA-256).").arg(d);
    case K::RedirectRefused:
        return QStringLiteral("Przekierowanie do „%1” odrzucone: to nie jest identyfikator programu").arg(d);
    // The cause is the refused path itself. It is not shown, only used to find the wording, so a
    // path with a ParentStep fault gives "adres zawiera „..”".
    case K::EntryAddressUnsafe: return Skipped(d, QStringLiteral("adres ") + PathFaultText(c));
    case K::EntryDestinationUnsafe: return Skipped(d, QStringLiteral("ścieżka docelowa ") + PathFaultText(c));
    case K::EntryChangeLogUnsafe: return Skipped(d, QStringLiteral("lista zmian ") + PathFaultText(c));
    case K::EntryAddressEmpty: return Skipped(d, QStringLiteral("adres jest pusty"));
    case K::EntryDestinationEmpty: return Skipped(d, QStringLiteral("ścieżka docelowa jest pusta"));
    case K::EntryThroughSymlink:
        return Skipped(d, QStringLiteral("ścieżka docelowa prowadzi przez dowiązanie symboliczne poza katalog programu"));
    // The marker %1 stands twice in the text, and one arg call fills both with the package name.
    case K::SystemPackage:
        return QStringLiteral("Program zainstalowano z pakietu %1: aktualizacje przychodzą przez menedżer pakietów "
                              "(sudo apt-get update && sudo apt-get install --only-upgrade %1).")
            .arg(d);
    case K::FolderNotWritable:
        return QStringLiteral("Aktualizacji nie można zainstalować w tym miejscu: brak prawa zapisu w katalogu %1 (%2).")
            .arg(d, c);
    // Needs both fields: detail is the number of bytes to download and cause the number allowed.
    case K::TooLarge:
        return QStringLiteral("Aktualizacja jest za duża: %1 bajtów do pobrania, dopuszczalne %2.").arg(d, c);
    // This kind has no detail, so the system's reason fills the only marker.
    case K::PrivateFolder: return QStringLiteral("Nie można utworzyć katalogu tymczasowego: %1").arg(c);
    case K::FtpUnreachable: return QStringLiteral("Brak połączenia z serwerem FTP %1: %2").arg(d, c);
    case K::TransferFailed: return QStringLiteral("Pobieranie %1 nie powiodło się: %2").arg(d, c);
    case K::Cancelled: return QStringLiteral("Przerwano.");
    case K::EmptyFile: return QStringLiteral("Serwer przysłał pusty plik %1.").arg(d);
    case K::Unpackable: return QStringLiteral("Plik %1 nie daje się rozpakować.").arg(d);
    case K::SizeDiffers:
        return QStringLiteral("Plik %1 ma inny rozmiar niż opublikowany, aktualizacja przerwana.").arg(d);
    case K::DigestDiffers:
        return QStringLiteral("Plik %1 różni się od opublikowanego (suma SHA-256), aktualizacja przerwana.").arg(d);
    case K::DownloadNotWritten: return QStringLiteral("Nie można zapisać pobranego pliku %1: %2").arg(d, c);
    case K::FileNotWritten: return QStringLiteral("Nie można zapisać pliku %1: %2").arg(d, c);
    case K::NoRollBackScript: return QStringLiteral("Brak skryptu cofnięcia aktualizacji.");
    case K::FinaliserNotWritten: return QStringLiteral("Nie można przygotować programu kończącego aktualizację.");
    case K::CancelledByOwner: return QStringLiteral("Aktualizacja anulowana.");
    // The detail is already a whole sentence and goes to the user unchanged.
    case K::ScriptFile: return d;
    }
    return d;
}

QString UpdateErrorText(const std::optional<UpdateError>& e)
{
    // The dereference selects the overload for a plain error; passing e itself would call this
    // function again without end.
    return e ? UpdateErrorText(*e) : QString();
}

// Gives one sentence per error, in the same order; no errors give an empty list.
QStringList UpdateErrorTexts(const std::vector<UpdateError>& errors)
{
    QStringList texts;
    for (const UpdateError& e : errors)
        texts << UpdateErrorText(e);
    return texts;
}

} // namespace klv05::update
