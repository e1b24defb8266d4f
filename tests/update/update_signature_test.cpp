// The maker's signature: key and signature file forms, signing and verifying, and the
// fields a signed descriptor must carry.

#include "update/QVUpdateDef.h"
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace klv05::update {
namespace {

// Exercises the signature module in memory: keys come from fixed seeds or are freshly generated, a
// message is signed, written as a signature file, parsed back and verified, and each text form is
// then tried with inputs that must be refused. Parsers report refusal by value: std::nullopt for
// keys and signatures, 0 for a serial, an invalid QDateTime for an expiry. The last test judges
// such fields together through SignedDescriptorRefusal, where an empty string means accepted.
KeyPair TestKey(uint8_t fill)
{
    std::array<uint8_t, 32> seed{};
    seed.fill(fill);
    return KeyPairFromSeed(seed);
}

const QByteArray kHex128 = QByteArray(128, 'a');

TEST(SignatureFile, StrictFormAndRoundTrip)
{
    const KeyPair key = TestKey(1);
    const QByteArray message = "<DaneUpdate/>";
    const Signature sig = SignBytes(message, key.Secret);
    const QByteArray file = FormatSignatureFile(sig);
    EXPECT_EQ(file, QByteArray(kSignatureFileHeader) + '\n' +
                        QByteArray(reinterpret_cast<const char*>(sig.data()), 64).toHex() + '\n');
    ASSERT_EQ(ParseSignatureFile(file), sig);
    EXPECT_EQ(ParseSignatureFile(file.chopped(1)), sig); // the last line end may be missing
    // toUpper raises the header as well, so the header is put back and the digits alone stay in
    // upper case.
    EXPECT_EQ(ParseSignatureFile(file.toUpper().replace("KLV05-UPDATE-SIGNATURE-ED25519-V1", kSignatureFileHeader)),
              sig); // digits in either case

    const QByteArray header = kSignatureFileHeader;
    // Some texts keep the right length so that a length check alone would pass them: a blank plus
    // 127 digits is 128 characters, and 64 digits, a NUL and 63 digits are 128 too. One bare LF
    // may follow the digits, not CR LF and not two.
    const struct
    {
        const char* what;
        QByteArray text;
    } bad[] = {
        {"empty", ""},
        {"header only", header + '\n'},
        {"no header", kHex128 + '\n'},
        {"other version", "KLV05-update-signature-ed25519-v2\n" + kHex128 + '\n'},
        {"CR LF", header + "\r\n" + kHex128 + "\r\n"},
        {"127 digits", header + '\n' + kHex128.left(127) + '\n'},
        {"129 digits", header + '\n' + kHex128 + "a\n"},
        {"not hex", header + '\n' + kHex128.left(127) + "g\n"},
        {"blank before", header + "\n " + kHex128.left(127) + '\n'},
        {"second line end", header + '\n' + kHex128 + "\n\n"},
        {"another line", header + '\n' + kHex128 + "\nkomentarz\n"},
        {"NUL inside", header + '\n' + kHex128.left(64) + QByteArray(1, '\0') + kHex128.left(63) + '\n'},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseSignatureFile(c.text), std::nullopt);
        // Malformed is kept apart from Mismatch: the text could not be read as a signature, so the
        // message was not judged.
        EXPECT_EQ(VerifySignatureFile(message, c.text, key.Public), SignatureCheck::Malformed);
    }
}

TEST(SignatureFile, VerifiesOnlyTheExactBytesUnderTheRightKey)
{
    const KeyPair key = TestKey(1);
    const QByteArray message = "<DaneUpdate><Info><ProgramID>P</ProgramID></Info></DaneUpdate>";
    const QByteArray file = FormatSignatureFile(SignBytes(message, key.Secret));
    EXPECT_EQ(VerifySignatureFile(message, file, key.Public), SignatureCheck::Ok);
    EXPECT_EQ(VerifySignatureFile(message + '\n', file, key.Public), SignatureCheck::Mismatch);
    EXPECT_EQ(VerifySignatureFile(message.chopped(1), file, key.Public), SignatureCheck::Mismatch);
    QByteArray flipped = message;
    // Byte 20 is the r of ProgramID, after a 12-byte tag, a 6-byte tag and two more bytes. XOR 1
    // makes it an s: same length, one bit different.
    flipped[20] = char(flipped[20] ^ 1);
    EXPECT_EQ(VerifySignatureFile(flipped, file, key.Public), SignatureCheck::Mismatch);
    EXPECT_EQ(VerifySignatureFile(message, file, TestKey(2).Public), SignatureCheck::Mismatch);
    QByteArray badSig = file;
    // The header's length is the offset of its line end, so +5 lands on the fifth digit. Another
    // hex digit there keeps the form valid, so the answer is Mismatch and not Malformed.
    badSig[int(strlen(kSignatureFileHeader)) + 5] = badSig[int(strlen(kSignatureFileHeader)) + 5] == '0' ? '1' : '0';
    EXPECT_EQ(VerifySignatureFile(message, badSig, key.Public), SignatureCheck::Mismatch);
    // Fresh keys differ from each other and sign as well.
    const KeyPair a = GenerateKeyPair();
    const KeyPair b = GenerateKeyPair();
    EXPECT_NE(a.Public, b.Public);
    EXPECT_EQ(PublicKeyOf(a.Secret), a.Public);
    EXPECT_TRUE(VerifyBytes(message, SignBytes(message, a.Secret), a.Public));
    EXPECT_FALSE(VerifyBytes(message, SignBytes(message, a.Secret), b.Public));
}

TEST(Keys, PublicKeyHexAndSecretKeyFile)
{
    const KeyPair key = TestKey(7);
    const QByteArray hex = PublicKeyHex(key.Public);
    EXPECT_EQ(hex.size(), 64);
    EXPECT_EQ(ParsePublicKey(QByteArrayView(hex)), key.Public);
    EXPECT_EQ(ParsePublicKey(QString::fromLatin1(hex.toUpper())), key.Public);
    // The empty, 63-digit and 65-digit keys fail by length; the other three have 64 characters and
    // need a check of each one. The Arabic-Indic zero is a digit to QChar::isDigit, so the parser
    // has to accept ASCII digits alone.
    for (const QString& bad : {QString(), QString::fromLatin1(hex.left(63)), QString::fromLatin1(hex + "0"),
                               QString::fromLatin1(" " + hex.left(63)), QString::fromLatin1(hex.left(63) + "z"),
                               QString::fromLatin1(hex.left(63)) + QChar(0x0660)}) // an Arabic-Indic zero
        EXPECT_EQ(ParsePublicKey(bad), std::nullopt) << bad.toStdString();

    const QByteArray file = FormatSecretKeyFile(key.Secret);
    EXPECT_TRUE(file.startsWith(QByteArray(kSecretKeyFileHeader) + '\n'));
    EXPECT_EQ(ParseSecretKeyFile(file), key.Secret);
    // A public half that is not the seed's, a signature file, a public key file: no key.
    QByteArray other = file;
    // size - 2 steps over the closing line end to the last digit. The text stays well formed, so
    // the refusal has to come from comparing the stored public half with the one the seed gives.
    other[other.size() - 2] = other[other.size() - 2] == '0' ? '1' : '0';
    EXPECT_EQ(ParseSecretKeyFile(other), std::nullopt);
    EXPECT_EQ(ParseSecretKeyFile(FormatSignatureFile(SignBytes("x", key.Secret))), std::nullopt);
    EXPECT_EQ(ParseSecretKeyFile(hex + '\n'), std::nullopt);
}

TEST(SignedFields, SerialFileAndExpiryForms)
{
    // Refused forms read as 0, the same as no serial. The 12-digit value needs more than 32 bits,
    // while 9999999999999999999 is above the int64_t maximum of 9223372036854775807 and must give
    // 0, not a wrapped number.
    const struct
    {
        QByteArray text;
        int64_t serial;
    } serials[] = {{"5\n", 5},  {"5", 5},   {"123456789012\n", 123456789012}, {"", 0}, {"\n", 0},
                   {" 5\n", 0}, {"5\n\n", 0}, {"-5\n", 0}, {"5a\n", 0}, {"9999999999999999999\n", 0}};
    for (const auto& c : serials)
        EXPECT_EQ(ParseSerialFile(c.text), c.serial) << c.text.toStdString();
    EXPECT_EQ(ParseSerialFile(FormatSerialFile(42)), 42);

    const QDateTime t(QDate(2027, 1, 31), QTime(23, 59, 59), Qt::UTC);
    EXPECT_EQ(FormatExpiry(t), "2027-01-31T23:59:59Z");
    EXPECT_EQ(ParseExpiry(FormatExpiry(t)), t);
    // 01:59:59 at +02:00 is 23:59:59 UTC on the day before; QDateTime compares instants, so the
    // two are equal.
    EXPECT_EQ(ParseExpiry("2027-02-01T01:59:59+02:00"), t);
    // A time without a zone is refused, since it would name a different instant on machines in
    // different zones.
    for (const char* bad : {"", "2027-01-31", "2027-01-31T23:59:59", "2027-01-31 23:59:59Z", "31.01.2027",
                            "2027-13-01T00:00:00Z", "xxxx-xx-xxTxx:xx:xxZ", "2027-01-31T23:59:59.5Z",
                            "2027-01-31T23:59:59+0200", " 2027-01-31T23:59:59Z x"})
        EXPECT_FALSE(ParseExpiry(QString::fromLatin1(bad)).isValid()) << bad;
}

TEST(SignedFields, WhatASignedDescriptorMustCarry)
{
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    const QString digest(64, u'a');
    // Builds a descriptor that passes, so that a case can spoil one field and the refusal can be
    // laid to that field. Expiry is judged against the fixed now passed in, not the machine's
    // clock.
    auto good = [&] {
        TDaneUpdate d;
        d.Info.ProgramID = QStringLiteral("P");
        d.Info.Numer = 5;
        d.Info.WaznyDo = now.addSecs(60);
        TPlikUpdate& f = d.Pliki.Add();
        f.PlikID = QStringLiteral("a.dat");
        f.DwnlSize = 10;
        f.Sha256 = digest;
        f.ChangeLog = QStringLiteral("zmiany.txt");
        f.ChangeLogSize = 40;
        f.ChangeLogSha256 = digest.toUpper();
        TPlikUpdate& g = d.Pliki.Add(); // no change log: needs no change log digest
        g.PlikID = QStringLiteral("b.dat");
        g.DwnlSize = 1;
        g.Sha256 = digest;
        return d;
    };
    // installed is the serial already in place: 5 against 5 passes, 5 against 6 is refused as
    // older. The 62-digit digest would decode to 31 whole bytes, and the one of 64 letters g has
    // the right length, so both length and digits must be checked.
    const struct
    {
        const char* what;
        std::function<void(TDaneUpdate&)> change;
        int64_t installed;
        QString refusal;
    } cases[] = {
        {"complete", [](TDaneUpdate&) {}, 0, {}},
        {"same serial as installed", [](TDaneUpdate&) {}, 5, {}},
        {"lower serial", [](TDaneUpdate&) {}, 6,
         "Opis aktualizacji ma numer wydania 5, niższy niż zainstalowany 6: serwer podaje starsze wydanie."},
        {"no serial", [](TDaneUpdate& d) { d.Info.Numer = 0; }, 0, "Opis aktualizacji nie ma numeru wydania."},
        {"no expiry", [](TDaneUpdate& d) { d.Info.WaznyDo = QDateTime(); }, 0,
         "Opis aktualizacji nie ma daty ważności."},
        {"expired a second ago", [&](TDaneUpdate& d) { d.Info.WaznyDo = now.addSecs(-1); }, 0,
         "Opis aktualizacji stracił ważność 2026-06-01T11:59:59Z: serwer podaje nieaktualne dane."},
        {"file without size", [](TDaneUpdate& d) { d.Pliki[1].DwnlSize = 0; }, 0,
         "Plik b.dat nie ma w opisie aktualizacji rozmiaru lub sumy SHA-256."},
        {"file without digest", [](TDaneUpdate& d) { d.Pliki[0].Sha256.clear(); }, 0,
         "Plik a.dat nie ma w opisie aktualizacji rozmiaru lub sumy SHA-256."},
        {"file digest too short", [&](TDaneUpdate& d) { d.Pliki[0].Sha256 = digest.left(62); }, 0,
         "Plik a.dat nie ma w opisie aktualizacji rozmiaru lub sumy SHA-256."},
        {"change log without size", [](TDaneUpdate& d) { d.Pliki[0].ChangeLogSize = 0; }, 0,
         "Lista zmian pliku a.dat nie ma w opisie aktualizacji rozmiaru lub sumy SHA-256."},
        {"change log digest not hex", [&](TDaneUpdate& d) { d.Pliki[0].ChangeLogSha256 = QString(64, u'g'); }, 0,
         "Lista zmian pliku a.dat nie ma w opisie aktualizacji rozmiaru lub sumy SHA-256."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDaneUpdate d = good();
        c.change(d);
        EXPECT_EQ(SignedDescriptorRefusal(d, c.installed, now), c.refusal);
    }
}

} // namespace
} // namespace klv05::update
