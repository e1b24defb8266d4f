/*
 * Signs and verifies bytes with libsodium's Ed25519 functions, and converts keys, signatures,
 * serials and expiry times to and from strict text forms. The hex parsers share DecodeHexExact,
 * which gives nothing on a wrong length or digit, so a value is either complete or absent.
 * Functions that make keys, sign or verify run EnsureSodium first, which throws if the library
 * cannot start. A descriptor is checked by VerifySignatureFile, which parses the signature file
 * and then verifies the signature over the raw bytes.
 */
#include "update/update_signature.h"

#include "update/QVUpdateDef.h"
#include "update/update_verifier.h"

#include <QRegularExpression>

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace klv05::update {

namespace {

// libsodium gets these arrays as bare pointers and reads or writes its own fixed sizes, so a
// difference in size has to stop the build.
static_assert(crypto_sign_PUBLICKEYBYTES == std::tuple_size_v<PublicKey>);
static_assert(crypto_sign_SECRETKEYBYTES == std::tuple_size_v<SecretKey>);
static_assert(crypto_sign_BYTES == std::tuple_size_v<Signature>);
static_assert(crypto_sign_SEEDBYTES == 32);

void EnsureSodium()
{
    // Safe to call from several threads; later calls return 1.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly 2*N hexadecimal digits into N bytes.
template <size_t N>
std::optional<std::array<uint8_t, N>> DecodeHexExact(QByteArrayView hex)
{
    // Checked before the loop, which reads two digits for each byte without looking at the length
    // again.
    if (size_t(hex.size()) != 2 * N)
        return std::nullopt;
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) {
        const int hi = HexDigitValue(hex[qsizetype(2 * i)]);
        const int lo = HexDigitValue(hex[qsizetype(2 * i + 1)]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "a3", hi is 10 and lo is 3: 10 * 16 + 3 = 163.
        out[i] = uint8_t(hi << 4 | lo);
    }
    return out;
}

template <size_t N>
QByteArray EncodeHex(const std::array<uint8_t, N>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(N)).toHex();
}

// "<header> LF <2N hex digits> [LF]" and nothing else.
template <size_t N>
std::optional<std::array<uint8_t, N>> ParseHeaderedHex(QByteArrayView text, QByteArrayView header)
{
    // The length test comes before the index: a text that is just the header has no character at
    // header.size().
    if (!text.startsWith(header) || text.size() <= header.size() || text[header.size()] != '\n')
        return std::nullopt;
    QByteArrayView rest = text.sliced(header.size() + 1);
    // Only one line end is taken off; a second one, or a CR, makes the length wrong and
    // DecodeHexExact refuses it.
    if (rest.endsWith('\n'))
        rest.chop(1);
    return DecodeHexExact<N>(rest);
}

template <size_t N>
QByteArray FormatHeaderedHex(const std::array<uint8_t, N>& bytes, const char* header)
{
    return QByteArray(header) + '\n' + EncodeHex(bytes) + '\n';
}

} // namespace

std::optional<PublicKey> ParsePublicKey(QByteArrayView hex)
{
    return DecodeHexExact<std::tuple_size_v<PublicKey>>(hex);
}

std::optional<PublicKey> ParsePublicKey(const QString& hex)
{
    // toLatin1 replaces characters it cannot represent, so anything beyond ASCII is turned away
    // before the conversion.
    for (const QChar c : hex)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    return ParsePublicKey(QByteArrayView(hex.toLatin1()));
}

QByteArray PublicKeyHex(const PublicKey& key)
{
    return EncodeHex(key);
}

std::optional<Signature> ParseSignatureFile(QByteArrayView text)
{
    return ParseHeaderedHex<std::tuple_size_v<Signature>>(text, kSignatureFileHeader);
}

QByteArray FormatSignatureFile(const Signature& signature)
{
    return FormatHeaderedHex(signature, kSignatureFileHeader);
}

std::optional<SecretKey> ParseSecretKeyFile(QByteArrayView text)
{
    std::optional<SecretKey> key = ParseHeaderedHex<std::tuple_size_v<SecretKey>>(text, kSecretKeyFileHeader);
    if (!key)
        return std::nullopt;
    // The seed must give the public half the file carries: a damaged file is not used
    // to sign what no client could verify.
    std::array<uint8_t, 32> seed{};
    // libsodium's secret key is the 32-byte seed followed by the 32-byte public key, so the first
    // half is enough to make the pair again and compare all 64 bytes.
    std::memcpy(seed.data(), key->data(), seed.size());
    const KeyPair again = KeyPairFromSeed(seed);
    // Unlike a plain memset, this is not dropped by the optimiser when the buffer is not read
    // again.
    sodium_memzero(seed.data(), seed.size());
    if (again.Secret != *key)
        return std::nullopt;
    return key;
}

QByteArray FormatSecretKeyFile(const SecretKey& key)
{
    return FormatHeaderedHex(key, kSecretKeyFileHeader);
}

PublicKey PublicKeyOf(const SecretKey& key)
{
    EnsureSodium();
    PublicKey pub{};
    crypto_sign_ed25519_sk_to_pk(pub.data(), key.data());
    return pub;
}

KeyPair GenerateKeyPair()
{
    EnsureSodium();
    KeyPair pair;
    crypto_sign_keypair(pair.Public.data(), pair.Secret.data());
    return pair;
}

KeyPair KeyPairFromSeed(const std::array<uint8_t, 32>& seed)
{
    EnsureSodium();
    KeyPair pair;
    crypto_sign_seed_keypair(pair.Public.data(), pair.Secret.data(), seed.data());
    return pair;
}

Signature SignBytes(QByteArrayView message, const SecretKey& key)
{
    EnsureSodium();
    Signature sig{};
    // The length pointer may be null because a detached signature has a fixed size.
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         static_cast<unsigned long long>(message.size()), key.data());
    return sig;
}

