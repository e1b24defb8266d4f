// `klv05ctl update check`, `install`, `keygen` and `sign`, run as the built program against
// a local HTTP server; install with the real finaliser replacing a stand-in program's files.

#include "update_site.h"

#include "address_space_limit.h"
#include "pump_events.h"
#include "scratch_files.h"
#include "tool_run.h"

#include "update/update_signature.h"

#include <QCryptographicHash>

#include <QProcess>

#include <sys/resource.h>
#include <sys/stat.h>

namespace klv05::update {
namespace {

using klv05::test::PumpEventsUntil;
using test::ReadFile;
using test::WriteFile;

// The whole line as klv05ctl prints it, since some tests compare the complete output and others
// look for this exact entry. It comes after the offered files and any warning about a skipped one,
// and does not change the exit code.
const QString kUnsignedNote = QStringLiteral("uwaga: oferta nie jest podpisana (program nie ma klucza producenta)");

// Runs klv05ctl as a separate process each time, so a test sees only its exit code, its output
// lines and the files it leaves. The exit codes the tests hold it to are 0 for success, 1 for a
// refusal or failure, 2 for bad arguments and 3 when install finds nothing to do.
class CtlUpdate : public test::UpdateSite
{
protected:
    // For keygen and sign, which work on the files named in their arguments: no program path and
    // no server address is passed.
    test::ToolRun Ctl(const QStringList& args)
    {
        return test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), QStringList{"update"} + args);
    }
    // For check and install. Both update addresses are redirected to this machine; the FTP one
    // points at an unused port, so an offer can come only from the HTTP server on `port`. Passing
    // an unused port there as well plays a server that is down. `env` adds further variables for
    // one run.
    test::ToolRun Check(const QStringList& args, int port, const QString& action = "check",
                        const QStringList& env = {})
    {
        return test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"),
                             QStringList{"update", action, "--program", ProgramPath()} + args,
                             QStringList{QStringLiteral("KLV05_UPDATE_URI=http://127.0.0.1:%1/update/").arg(port),
                                         QStringLiteral("KLV05_UPDATE_FTP=127.0.0.1:%1").arg(test::UnusedPort())} +
                                 env);
    }
};

TEST_F(CtlUpdate, PrintsResultFilesAndChangeLists)
{
    // Has to come before the first use of FHttp->Port() below.
    StartHttp();
    // The third entry's target climbs out of the program's folder. It must be dropped with a
    // warning while the other two are still offered and the result stays srOK.
    Publish({{"KLV05_Konfig", "1.0.3.14", "KLV05_Konfig", "P", false, "", "zmiany.txt", "", 4321},
             {"led.txt", "1.0", "led.txt", "L", false, "dane/led.txt", "", "", 7},
             {"zly", "1.0", "zly", "Z", false, "../zly"}});
    WriteFile(UpdDir() + "/" + test::kProgramID + "/zmiany.txt",
              "QVUpdate - ChangeLog\n2024.03.01-1.0.3.14\n- nowa funkcja\n2024.01.01-1.0.3.12\n- stara\n");

    test::ToolRun r = Check({"--installed-version", "1.0.3.12", "--changelog"}, FHttp->Port());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The complete output, so the order counts as well: the program comes after led.txt although
    // it was published first. A file's line holds name, installed version, offered version, size
    // and target; led.txt is not there yet and shows "-" as its installed version.
    EXPECT_EQ(r.out, (QStringList{
                         "srOK",
                         "LED.TXT - 1.0 7 " + ProgDir() + "/dane/led.txt",
                         "KLV05_Konfig 1.0.3.12 1.0.3.14 4321 " + ProgramPath(),
                         "uwaga: Plik ZLY pominięty: ścieżka docelowa zawiera „..”",
                         kUnsignedNote,
                         "KLV05_Konfig:",
                         "  2024.03.01-1.0.3.14",
                         "  - nowa funkcja",
                     }));

    r = Check({"--installed-version", "1.0.3.14"}, FHttp->Port());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.value(0), "srOK"); // led.txt is still new
    EXPECT_EQ(r.out.size(), 4);
}

