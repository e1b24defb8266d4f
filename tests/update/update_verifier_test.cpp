// The verifier: what the server sends checked without a network, and the sentences the
// user reads for each refusal.

#include "update/QVUpdateDef.h"
#include "update/update_error.h"
#include "update/update_verifier.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace klv05::update {
namespace {

using K = UpdateErrorKind;

TPlikUpdate Entry(const QString& busAddress, const QString& plikPath, const QString& changeLog = {})
{
    TPlikUpdate e;
    e.PlikID = QStringLiteral("LED.TXT");
    e.Adres = busAddress;
    e.PlikPath = plikPath;
    e.ChangeLog = changeLog;
    return e;
}

// No value means the path is acceptable. An empty path passes here because emptiness is judged
// separately, by VerifyEntryPaths. The last row is both absolute and has a backslash, so it pins
// that the backslash is reported first.
TEST(ServerPaths, OnlyPathsThatStayInsideTheirFolder)
{
    const struct
    {
        const char* path;
        std::optional<PathFault> fault;
    } cases[] = {
        {"LED.TXT", std::nullopt},
        {"sub/LED.TXT", std::nullopt},
        {"", std::nullopt},
        {"a..b/LED.TXT", std::nullopt}, // dots inside a name are a name
        {"..", PathFault::ParentStep},
        {"sub/../../LED.TXT", PathFault::ParentStep},
        {"/etc/passwd", PathFault::Absolute},
        {"sub\\LED.TXT", PathFault::Backslash},
        {"/..\\x", PathFault::Backslash}, // the first fault found is told
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ServerPathFault(QString::fromUtf8(c.path)), c.fault);
    }
    EXPECT_TRUE(IsProgramId(QStringLiteral("01-047-98-KLV05_Konfig")));
    // An id has to be a single name, which is stricter than a path: "a/b" is refused here although
    // sub/LED.TXT is a good path, and so is the empty text.
    for (const char* bad : {"", "a/b", "..", "/x", "a\\b"})
        EXPECT_FALSE(IsProgramId(QString::fromUtf8(bad))) << bad;
}

