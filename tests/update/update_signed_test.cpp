// Signed offers against real local HTTP and FTP servers: what the signature covers,
// redirects, another program's descriptor, change logs, and each attack a hostile mirror
// could try, all of which must leave the installed program as it was. Then the release
// serial, which only the finaliser's run puts beside the program.

#include "pump_events.h"
#include "update_site.h"

#include "update/QVUpdate.h"
#include "update/update_signature.h"

#include <QDir>

#include <functional>

namespace klv05::update {
namespace {

using test::Offer;
using test::ReadFile;
using test::WriteFile;
using namespace std::chrono_literals;

// Runs whole update rounds against local servers: the fixture publishes a release, a TQVUpdate
// checks it with SprawdzAktualizacje, Aktualizuj downloads and prepares it, and in the last test
// the finaliser carries it out. Many cases publish first, then change the server's files under the
// finished descriptor and expect an exact refusal text. FSigner, FSerial and FExpires are fixture
// state that publishing uses, so they are set before it. Where nothing may be installed, a
// snapshot of the program folder taken before the check is compared afterwards.
KeyPair SeededKey(uint8_t fill)
{
    std::array<uint8_t, 32> seed{};
    seed.fill(fill);
    return KeyPairFromSeed(seed);
}

const KeyPair kMaker = SeededKey(0x11);
const KeyPair kStranger = SeededKey(0x22);
// The first line is a heading: the parsed ListaZmian holds just the two lines after it.
const QByteArray kChangeLog = "QVUpdate - ChangeLog\n2026.05.01-2.0.0.0\n- nowe\n";

class Signed : public test::UpdateSite
{
protected:
    void SetUp() override
    {
        UpdateSite::SetUp();
        SignWith(kMaker);
        WriteFile(ProgramPath(), "program 1.0", test::kExecutable);
    }
    // Release 2.0: the packed program with its change log and a data file, signed.
    void PublishRelease(const QByteArray& program = "program 2.0", const QString& descriptorId = test::kProgramID)
    {
        WriteFile(ServerFile("zmiany.txt"), kChangeLog);
        Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", program, true, "", "zmiany.txt"},
                 {"led.txt", "1.5", "dane/led.txt", "LED 1.5", false, "dane/led.txt"}},
                descriptorId);
    }
    // An unsigned descriptor at `id` that sends the updater to another program's.
    void PublishUnsignedRedirect(const QString& id, const QString& to)
    {
        // PublishRedirect signs when FSigner is set, so the signer is taken out for this call. It
        // has to be back before Configure, since an updater set up without a signer runs without a
        // key and accepts unsigned offers.
        std::optional<KeyPair> signer = FSigner;
        FSigner.reset();
        PublishRedirect(id, to);
        FSigner = signer;
    }
    static QString Refusal(TQVUpdate& u)
    {
        // A refusal is srBladPol, as opposed to srBrak for nothing on offer. EXPECT lets the
        // reason be returned even when a check fails; ASSERT would not compile in a function that
        // returns a value.
        EXPECT_EQ(u.SprawdzAktualizacje(true), srBladPol);
        EXPECT_TRUE(u.UpdPliki.empty());
        EXPECT_FALSE(u.OfertaPodpisana());
        return u.RefusalReason();
    }
    // Nothing prepared, no private folder left, the program folder as it was.
    void ExpectNothingInstalled(const std::map<QString, QByteArray>& before)
    {
        EXPECT_FALSE(UpdatePending());
        EXPECT_EQ(PrivateFolders(), QStringList());
        EXPECT_EQ(ProgramFiles(), before);
    }
    bool Requested(const QString& piece) const
    {
        // Matches any part of a logged path, so a program id covers both its descriptor and the
        // signature beside it.
        for (const QString& path : FHttp->Log())
            if (path.contains(piece))
                return true;
        return false;
    }
    QString SerialPath() const { return ProgDir() + QStringLiteral("/KLV05_Konfig.pus"); }
};

TEST_F(Signed, SignedOfferIsTakenWithItsChangeLogAndDownloadsAtItsExactSizes)
{
    StartHttp();
    PublishRelease();
    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK) << u.RefusalReason().toStdString();
    EXPECT_TRUE(u.OfertaPodpisana());
    EXPECT_EQ(u.RefusalReason(), "");
    EXPECT_TRUE(Requested(test::kProgramID + ".upd.sig"));
    ASSERT_EQ(u.UpdPliki.size(), 2u);
    EXPECT_EQ(u.UpdPliki[1]->ListaZmian, (QStringList{"2026.05.01-2.0.0.0", "- nowe"}));
    ASSERT_TRUE(u.Aktualizuj()) << u.ErrorDescription().toStdString();
    EXPECT_TRUE(UpdatePending());
    u.AnulujAktualizacje();
}