TEST_F(CtlUpdate, ConnectionErrorAndBadArguments)
{
    test::ToolRun r = Check({}, test::UnusedPort());
    EXPECT_EQ(r.exitCode, 1);
    // Standard output carries the bare result; the reason, with the descriptor that could not be
    // fetched, goes to standard error.
    EXPECT_EQ(r.out, QStringList{"srBladPol"});
    EXPECT_TRUE(r.err.contains("01-047-98-KLV05_Konfig.upd")) << r.err.toStdString();

    // An unknown action is an error of usage, told apart from a failed update by status 2 and
    // answered with the list of commands.
    r = test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), {"update", "zainstaluj"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("update check")) << r.err.toStdString();
}

TEST_F(CtlUpdate, InstallDownloadsAndTheFinaliserReplacesTheFiles)
{
    StartHttp();
    const QString record = Path("restart.txt");
    WriteFile(ProgramPath(), test::StandInProgram("stary", record), test::kExecutable);
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", test::StandInProgram("nowy", record), true},
             {"led.txt", "1.5", "led.txt", "LED 1.5", false, "dane/led.txt"}});

    test::ToolRun r = Check({"--installed-version", "1.0.0.0"}, FHttp->Port(), "install");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Sizes are 0 because none was published. The program is fetched last and under its packed
    // name, KLV05_Konfig.pack, while the target shown is the installed path.
    EXPECT_EQ(r.out, (QStringList{
                         "srOK",
                         "LED.TXT - 1.5 0 " + ProgDir() + "/dane/led.txt",
                         "KLV05_Konfig 1.0.0.0 2.0.0.0 0 " + ProgramPath(),
                         kUnsignedNote,
                         "pobieranie 1/2 led.txt",
                         "pobieranie 2/2 KLV05_Konfig.pack",
                         "przygotowano: 2 plików",
                         "uruchomiono program kończący aktualizację",
                     }));
    // The finaliser goes on after klv05ctl has ended: new files, the new program restarted.
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(30)));
    EXPECT_EQ(test::ReadFile(record), "nowy\n");
    EXPECT_EQ(test::ReadFile(ProgDir() + "/dane/led.txt"), "LED 1.5");
    // The replaced program is kept beside the new one, contents unchanged.
    EXPECT_EQ(test::ReadFile(ProgramPath() + ".OLD"), test::StandInProgram("stary", record));
    // A second wait, because the restarted program can write its record before the working folders
    // are removed.
    ASSERT_TRUE(PumpEventsUntil([&] { return PrivateFolders().isEmpty(); }, std::chrono::seconds(20)));

    // Installed: nothing more to install.
    r = Check({"--installed-version", "2.0.0.0"}, FHttp->Port(), "install");
    // Only the program's version is passed in, yet led.txt is not offered again either: its
    // installed state has to come from what the first run left behind.
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_EQ(r.out, (QStringList{"srBrak", "brak plików do zainstalowania"}));
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

TEST_F(CtlUpdate, InstallFailuresLeaveEverythingAsItWas)
{
    WriteFile(ProgramPath(), "OLD", test::kExecutable);
    // Taken before the first attempt and compared after the later ones, so a change made by an
    // earlier case would show up too.
    const auto before = ProgramFiles();
    // No server.
    test::ToolRun r = Check({}, test::UnusedPort(), "install");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QStringList{"srBladPol"});
    EXPECT_TRUE(r.err.contains("01-047-98-KLV05_Konfig.upd")) << r.err.toStdString();
    // The download is not what was published.
    StartHttp();
    // The digest has the full length but does not belong to "NEW", so the install gets as far as
    // the download and fails on comparing it.
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW", false, "", "", QString(64, '0')}});
    r = Check({"--installed-version", "1.0.0.0"}, FHttp->Port(), "install");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("SHA-256")) << r.err.toStdString();
    // Without this line the finaliser was not started, so nothing can replace files after klv05ctl
    // has ended.
    EXPECT_FALSE(r.out.contains("uruchomiono program kończący aktualizację"));
    EXPECT_TRUE(PrivateFolders().isEmpty());
    EXPECT_EQ(ProgramFiles(), before);
    // A program of the system's package: the package manager updates it, nothing is asked.
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW"}});
    // Laid out like dpkg's own file lists, one installed path per line; the file's name without
    // ".list" is the package named in the note. The offer published just before has no wrong
    // digest, so only the package can stop this install.
    WriteFile(Path("dpkg/klv05-konfig.list"), "/.\n" + ProgramPath().toUtf8() + "\n");
    // Drops the requests of the previous run, so an empty log afterwards proves that not even the
    // descriptor was asked for.
    FHttp->ClearLog();
    r = Check({"--installed-version", "1.0.0.0"}, FHttp->Port(), "install",
              {QStringLiteral("KLV05_DPKG_INFO_DIR=") + Path("dpkg")});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.out.size(), 2) << r.out.join('\n').toStdString();
    // The same result word as when all is up to date, but with status 1 instead of 3: the install
    // was refused, not needless.
    EXPECT_EQ(r.out[0], "srBrak");
    EXPECT_TRUE(r.out[1].startsWith("uwaga: Program zainstalowano z pakietu klv05-konfig")) << r.out[1].toStdString();
    EXPECT_TRUE(FHttp->Log().isEmpty());
    EXPECT_TRUE(PrivateFolders().isEmpty());
    EXPECT_EQ(ProgramFiles(), before);
    // --changelog belongs to check.
    r = Check({"--changelog"}, FHttp->Port(), "install");
    EXPECT_EQ(r.exitCode, 2);
}