// Each entry fault, its kind and the note the dialog and klv05ctl show.
TEST(EntryPaths, EachFaultWithItsSentence)
{
    // The rows also pin two finer rules. An address of two spaces counts as empty, and an entry
    // with an empty address and the destination /x is reported for the destination, so the unsafe
    // paths are looked for before the empty ones.
    const struct
    {
        const char* what;
        TPlikUpdate entry;
        // True when the updater already knows where the file goes, so an empty destination is no
        // fault. The two rows with an empty PlikPath are the same entry and differ only in this
        // flag.
        bool destinationKnown;
        std::optional<K> kind;
        const char* text;
    } cases[] = {
        {"fine", Entry("LED.TXT", "LED.TXT", "zmiany.txt"), false, std::nullopt, ""},
        {"registered file without destination", Entry("LED.TXT", ""), true, std::nullopt, ""},
        {"address leaves", Entry("../LED.TXT", "LED.TXT"), false, K::EntryAddressUnsafe,
         "Plik LED.TXT pominięty: adres zawiera „..”"},
        {"destination absolute", Entry("LED.TXT", "/etc/LED.TXT"), false, K::EntryDestinationUnsafe,
         "Plik LED.TXT pominięty: ścieżka docelowa jest ścieżką bezwzględną"},
        {"change log with backslash", Entry("LED.TXT", "LED.TXT", "a\\b"), false, K::EntryChangeLogUnsafe,
         "Plik LED.TXT pominięty: lista zmian zawiera znak „\\”"},
        {"address blank", Entry("  ", "LED.TXT"), false, K::EntryAddressEmpty, "Plik LED.TXT pominięty: adres jest pusty"},
        {"no destination, none registered", Entry("LED.TXT", ""), false, K::EntryDestinationEmpty,
         "Plik LED.TXT pominięty: ścieżka docelowa jest pusta"},
        {"an unsafe path comes before an empty one", Entry("", "/x"), false, K::EntryDestinationUnsafe,
         "Plik LED.TXT pominięty: ścieżka docelowa jest ścieżką bezwzględną"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<UpdateError> e = VerifyEntryPaths(c.entry, c.destinationKnown);
        // Has to be fatal: the lines below dereference both optionals, which is undefined when one
        // of them is empty.
        ASSERT_EQ(e.has_value(), c.kind.has_value());
        if (!e)
            continue;
        EXPECT_EQ(e->kind, *c.kind);
        // A bad entry costs only that file, unlike a bad signature, which falls in the Refused
        // group, or a bad download, which falls in Failed.
        EXPECT_EQ(GroupOf(e->kind), UpdateErrorGroup::EntrySkipped);
        EXPECT_EQ(UpdateErrorText(*e), QString::fromUtf8(c.text));
    }
}

TEST(DescriptorSignature, MissingMalformedAndForeignAreRefusals)
{
    std::array<uint8_t, 32> seed{};
    // Fixed seeds give the same two key pairs on each run, and different seeds give keys that do
    // not verify each other's signatures.
    seed.fill(7);
    const KeyPair maker = KeyPairFromSeed(seed);
    seed.fill(8);
    const KeyPair other = KeyPairFromSeed(seed);
    const QByteArray descriptor = "<DaneUpdate/>";
    const QByteArray good = FormatSignatureFile(SignBytes(descriptor, maker.Secret));
    const QString id = QStringLiteral("01-047-98-KLV05_Konfig");

    // The good case comes first: without it, a verifier that refused everything would pass the
    // rest of this test.
    EXPECT_EQ(VerifyDescriptorSignature(maker.Public, id, descriptor, good), std::nullopt);
    const struct
    {
        const char* what;
        // No value stands for a signature file that is not there, which is reported differently
        // from one that is there but cannot be read as a signature.
        std::optional<QByteArray> signature;
        // The bytes given to the verifier, not always the ones signed. The last row adds a single
        // space, which means nothing in XML but still breaks the signature, since that covers the
        // raw bytes.
        QByteArray descriptor;
        K kind;
        const char* text;
    } cases[] = {
        {"none on the server", std::nullopt, descriptor, K::SignatureMissing,
         "Opis aktualizacji 01-047-98-KLV05_Konfig nie ma podpisu producenta."},
        {"not a signature file", QByteArray("podpis"), descriptor, K::SignatureMalformed,
         "Podpis opisu aktualizacji 01-047-98-KLV05_Konfig ma nieprawidłową postać."},
        {"another key's", FormatSignatureFile(SignBytes(descriptor, other.Secret)), descriptor, K::SignatureMismatch,
         "Podpis opisu aktualizacji 01-047-98-KLV05_Konfig nie zgadza się z kluczem producenta."},
        {"descriptor altered", good, descriptor + ' ', K::SignatureMismatch,
         "Podpis opisu aktualizacji 01-047-98-KLV05_Konfig nie zgadza się z kluczem producenta."},
    };
    // A foreign key and an altered descriptor share one kind and one sentence, because a failed
    // signature check cannot tell which of the two happened.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<UpdateError> e = VerifyDescriptorSignature(maker.Public, id, c.descriptor, c.signature);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(GroupOf(e->kind), UpdateErrorGroup::Refused);
        EXPECT_EQ(UpdateErrorText(*e), QString::fromUtf8(c.text));
    }
}

TEST(SignedRelease, AnotherProgramAndAnOlderSerialAreRefused)
{
    TDaneUpdate d;
    d.Info.ProgramID = QStringLiteral("01-047-98-inny");
    const std::optional<UpdateError> other = VerifyOfferedProgram(d, QStringLiteral("01-047-98-KLV05_Konfig"));
    ASSERT_TRUE(other);
    EXPECT_EQ(UpdateErrorText(*other),
              "Opis aktualizacji dotyczy innego programu (01-047-98-inny), a nie 01-047-98-KLV05_Konfig.");
    d.Info.ProgramID = QStringLiteral("01-047-98-klv05_konfig"); // letter case is no other program
    EXPECT_EQ(VerifyOfferedProgram(d, QStringLiteral("01-047-98-KLV05_Konfig")), std::nullopt);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    d.Info.Numer = 4;
    // Valid for another day, so the serial is the only thing left to refuse. The time is passed in
    // rather than read by the verifier, which keeps the outcome independent of the clock.
    d.Info.WaznyDo = now.addDays(1);
    const std::optional<UpdateError> older = VerifySignedRelease(d, 5, now);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->kind, K::OlderSerial);
    EXPECT_EQ(UpdateErrorText(*older), "Opis aktualizacji ma numer wydania 4, niższy niż zainstalowany 5: serwer "
                                       "podaje starsze wydanie.");
    EXPECT_EQ(VerifySignedRelease(d, 4, now), std::nullopt); // the same release again is fine
}