TEST_F(Signed, WithoutAKeyTheOfferIsUnsignedAndNoSignatureIsAsked)
{
    StartHttp();
    // Cleared before publishing and before Configure: the release gets no signature, and the
    // updater has no key and must not even ask for one.
    FSigner.reset();
    PublishRelease();
    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
    EXPECT_FALSE(u.OfertaPodpisana());
    EXPECT_FALSE(Requested(".sig"));
    // Another program's descriptor is still just "nothing for us".
    Publish({{"KLV05_Konfig", "3.0.0.0", "KLV05_Konfig", "P"}}, test::kProgramID, "01-047-98-Inny");
    // Without a key, another ProgramID just means no offer; with a key the same kind of descriptor
    // is an error, as SignedDescriptorOfAnotherProgramIsRefused shows.
    EXPECT_EQ(u.SprawdzAktualizacje(true), srBrak);
    EXPECT_EQ(u.RefusalReason(), "");
}

// The server answers with a descriptor that would send the updater elsewhere; whatever is
// wrong with its signature, the redirect is never followed, so nothing of it was read.
TEST_F(Signed, DescriptorWithoutAValidSignatureIsRefusedUnread)
{
    const QString evil = QStringLiteral("01-047-98-Obcy");
    const QString upd = test::kProgramID;
    // Each signature function runs after the genuine signature has been moved to .sig.orig and the
    // unsigned redirect is in place, so doing nothing means no signature.
    const struct
    {
        const char* what;
        std::function<void()> signature;
        QString refusal;
    } cases[] = {
        {"genuine signature of another text",
         [&] { WriteFile(DescriptorPath() + ".sig", ReadFile(DescriptorPath() + ".sig.orig")); },
         "Podpis opisu aktualizacji " + upd + " nie zgadza się z kluczem producenta."},
        {"no signature", [] {}, "Opis aktualizacji " + upd + " nie ma podpisu producenta."},
        {"signed with another key", [&] { SignDescriptor(test::kProgramID, kStranger.Secret); },
         "Podpis opisu aktualizacji " + upd + " nie zgadza się z kluczem producenta."},
        {"garbled signature file",
         [&] { WriteFile(DescriptorPath() + ".sig", QByteArray(kSignatureFileHeader) + "\nzz\n"); },
         "Podpis opisu aktualizacji " + upd + " ma nieprawidłową postać."},
    };
    StartHttp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PublishRelease("program 2.0", evil); // a genuine offer the redirect would lead to
        PublishRelease();
        // The order counts: the genuine signature is moved away first, then the redirect replaces
        // the descriptor it belonged to, and last the case supplies a signature of its own.
        QFile::rename(DescriptorPath() + ".sig", DescriptorPath() + ".sig.orig");
        PublishUnsignedRedirect(test::kProgramID, evil);
        c.signature();
        FHttp->ClearLog();
        TQVUpdate u;
        Configure(u);
        EXPECT_EQ(Refusal(u), c.refusal);
        EXPECT_FALSE(Requested(evil)) << FHttp->Log().join(' ').toStdString();
        // QFile::rename does not overwrite. A .sig.orig left here would make the next rename fail
        // and leave the genuine signature beside the redirect, so the no-signature case would
        // report a mismatch.
        QFile::remove(DescriptorPath() + ".sig.orig");
        QFile::remove(DescriptorPath() + ".sig");
    }
}

TEST_F(Signed, EveryDescriptorOfARedirectChainMustBeSigned)
{
    const QString next = QStringLiteral("01-047-98-Nowy");
    const struct
    {
        const char* what;
        const char* unsignedId; // the descriptor whose signature is removed; none when empty
        QString refusal;
    } cases[] = {
        {"all signed", "", ""},
        {"redirect unsigned", "01-047-98-KLV05_Konfig",
         "Opis aktualizacji 01-047-98-KLV05_Konfig nie ma podpisu producenta."},
        {"target unsigned", "01-047-98-Nowy", "Opis aktualizacji 01-047-98-Nowy nie ma podpisu producenta."},
    };
    StartHttp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PublishRelease("program 2.0", next);
        PublishRedirect(test::kProgramID, next);
        if (*c.unsignedId != 0) {
            ASSERT_TRUE(QFile::remove(DescriptorPath(QString::fromLatin1(c.unsignedId)) + ".sig"));
        }
        FHttp->ClearLog();
        TQVUpdate u;
        Configure(u);
        if (c.refusal.isEmpty()) {
            // Change logs come from the target's folder, the fixture puts them under ours.
            EXPECT_EQ(u.SprawdzAktualizacje(false), srOK) << u.RefusalReason().toStdString();
            EXPECT_TRUE(u.OfertaPodpisana());
        } else {
            EXPECT_EQ(Refusal(u), c.refusal);
        }
        // An unsigned redirect is not followed.
        EXPECT_EQ(Requested(next + ".upd"), QLatin1String(c.unsignedId) != test::kProgramID);
    }
}

