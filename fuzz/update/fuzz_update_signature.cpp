// Arbitrary bytes as a signature file, a public key and a maker's key file: each is read
// strictly, and whatever is read is written back as the same text (digits in lower case,
// the line end the writer always puts).
#include "update/update_signature.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace klv05::update;

namespace {

// The text as the writer would have made it, if it was one it could have made.
QByteArray Normalised(QByteArrayView in)
{
    QByteArray out = in.toByteArray().toLower();
    if (!out.endsWith('\n'))
        out += '\n';
    return out;
}

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView in(data, qsizetype(size));
    if (const std::optional<Signature> sig = ParseSignatureFile(in)) {
        const QByteArray text = FormatSignatureFile(*sig);
        Require(ParseSignatureFile(text) == sig);
        // Only the digits may differ in case from what the writer makes.
        Require(Normalised(in) == text.toLower());
    }
    if (const std::optional<PublicKey> key = ParsePublicKey(in)) {
        Require(PublicKeyHex(*key) == in.toByteArray().toLower());
        Require(ParsePublicKey(QString::fromLatin1(PublicKeyHex(*key))) == key);
    }
    if (const std::optional<SecretKey> key = ParseSecretKeyFile(in)) {
        Require(ParseSecretKeyFile(FormatSecretKeyFile(*key)) == key);
        Require(Normalised(in) == FormatSecretKeyFile(*key).toLower());
    }
    volatile int64_t serial = ParseSerialFile(in);
    if (serial > 0)
        Require(ParseSerialFile(FormatSerialFile(serial)) == serial);
    return 0;
}
