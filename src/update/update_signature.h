#ifndef KLV05_UPDATE_UPDATE_SIGNATURE_H
#define KLV05_UPDATE_UPDATE_SIGNATURE_H

// The maker's Ed25519 signature over a descriptor's exact bytes, and the checks a signed
// descriptor has to pass before its files are offered.
//
// The signature file "<ProgramID>.upd.sig" lies beside the descriptor on the server:
//     KLV05-update-signature-ed25519-v1 LF
//     128 hexadecimal digits (the 64-byte detached signature) LF
// Nothing else: no blanks, no CR, no further lines; the last LF may be missing.
// The maker's secret key file is the same shape under "KLV05-update-secret-key-ed25519-v1"
// (seed and public key, 64 bytes); the public key is 64 hexadecimal digits.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace klv05::update {

class TDaneUpdate;

inline constexpr char kSignatureFileHeader[] = "KLV05-update-signature-ed25519-v1";
inline constexpr char kSecretKeyFileHeader[] = "KLV05-update-secret-key-ed25519-v1";
// Largest signature file taken from the server.
inline constexpr int64_t kMaxSignatureFileBytes = 4096;

using PublicKey = std::array<uint8_t, 32>;
using SecretKey = std::array<uint8_t, 64>;
using Signature = std::array<uint8_t, 64>;

// Exactly 64 hexadecimal digits (either case), nothing around them.
std::optional<PublicKey> ParsePublicKey(QByteArrayView hex);
std::optional<PublicKey> ParsePublicKey(const QString& hex);
QByteArray PublicKeyHex(const PublicKey& key);

std::optional<Signature> ParseSignatureFile(QByteArrayView text);
QByteArray FormatSignatureFile(const Signature& signature);

// A secret key file whose public half does not belong to its seed is refused.
std::optional<SecretKey> ParseSecretKeyFile(QByteArrayView text);
QByteArray FormatSecretKeyFile(const SecretKey& key);
PublicKey PublicKeyOf(const SecretKey& key);

struct KeyPair
{
    PublicKey Public{};
    SecretKey Secret{};
};
KeyPair GenerateKeyPair();
// The same pair every time for the same seed (tests and fuzz targets).
KeyPair KeyPairFromSeed(const std::array<uint8_t, 32>& seed);

Signature SignBytes(QByteArrayView message, const SecretKey& key);
bool VerifyBytes(QByteArrayView message, const Signature& signature, const PublicKey& key);

enum class SignatureCheck { Ok, Malformed, Mismatch };
// The signature file's signature checked over the descriptor's bytes.
SignatureCheck VerifySignatureFile(QByteArrayView descriptor, QByteArrayView signatureFile, const PublicKey& key);

// Expiry element text: UTC, ISO 8601 with "Z" ("2027-01-31T23:59:59Z").
QString FormatExpiry(const QDateTime& t);
// Invalid unless the text is a full ISO 8601 date and time with a zone.
QDateTime ParseExpiry(const QString& text);

// Why a signed descriptor with files is refused, one Polish sentence; empty when it may be
// offered. It needs a serial not below `installedSerial`, an expiry after `now`, and for
// every file its download size and digest, for every change log its size and digest.
QString SignedDescriptorRefusal(const TDaneUpdate& data, int64_t installedSerial, const QDateTime& now);

// The serial kept beside the program: one decimal number and a line end. 0 for a text
// that is not exactly that.
int64_t ParseSerialFile(QByteArrayView text);
QByteArray FormatSerialFile(int64_t serial);

} // namespace klv05::update

#endif