TEST_F(Signed, SignedDescriptorOfAnotherProgramIsRefused)
{
    StartHttp();
    // The fixture's key signs this descriptor, so the signature holds; the refusal comes from the
    // ProgramID inside, which differs from the id it is published under.
    Publish({{"KLV05_Konfig", "3.0.0.0", "KLV05_Konfig", "P"}}, test::kProgramID, "01-047-98-Inny");
    TQVUpdate u;
    Configure(u);
    EXPECT_EQ(Refusal(u), "Opis aktualizacji dotyczy innego programu (01-047-98-Inny), a nie 01-047-98-KLV05_Konfig.");
}

TEST_F(Signed, MalformedKeyRefusesEveryOffer)
{
    StartHttp();
    PublishRelease();
    // Three ways to be wrong: too short, 64 characters with one that is not hex, and 66 good
    // digits, which make 33 bytes. A bad key must not be treated as no key, which would let
    // unsigned offers through.
    for (const QString& key : {QStringLiteral("abc"), QString(63, u'0') + u'g', QString(66, u'0')}) {
        TQVUpdate u;
        Configure(u);
        u.SetKluczPubliczny(key);
        EXPECT_EQ(Refusal(u), "Klucz publiczny producenta zapisany w programie jest nieprawidłowy.");
    }
}

TEST_F(Signed, ChangeLogMustMatchItsSizeAndDigest)
{
    const QString refusal =
        QStringLiteral("Lista zmian pliku KLV05_Konfig różni się od opublikowanej (rozmiar lub suma SHA-256).");
    // The new word has four bytes like the old one, so the size agrees and the digest alone can
    // tell the two texts apart.
    QByteArray sameSize = kChangeLog;
    sameSize.replace("nowe", "zle!");
    const struct
    {
        const char* what;
        std::function<void()> change;
        QString refusal;
    } cases[] = {
        {"as published", [] {}, ""},
        {"other text of the same size", [&] { WriteFile(ServerFile("zmiany.txt"), sameSize); }, refusal},
        {"longer", [&] { WriteFile(ServerFile("zmiany.txt"), kChangeLog + "- dopisane\n"); }, refusal},
        {"shorter", [&] { WriteFile(ServerFile("zmiany.txt"), kChangeLog.chopped(1)); }, refusal},
        {"missing", [&] { QFile::remove(ServerFile("zmiany.txt")); }, refusal},
    };
    StartHttp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Published afresh for each case and changed only afterwards, so the signed descriptor
        // keeps the size and digest of the published text.
        PublishRelease();
        c.change();
        TQVUpdate u;
        Configure(u);
        if (c.refusal.isEmpty())
            EXPECT_EQ(u.SprawdzAktualizacje(true), srOK) << u.RefusalReason().toStdString();
        else
            EXPECT_EQ(Refusal(u), c.refusal);
    }
}

// ---- attacks: nothing is installed, the program folder stays as it was ----

class Attack : public Signed
{
};

// A mirror replaces a file and keeps the genuine descriptor (served over FTP and HTTP).
TEST_F(Attack, ArbitraryFileUnderAGenuineDescriptorIsNotInstalled)
{
    StartHttp();
    StartFtp();
    PublishRelease();
    WriteFile(ServerFile("dane/led.txt"), "EVIL!!!"); // the size the descriptor states
    const auto before = ProgramFiles();
    TQVUpdate u;
    Configure(u);
    // The check passes, as the file's content is not compared until Aktualizuj. Both contents have
    // 7 bytes, so the size cannot give the change away and the digest has to.
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_EQ(u.ErrorDescription(), "Plik LED.TXT różni się od opublikowanego (suma SHA-256), aktualizacja przerwana.");
    ExpectNothingInstalled(before);
}