TEST(Downloads, SizeAndDigestOfWhatArrived)
{
    // Size and digest work on bytes, not letters: in UTF-8 these 9 letters take 11 bytes.
    const QByteArray data = "zawartość";
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(VerifyDigest(QStringLiteral("LED.TXT"), data, sha), std::nullopt);
    EXPECT_EQ(VerifyDigest(QStringLiteral("LED.TXT"), data, QString()), std::nullopt); // none given
    const std::optional<UpdateError> bad = VerifyDigest(QStringLiteral("LED.TXT"), data + 'x', sha);
    ASSERT_TRUE(bad);
    EXPECT_EQ(UpdateErrorText(*bad), "Plik LED.TXT różni się od opublikowanego (suma SHA-256), aktualizacja przerwana.");
    EXPECT_EQ(GroupOf(bad->kind), UpdateErrorGroup::Failed);

    EXPECT_EQ(VerifyDownloadSize(QStringLiteral("LED.TXT"), 10, 10), std::nullopt);
    // One byte short and one byte over are both refused, so the size has to match exactly and is
    // not just an upper limit.
    for (const int64_t received : {9, 11}) {
        const std::optional<UpdateError> size = VerifyDownloadSize(QStringLiteral("LED.TXT"), received, 10);
        ASSERT_TRUE(size) << received;
        EXPECT_EQ(UpdateErrorText(*size), "Plik LED.TXT ma inny rozmiar niż opublikowany, aktualizacja przerwana.");
    }

    TPlikUpdate e = Entry("LED.TXT", "LED.TXT", "zmiany.txt");
    e.ChangeLogSize = data.size();
    e.ChangeLogSha256 = sha.toUpper(); // the descriptor's letter case does not matter
    EXPECT_EQ(VerifySignedChangeLog(e.PlikID, e, true, data), std::nullopt);
    // Three ways to fail: the log did not arrive, though the content passed along is right; it is
    // one byte short, 10 instead of 11; or it has the right length but one changed letter, which
    // only the digest can catch.
    for (const auto& [got, content] : {std::pair{false, data}, std::pair{true, data.chopped(1)},
                                       std::pair{true, QByteArray(data).replace('z', 'Z')}}) {
        const std::optional<UpdateError> c = VerifySignedChangeLog(e.PlikID, e, got, content);
        ASSERT_TRUE(c);
        EXPECT_EQ(UpdateErrorText(*c), "Lista zmian pliku LED.TXT różni się od opublikowanej (rozmiar lub suma SHA-256).");
    }
}

// What callers branch on: the group of a kind.
TEST(UpdateErrors, GroupsAndTheServerNotReached)
{
    // No error gives an empty text, so a caller can ask for the sentence without checking first.
    EXPECT_EQ(UpdateErrorText(std::optional<UpdateError>{}), QString());
    EXPECT_EQ(UpdateErrorText({K::DescriptorUnreachable, QStringLiteral("http://x/a.upd"), QStringLiteral("timeout")}),
              "Nie można pobrać http://x/a.upd: timeout");
    EXPECT_EQ(GroupOf(K::DescriptorUnreachable), UpdateErrorGroup::Unreachable);
    EXPECT_EQ(GroupOf(K::SystemPackage), UpdateErrorGroup::NotInstallable);
    EXPECT_EQ(GroupOf(K::FolderNotWritable), UpdateErrorGroup::NotInstallable);
    // Cancelling shares its group with a digest mismatch, so a caller that wants to treat it
    // differently has to look at the kind.
    EXPECT_EQ(GroupOf(K::Cancelled), UpdateErrorGroup::Failed);
}

} // namespace
} // namespace klv05::update