TEST_F(CtlUpdate, KeygenMakesAKeyPairAndNeverOverwritesOne)
{
    const QString prefix = Path("klucz/producent");
    QDir().mkpath(Path("klucz"));
    test::ToolRun r = Ctl({"keygen", prefix});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray secret = ReadFile(prefix + ".key");
    const QByteArray pub = ReadFile(prefix + ".pub");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(prefix + ".key").constData(), &st), 0);
    // The secret key must be readable and writable by its owner alone; the mask leaves out the
    // file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::optional<update::SecretKey> key = update::ParseSecretKeyFile(secret);
    ASSERT_TRUE(key.has_value());
    // Derives the public key again from the secret one, so the two files are shown to be a pair
    // and not merely well formed.
    EXPECT_EQ(pub, update::PublicKeyHex(update::PublicKeyOf(*key)) + '\n');
    EXPECT_EQ(r.out, QStringList{QString::fromLatin1(pub.trimmed())});

    // Neither half is replaced, and nothing new appears beside a lone public key.
    r = Ctl({"keygen", prefix});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("never overwritten")) << r.err.toStdString();
    EXPECT_EQ(ReadFile(prefix + ".key"), secret);
    EXPECT_EQ(ReadFile(prefix + ".pub"), pub);
    // Only the public half exists here. A fresh secret key written beside it would not match it,
    // so the command has to look for both files before writing either.
    WriteFile(Path("klucz/drugi.pub"), "stary\n");
    r = Ctl({"keygen", Path("klucz/drugi")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(Path("klucz/drugi.key")));
    EXPECT_EQ(ReadFile(Path("klucz/drugi.pub")), "stary\n");
}

