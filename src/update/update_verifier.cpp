/*
 * Tests a descriptor, its entries and downloaded content against what was signed or stated, and
 * hands back the first fault found or nothing. No state is kept between calls, so each function
 * relies on its arguments alone. The path checks share ServerPathFault, and the digest checks
 * share Sha256Hex, which writes lower-case digits. VerifySignedRelease tests only that sizes and
 * digests are stated in a usable form; the functions at the end compare received content with
 * them.
 */
#include "update/update_verifier.h"

#include "update/QVUpdateDef.h"

#include <QCryptographicHash>

namespace klv05::update {

namespace {

bool IsSha256Hex(const QString& hex)
{
    // A SHA-256 digest is 32 bytes, so 64 digits; both letter cases pass.
    if (hex.size() != 64)
        return false;
    for (const QChar c : hex)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

QByteArray Sha256Hex(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace

std::optional<PathFault> ServerPathFault(const QString& path)
{
    if (path.contains(u'\\'))
        return PathFault::Backslash;
    if (path.startsWith(u'/'))
        return PathFault::Absolute;
    // Whole pieces are compared: "a/../b" is refused, while "a..b/c" passes.
    for (const QString& piece : path.split(u'/'))
        if (piece == QLatin1String(".."))
            return PathFault::ParentStep;
    return std::nullopt;
}

bool IsProgramId(const QString& id)
{
    // Backslashes and ".." are caught by ServerPathFault, so just the empty text and an inner "/"
    // are left to test here.
    return !id.isEmpty() && !ServerPathFault(id) && !id.contains(u'/');
}

std::optional<UpdateError> VerifyDescriptorSignature(const PublicKey& key, const QString& id,
                                                     QByteArrayView descriptor,
                                                     const std::optional<QByteArray>& signatureFile)
{
    // An empty signature file does not count as missing: it goes on and comes out as Malformed.
    if (!signatureFile)
        return UpdateError{UpdateErrorKind::SignatureMissing, id, {}};
    switch (VerifySignatureFile(descriptor, *signatureFile, key)) {
    case SignatureCheck::Ok: return std::nullopt;
    case SignatureCheck::Malformed: return UpdateError{UpdateErrorKind::SignatureMalformed, id, {}};
    case SignatureCheck::Mismatch: return UpdateError{UpdateErrorKind::SignatureMismatch, id, {}};
    }
    // Reached only with a value outside the enum; it refuses too, so no unforeseen result counts
    // as verified.
    return UpdateError{UpdateErrorKind::SignatureMismatch, id, {}};
}

std::optional<UpdateError> VerifyOfferedProgram(const TDaneUpdate& data, const QString& programId)
{
    if (data.Info.ProgramID.compare(programId, Qt::CaseInsensitive) != 0)
        return UpdateError{UpdateErrorKind::OtherProgram, data.Info.ProgramID, programId};
    return std::nullopt;
}

std::optional<UpdateError> VerifySignedRelease(const TDaneUpdate& data, int64_t installedSerial, const QDateTime& now)
{
    using K = UpdateErrorKind;
    if (data.Info.Numer <= 0)
        return UpdateError{K::NoSerial, {}, {}};
    if (!data.Info.WaznyDo.isValid())
        return UpdateError{K::NoExpiry, {}, {}};
    // An equal serial passes: with 7 installed, 7 and 8 go on and 6 is refused.
    if (data.Info.Numer < installedSerial)
        return UpdateError{K::OlderSerial, QString::number(data.Info.Numer), QString::number(installedSerial)};
    if (data.Info.WaznyDo < now)
        return UpdateError{K::Expired, FormatExpiry(data.Info.WaznyDo), {}};
    // The first entry that falls short refuses the whole descriptor. A change log is optional, but
    // one that is named needs both its size and digest.
    for (int i = 0; i < data.Pliki.Count(); ++i) {
        const TPlikUpdate& e = data.Pliki[i];
        if (e.DwnlSize <= 0 || !IsSha256Hex(e.Sha256))
            return UpdateError{K::FileWithoutDigest, e.PlikID, {}};
        if (!e.ChangeLog.isEmpty() && (e.ChangeLogSize <= 0 || !IsSha256Hex(e.ChangeLogSha256)))
            return UpdateError{K::ChangeLogWithoutDigest, e.PlikID, {}};
    }
    return std::nullopt;
}

std::optional<UpdateError> VerifyEntryPaths(const TPlikUpdate& e, bool destinationKnown)
{
    using K = UpdateErrorKind;
    if (ServerPathFault(e.Adres))
        return UpdateError{K::EntryAddressUnsafe, e.PlikID, e.Adres};
    if (ServerPathFault(e.PlikPath))
        return UpdateError{K::EntryDestinationUnsafe, e.PlikID, e.PlikPath};
    if (ServerPathFault(e.ChangeLog))
        return UpdateError{K::EntryChangeLogUnsafe, e.PlikID, e.ChangeLog};
    // ServerPathFault finds nothing wrong with an empty text, so missing and blank values need
    // their own tests. An empty change log is accepted, as an entry need not have one.
    if (e.Adres.trimmed().isEmpty())
        return UpdateError{K::EntryAddressEmpty, e.PlikID, {}};
    if (e.PlikPath.trimmed().isEmpty() && !destinationKnown)
        return UpdateError{K::EntryDestinationEmpty, e.PlikID, {}};
    return std::nullopt;
}

std::optional<UpdateError> VerifySignedChangeLog(const QString& fileId, const TPlikUpdate& e, bool got,
                                                 QByteArrayView content)
{
    // The stated digest is put in lower case because IsSha256Hex admits capitals and Sha256Hex
    // writes none.
    if (!got || content.size() != e.ChangeLogSize || Sha256Hex(content) != e.ChangeLogSha256.toLower().toLatin1())
        return UpdateError{UpdateErrorKind::ChangeLogDiffers, fileId, {}};
    return std::nullopt;
}

std::optional<UpdateError> VerifyDownloadSize(const QString& fileId, int64_t received, int64_t stated)
{
    if (received != stated)
        return UpdateError{UpdateErrorKind::SizeDiffers, fileId, {}};
    return std::nullopt;
}

std::optional<UpdateError> VerifyDigest(const QString& fileId, QByteArrayView data, const QString& sha256)
{
    // The comparison is exact, so sha256 has to be in lower case already.
    if (!sha256.isEmpty() && Sha256Hex(data) != sha256.toLatin1())
        return UpdateError{UpdateErrorKind::DigestDiffers, fileId, {}};
    return std::nullopt;
}

} // namespace klv05::update
