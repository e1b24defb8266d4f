#ifndef KLV05_UPDATE_UPDATE_VERIFIER_H
#define KLV05_UPDATE_UPDATE_VERIFIER_H

// The updater's checks of what the server sends, as pure functions: the descriptor's
// signature, the signed release (serial, expiry, stated sizes and digests), the paths an
// entry names, and the sizes and digests of what was downloaded. Each gives the reason to
// refuse, or nothing when the thing may be taken. No network, no files.

#include "update/update_error.h"
#include "update/update_signature.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace klv05::update {

class TDaneUpdate;
class TPlikUpdate;

// What is wrong with a path from the server, which has to stay inside the folder it is
// relative to; nothing when it does. An empty path has no fault here.
std::optional<PathFault> ServerPathFault(const QString& path);
// A program ID a redirect may lead to: one name, no path.
bool IsProgramId(const QString& id);

// The descriptor fetched for `id` against the signature file beside it (nothing when the
// server had none).
std::optional<UpdateError> VerifyDescriptorSignature(const PublicKey& key, const QString& id,
                                                     QByteArrayView descriptor,
                                                     const std::optional<QByteArray>& signatureFile);
// A signed descriptor has to be about our program.
std::optional<UpdateError> VerifyOfferedProgram(const TDaneUpdate& data, const QString& programId);
// A signed descriptor with files needs a serial not below `installedSerial`, an expiry
// after `now`, and for every file its download size and digest, for every change log its
// size and digest.
std::optional<UpdateError> VerifySignedRelease(const TDaneUpdate& data, int64_t installedSerial, const QDateTime& now);

// The paths of one entry: its address, destination and change log stay inside their
// folders, and address and destination are given (a destination may be left out when a
// registered file says where it goes: `destinationKnown`).
std::optional<UpdateError> VerifyEntryPaths(const TPlikUpdate& e, bool destinationKnown);

// A signed change log as published by entry e: received (`got`), of its stated size and
// digest. fileId names the file as the program knows it.
std::optional<UpdateError> VerifySignedChangeLog(const QString& fileId, const TPlikUpdate& e, bool got,
                                                 QByteArrayView content);
// A downloaded file of a signed offer has exactly its stated size.
std::optional<UpdateError> VerifyDownloadSize(const QString& fileId, int64_t received, int64_t stated);
// The installed form of a file against its digest (lower-case hex; empty: none given).
std::optional<UpdateError> VerifyDigest(const QString& fileId, QByteArrayView data, const QString& sha256);

} // namespace klv05::update

#endif