// The descriptor itself is changed to offer the attacker's file, with the genuine
// signature kept or dropped.
TEST_F(Attack, AlteredOrUnsignedDescriptorInstallsNothing)
{
    StartHttp();
    for (const bool keepSignature : {true, false}) {
        SCOPED_TRACE(keepSignature);
        PublishRelease();
        const QByteArray sig = ReadFile(DescriptorPath() + ".sig");
        std::optional<KeyPair> signer = FSigner;
        FSigner.reset();
        Publish({{"KLV05_Konfig", "9.0.0.0", "KLV05_Konfig", "zlosliwy program"}});
        // Put back before Configure; with FSigner empty the updater would have no key and would
        // take this offer as an unsigned one.
        FSigner = signer;
        if (keepSignature)
            WriteFile(DescriptorPath() + ".sig", sig);
        else
            ASSERT_TRUE(QFile::remove(DescriptorPath() + ".sig"));
        const auto before = ProgramFiles();
        TQVUpdate u;
        Configure(u);
        EXPECT_EQ(Refusal(u), keepSignature ? "Podpis opisu aktualizacji " + test::kProgramID +
                                                  " nie zgadza się z kluczem producenta."
                                            : "Opis aktualizacji " + test::kProgramID + " nie ma podpisu producenta.");
        EXPECT_FALSE(u.Aktualizuj());
        ExpectNothingInstalled(before);
        QFile::remove(DescriptorPath() + ".sig");
    }
}

// An older signed descriptor, replayed once a later release is installed.
TEST_F(Attack, RollbackToAnOlderSignedReleaseIsRefused)
{
    StartHttp();
    // The number beside the program is what a descriptor's serial is measured against: 4 and 1 are
    // below 5 and refused, while 5 and 6 pass, so the installed release may be offered again.
    WriteFile(SerialPath(), "5\n");
    const struct
    {
        int64_t serial;
        QString refusal;
    } cases[] = {
        {4, "Opis aktualizacji ma numer wydania 4, niższy niż zainstalowany 5: serwer podaje starsze wydanie."},
        {1, "Opis aktualizacji ma numer wydania 1, niższy niż zainstalowany 5: serwer podaje starsze wydanie."},
        {5, ""},
        {6, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        FSerial = c.serial;
        PublishRelease();
        const auto before = ProgramFiles();
        TQVUpdate u;
        Configure(u);
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(u.SprawdzAktualizacje(true), srOK) << u.RefusalReason().toStdString();
            // An accepted offer stops here: Aktualizuj would prepare it, and
            // ExpectNothingInstalled would then fail on the pending update.
            continue;
        }
        EXPECT_EQ(Refusal(u), c.refusal);
        EXPECT_FALSE(u.Aktualizuj());
        ExpectNothingInstalled(before);
    }
}

// A genuine descriptor kept past its expiry, so the program never hears of later ones.
TEST_F(Attack, FrozenDescriptorPastItsExpiryIsRefused)
{
    StartHttp();
    // The updater is not handed a time here, so the expiry is set relative to the current one, 60
    // seconds back. It goes into the signed text, so it must be set before publishing.
    FExpires = QDateTime::currentDateTimeUtc().addSecs(-60);
    PublishRelease();
    const auto before = ProgramFiles();
    TQVUpdate u;
    Configure(u);
    EXPECT_EQ(Refusal(u), "Opis aktualizacji stracił ważność " + FormatExpiry(FExpires) +
                              ": serwer podaje nieaktualne dane.");
    EXPECT_FALSE(u.Aktualizuj());
    ExpectNothingInstalled(before);
}

// A genuine file of another release under the current descriptor.
TEST_F(Attack, FileOfAnotherReleaseIsNotInstalled)
{
    StartHttp();
    PublishRelease("program 2.0 z błędem");
    // Both packs come from genuine publishing, but the current descriptor describes the second
    // one. Putting the first back must fail even though it was once validly on offer.
    const QByteArray oldPack = ReadFile(ServerFile("KLV05_Konfig.pack"));
    FSerial = 2;
    PublishRelease("program 2.0 poprawiony");
    WriteFile(ServerFile("KLV05_Konfig.pack"), oldPack);
    const auto before = ProgramFiles();
    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
    EXPECT_FALSE(u.Aktualizuj());
    // Just the start is compared: the two packs may differ in size, and then the refusal speaks of
    // size and not of the digest.
    EXPECT_TRUE(u.ErrorDescription().startsWith("Plik KLV05_Konfig ")) << u.ErrorDescription().toStdString();
    ExpectNothingInstalled(before);
}