// The maker's road: a key, the descriptor signed with the files as the server holds
// them, and a check of the build that carries the public key.
TEST_F(CtlUpdate, SignedDescriptorPassesTheCheckWithTheMakersKeyOnly)
{
    StartHttp();
    WriteFile(ServerFile("zmiany.txt"), "QVUpdate - ChangeLog\n2026.05.01-2.0.0.0\n- nowe\n");
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "program 2.0", true, "", "zmiany.txt"},
             {"led.txt", "1.5", "dane/led.txt", "LED 1.5", false, "dane/led.txt"}});
    ASSERT_EQ(Ctl({"keygen", Path("m")}).exitCode, 0);
    // A second valid pair that signs nothing, to show that a well-formed but wrong key is refused.
    ASSERT_EQ(Ctl({"keygen", Path("obcy")}).exitCode, 0);
    const QString pub = QString::fromLatin1(ReadFile(Path("m.pub")).trimmed());
    const QString stranger = QString::fromLatin1(ReadFile(Path("obcy.pub")).trimmed());

    // The updater would refuse a descriptor without serial or expiry: sign says so.
    test::ToolRun r = Ctl({"sign", "--key", Path("m.key"), DescriptorPath(), "--expires", "2099-12-31"});
    // Status 1, not 2: the arguments are well formed, it is the descriptor that still lacks its
    // serial.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("--serial")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(DescriptorPath() + ".sig"));

    r = Ctl({"sign", "--key", Path("m.key"), DescriptorPath(), "--serial", "3", "--expires", "2099-12-31"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Read back after signing, because sign fills in fields of the descriptor and the signature
    // covers the bytes as rewritten.
    const QByteArray written = ReadFile(DescriptorPath());
    EXPECT_EQ(update::VerifySignatureFile(written, ReadFile(DescriptorPath() + ".sig"),
                                          *update::ParsePublicKey(pub)),
              update::SignatureCheck::Ok);
    update::TDaneUpdate d;
    d.ReadFromBytes(written);
    EXPECT_EQ(d.Info.Numer, 3);
    // A bare date is good through its last second in UTC.
    EXPECT_EQ(update::FormatExpiry(d.Info.WaznyDo), "2099-12-31T23:59:59Z");
    ASSERT_EQ(d.Pliki.Count(), 2);
    auto sha = [](const QByteArray& b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    };
    // For a packed file the two values describe different bytes: the size is that of the .pack on
    // the server, the digest that of the contents once unpacked.
    EXPECT_EQ(d.Pliki[0].DwnlSize, ReadFile(ServerFile("KLV05_Konfig.pack")).size()); // the bytes on the wire
    EXPECT_EQ(d.Pliki[0].Sha256, sha("program 2.0"));                                 // the installed form
    EXPECT_EQ(d.Pliki[0].ChangeLogSize, ReadFile(ServerFile("zmiany.txt")).size());
    EXPECT_EQ(d.Pliki[0].ChangeLogSha256, sha(ReadFile(ServerFile("zmiany.txt"))));
    // Not packed, so size and digest both describe the same 7 bytes, "LED 1.5".
    EXPECT_EQ(d.Pliki[1].DwnlSize, 7);
    EXPECT_EQ(d.Pliki[1].Sha256, sha("LED 1.5"));

    // Signing again without --serial keeps the serial it has.
    r = Ctl({"sign", "--key", Path("m.key"), DescriptorPath()});
    // The expiry is left out as well, so it too has to be taken from the descriptor.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    d.ReadFromBytes(ReadFile(DescriptorPath()));
    EXPECT_EQ(d.Info.Numer, 3);

    // Runs against the second signing, so the .sig file must have been renewed along with the
    // descriptor.
    r = Check({"--installed-version", "1.0.0.0", "--public-key", pub}, FHttp->Port());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.value(0), "srOK");
    EXPECT_FALSE(r.out.contains(kUnsignedNote));

    r = Check({"--installed-version", "1.0.0.0", "--public-key", stranger}, FHttp->Port());
    EXPECT_EQ(r.exitCode, 1);
    // Comparing the whole output shows that no file of a refused descriptor is listed as an offer.
    EXPECT_EQ(r.out, (QStringList{"srBladPol", "Aktualizacja odrzucona: Podpis opisu aktualizacji " + test::kProgramID +
                                                    " nie zgadza się z kluczem producenta."}));

    // Without a key the signature is not judged: the same descriptor is accepted, with the note.
    r = Check({"--installed-version", "1.0.0.0"}, FHttp->Port());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(kUnsignedNote)) << r.out.join('|').toStdString();

    // A key cut short is rejected as a bad argument, not treated as if no key had been given.
    r = Check({"--public-key", pub.left(63)}, FHttp->Port());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("--public-key")) << r.err.toStdString();
}

