#ifndef KLV05_LEDMODULE_KLV_FILE_H
#define KLV05_LEDMODULE_KLV_FILE_H

// Reading a ".klv" settings file that a user picked, so that a wrong file cannot replace
// what the window shows: a file larger than any settings file, one that is not XML and one
// without the "Simple" element are refused with the reason; one that lacks some values
// still loads (their defaults), and the reader says which rows took defaults.

#include "ledmodule/simple_konfig.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace klv05::ledmodule {

// A settings file is about 6 KB; anything near this is not one.
inline constexpr qint64 kMaxKlvFileBytes = qint64(1) << 20;

enum class KlvFileError {
    NoSuchFile,
    CannotOpen,
    TooLarge,
    NotXml,
    NoSettings, // parses, but has no top-level "Simple" element
};

struct KlvFileRead
{
    std::optional<KlvFileError> error;
    QString detail;        // the system's reason for CannotOpen
    TSimple_Konfig konfig; // what was read, when there is no error
    // The rows some value of which was missing or unreadable and took its default, in the
    // window's order: "Dzielnik czasu do algorytmu", "Długość algorytmu", then L0 to H5.
    QStringList missing;

    explicit operator bool() const { return !error.has_value(); }
    // The reason in the user's words, e.g. "plik jest większy niż 1 MiB".
    QString Reason() const;
};

KlvFileRead ReadKlvFile(const QString& path);

// The outputs as the module's hardware names them: L0..L8, H0..H5.
QString OutputName(int output);

} // namespace klv05::ledmodule

#endif