// Data beyond the stated size is cut off as it streams; short data is refused too.
TEST_F(Attack, DataLongerOrShorterThanStatedIsRefused)
{
    // The stated size of led.txt is 7. Excess data has to end the download at once, or the endless
    // reply would never finish; too little shows up after the end as a size mismatch. checkRefused
    // marks the change log, which is read during the check and so fails there.
    const struct
    {
        const char* what;
        QStringList serverArgs;
        std::function<void()> change;
        bool checkRefused;
        QString error;
    } cases[] = {
        {"file longer than stated", {}, [&] { WriteFile(ServerFile("dane/led.txt"), "LED 1.5 i reszta"); },
         false, "Pobieranie dane/led.txt nie powiodło się: the server sent more than 7 bytes"},
        {"file that never ends", {"--endless", "led.txt"}, [] {}, false,
         "Pobieranie dane/led.txt nie powiodło się: the server sent more than 7 bytes"},
        {"file shorter than stated", {}, [&] { WriteFile(ServerFile("dane/led.txt"), "LED"); }, false,
         "Plik LED.TXT ma inny rozmiar niż opublikowany, aktualizacja przerwana."},
        {"change log that never ends", {"--endless", "zmiany.txt"}, [] {}, true,
         "Lista zmian pliku KLV05_Konfig różni się od opublikowanej (rozmiar lub suma SHA-256)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Started anew for each case, since the server's arguments differ.
        StartHttp(c.serverArgs);
        PublishRelease();
        c.change();
        const auto before = ProgramFiles();
        TQVUpdate u;
        Configure(u);
        if (c.checkRefused) {
            EXPECT_EQ(Refusal(u), c.error);
        } else {
            ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
            EXPECT_FALSE(u.Aktualizuj());
            EXPECT_EQ(u.ErrorDescription(), c.error);
        }
        ExpectNothingInstalled(before);
    }
}

// ---- the installed serial ----

// Only the finaliser's run puts the serial beside the program, and a roll-back keeps it:
// the older release's descriptor stays refused.
TEST_F(Signed, SerialIsWrittenByTheFinaliserAndSurvivesARollBack)
{
    StartHttp();
    // The program's text is built with this path, and the tests below take the file's appearance
    // as the sign that the program was started again.
    const QString record = Path("restart.txt");
    WriteFile(ProgramPath(), test::StandInProgram("stary", record), test::kExecutable);
    FSerial = 7;
    PublishRelease(test::StandInProgram("nowy", record));

    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    ASSERT_TRUE(u.Aktualizuj()) << u.ErrorDescription().toStdString();
    EXPECT_FALSE(QFileInfo::exists(SerialPath())); // prepared, not installed
    // An update that is prepared and then cancelled must leave no serial, or a release that was
    // never installed would block older ones.
    u.AnulujAktualizacje();
    EXPECT_FALSE(QFileInfo::exists(SerialPath()));

    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    ASSERT_TRUE(u.Aktualizuj()) << u.ErrorDescription().toStdString();
    EXPECT_FALSE(QFileInfo::exists(SerialPath()));
    ASSERT_TRUE(StartFinaliserAtEnd());
    ASSERT_TRUE(test::PumpEventsUntil([&] { return QFileInfo::exists(record); }, 30s));
    EXPECT_EQ(ReadFile(ProgramPath()), test::StandInProgram("nowy", record));
    EXPECT_EQ(ReadFile(SerialPath()), "7\n");
    EXPECT_EQ(u.InstalledNumber(), 7);
    // The program may be running again before the finaliser has finished, so the removal of its
    // private folder is awaited too before the roll-back starts.
    ASSERT_TRUE(test::PumpEventsUntil([&] { return PrivateFolders().isEmpty(); }, 30s));

    // Without this the next wait would end at once on the record of the first restart, before the
    // roll-back had run.
    QFile::remove(record);
    TQVUpdate r;
    Configure(r, "2.0.0.0");
    ASSERT_TRUE(r.AktualizacjaBack_Wykonaj()) << r.ErrorDescription().toStdString();
    ASSERT_TRUE(StartFinaliserAtEnd());
    ASSERT_TRUE(test::PumpEventsUntil([&] { return QFileInfo::exists(record); }, 30s));
    EXPECT_EQ(ReadFile(ProgramPath()), test::StandInProgram("stary", record));
    EXPECT_EQ(ReadFile(SerialPath()), "7\n");
    ASSERT_TRUE(test::PumpEventsUntil([&] { return PrivateFolders().isEmpty(); }, 30s));

    // The old program is back, yet the comparison is still with 7, so 6 is refused. Had the
    // roll-back removed the serial, this release would be accepted.
    FSerial = 6;
    PublishRelease(test::StandInProgram("nowy", record));
    TQVUpdate again;
    Configure(again);
    EXPECT_EQ(Refusal(again),
              "Opis aktualizacji ma numer wydania 6, niższy niż zainstalowany 7: serwer podaje starsze wydanie.");
}

} // namespace
} // namespace klv05::update