TEST_F(CtlUpdate, SignNamesWhatIsMissingOrWrong)
{
    // Names zmiany.txt as the change log without putting it on the server; the first case below
    // depends on that.
    Publish({{"led.txt", "1.5", "dane/led.txt", "LED 1.5", false, "dane/led.txt", "zmiany.txt"}});
    ASSERT_EQ(Ctl({"keygen", Path("m")}).exitCode, 0);
    const QByteArray descriptor = ReadFile(DescriptorPath());
    // `err` is a fragment expected on standard error. Status 1 stands for files that are missing
    // or unfit, 2 for arguments that are absent or malformed.
    const struct
    {
        const char* what;
        QStringList args;
        int exitCode;
        QString err;
    } cases[] = {
        {"change log not on the server", {"--key", Path("m.key"), "--serial", "1", "--expires", "2099-01-01"}, 1,
         ServerFile("zmiany.txt")},
        {"public key given as the key", {"--key", Path("m.pub"), "--serial", "1"}, 1, "is not a signing key"},
        {"no key file", {"--key", Path("brak.key")}, 1, Path("brak.key")},
        {"no key", {"--serial", "1"}, 2, "--key"},
        {"impossible date", {"--key", Path("m.key"), "--expires", "2099-02-30"}, 2, "--expires"},
        {"serial not a number", {"--key", Path("m.key"), "--serial", "trzy"}, 2, "--serial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::ToolRun r = Ctl(QStringList{"sign", DescriptorPath()} + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        // Holds only if everything is checked before the first write; it also lets all cases share
        // one descriptor.
        EXPECT_EQ(ReadFile(DescriptorPath()), descriptor); // left as it was
        EXPECT_FALSE(QFileInfo::exists(DescriptorPath() + ".sig"));
    }
    // With the files in place it signs; a file that is gone again is named.
    WriteFile(ServerFile("zmiany.txt"), "QVUpdate - ChangeLog\n");
    EXPECT_EQ(Ctl({"sign", DescriptorPath(), "--key", Path("m.key"), "--serial", "1", "--expires", "2099-01-01"})
                  .exitCode,
              0);
    QFile::remove(ServerFile("dane/led.txt"));
    // Serial and expiry are already in the descriptor from the signing above, so the removed file
    // is the only thing left to complain about.
    const test::ToolRun r = Ctl({"sign", DescriptorPath(), "--key", Path("m.key")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(ServerFile("dane/led.txt"))) << r.err.toStdString();
}

// The key and the descriptor are read up to a cap of their kind: a device that never ends
// or a (sparse) file one byte over is refused with one line naming it, and nothing is
// written. The address space is held at 384 MB, so reading without a cap would end as
// "out of memory" instead (AddressSanitizer does not take such limits).
TEST_F(CtlUpdate, SignRefusesAKeyOrDescriptorBeyondItsCap)
{
    KLV05_SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
    Publish({{"led.txt", "1.5", "dane/led.txt", "LED 1.5", false, "dane/led.txt", ""}});
    // A proper key for the descriptor cases, so that the run does not stop at the key before it
    // reads the descriptor.
    ASSERT_EQ(Ctl({"keygen", Path("m")}).exitCode, 0);
    const auto sparse = [this](const char* name, qint64 size) { return test::SparseScratchFile(Path(name), size); };
    const QString bigKey = sparse("duzy.key", 4097);
    const QString bigDescriptor = sparse("duzy.upd", kMaxDescriptorBytes + 1);
    // `file` and `cap` make up the expected message, for example "larger than 4096 bytes" for the
    // 4097-byte key.
    const struct
    {
        const char* what;
        QStringList args;
        QString file;
        qint64 cap;
    } cases[] = {
        {"key from a device", {"--key", "/dev/zero", DescriptorPath()}, "/dev/zero", 4096},
        {"key a byte over", {"--key", bigKey, DescriptorPath()}, bigKey, 4096},
        {"descriptor from a device", {"--key", Path("m.key"), "/dev/zero"}, "/dev/zero", kMaxDescriptorBytes},
        {"descriptor a byte over", {"--key", Path("m.key"), bigDescriptor}, bigDescriptor, kMaxDescriptorBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess p;
        // Runs in the child before the tool is loaded, so the limit binds klv05ctl and not the
        // test itself.
        p.setChildProcessModifier([] {
            // Soft and hard limit alike, 384 * 1048576 = 402653184 bytes.
            rlimit limit{384u << 20, 384u << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        p.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), QStringList{"update", "sign"} + c.args);
        // A tool that went on reading /dev/zero without end would fail here instead of hanging the
        // test.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(c.file)) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("larger than %1 bytes").arg(c.cap))) << err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(DescriptorPath() + ".sig"));
    }
}

} // namespace
} // namespace klv05::update
