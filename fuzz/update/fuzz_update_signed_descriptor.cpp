// Arbitrary bytes as a descriptor signed with a fixed key: the signature over them
// verifies and fails once one byte changes; then the descriptor is read, its signed
// fields checked as the updater checks them, and serial and expiry survive being
// written and read again.
#include "update/QVUpdateDef.h"
#include "update/update_signature.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

using namespace klv05::update;

namespace {

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const KeyPair& FixedKey()
{
    static const KeyPair key = [] {
        std::array<uint8_t, 32> seed{};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = uint8_t(i * 7 + 1);
        return KeyPairFromSeed(seed);
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView in(data, qsizetype(size));
    const KeyPair& key = FixedKey();
    const QByteArray sigFile = FormatSignatureFile(SignBytes(in, key.Secret));
    Require(VerifySignatureFile(in, sigFile, key.Public) == SignatureCheck::Ok);
    if (size > 0) {
        QByteArray changed = in.toByteArray();
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x20);
        Require(VerifySignatureFile(changed, sigFile, key.Public) == SignatureCheck::Mismatch);
    }

    TDaneUpdate d;
    d.ReadFromBytes(in);
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    const int64_t installed = size > 0 ? int64_t(data[0] % 8) : 0;
    const QString refusal = SignedDescriptorRefusal(d, installed, now);
    // An offer that is taken has its serial and expiry in order.
    if (refusal.isEmpty())
        Require(d.Info.Numer >= installed && d.Info.Numer > 0 && d.Info.WaznyDo.isValid() && d.Info.WaznyDo >= now);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    d.ZapiszDoStrumienia(buffer);
    TDaneUpdate again;
    again.ReadFromBytes(buffer.data());
    Require(again.Info.Numer == d.Info.Numer);
    Require(again.Info.WaznyDo == d.Info.WaznyDo);
    return 0;
}