bool VerifyBytes(QByteArrayView message, const Signature& signature, const PublicKey& key)
{
    EnsureSodium();
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       static_cast<unsigned long long>(message.size()), key.data()) == 0;
}

SignatureCheck VerifySignatureFile(QByteArrayView descriptor, QByteArrayView signatureFile, const PublicKey& key)
{
    const std::optional<Signature> sig = ParseSignatureFile(signatureFile);
    if (!sig)
        return SignatureCheck::Malformed;
    return VerifyBytes(descriptor, *sig, key) ? SignatureCheck::Ok : SignatureCheck::Mismatch;
}

QString FormatExpiry(const QDateTime& t)
{
    // ISODate leaves out fractions of a second. 01:00:00 at +02:00 is written as 23:00:00Z of the
    // day before.
    return t.toUTC().toString(Qt::ISODate);
}

QDateTime ParseExpiry(const QString& text)
{
    const QString t = text.trimmed();
    // A date alone or a time without a zone would depend on the reader's clock settings;
    // fractions of a second would not survive being written again.
    static const QRegularExpression form(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$"));
    if (!form.match(t).hasMatch())
        return {};
    const QDateTime d = QDateTime::fromString(t, Qt::ISODate);
    // The pattern tests only the shape: "2027-02-30T00:00:00Z" matches it and is rejected here.
    return d.isValid() ? d.toUTC() : QDateTime();
}

QString SignedDescriptorRefusal(const TDaneUpdate& data, int64_t installedSerial, const QDateTime& now)
{
    return UpdateErrorText(VerifySignedRelease(data, installedSerial, now));
}

int64_t ParseSerialFile(QByteArrayView text)
{
    if (text.endsWith('\n'))
        text.chop(1);
    // A number of 18 digits is below 10^18, well within int64_t, so the sum below cannot overflow.
    // The 0 for bad text is lower than any serial VerifySignedRelease accepts.
    if (text.isEmpty() || text.size() > 18)
        return 0;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

QByteArray FormatSerialFile(int64_t serial)
{
    return QByteArray::number(qint64(serial)) + '\n';
}

} // namespace klv05::update
