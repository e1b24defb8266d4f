// The update check against a real local HTTP server: selection, redirects, hidden
// updates, change logs, refused server paths, and what the check says about the folder.

#include "update_site.h"

#include "framework/program_info.h"
#include "update/QVUpdate.h"

#include <QDir>

#include <unistd.h>

namespace klv05::update {
namespace {

using test::Offer;
using test::WriteFile;

class Check : public test::UpdateSite
{
protected:
    // Keeps the order of UpdPliki, so comparing the result with a list checks the sequence as well
    // as the selection.
    QStringList Ids(const TQVUpdate& u) const
    {
        QStringList ids;
        for (const auto& f : u.UpdPliki)
            ids << f->PlikID;
        return ids;
    }
    // Case is ignored because an offer published as "led.txt" can be listed as "LED.TXT". The
    // pointer still belongs to u, so take it again after another check; it is null when nothing
    // matches.
    const TUpdPlik* Find(const TQVUpdate& u, const QString& id) const
    {
        for (const auto& f : u.UpdPliki)
            if (f->PlikID.compare(id, Qt::CaseInsensitive) == 0)
                return f.get();
        return nullptr;
    }
};

TEST(Properties, ProgramIdFromTheProgramIdentityAndUriEndsWithSlash)
{
    // The three numbers are padded with zeros to two, three and two digits: 1, 47, 98 become
    // "01-047-98-", followed by the name.
    framework::GlobalProgramInfo().UstawProgID(1, 47, 98, QStringLiteral("KLV05_Konfig"));
    TQVUpdate u;
    EXPECT_EQ(u.ProgramID(), "");
    u.SetProgramID(QStringLiteral("00-000-00-"));
    EXPECT_EQ(u.ProgramID(), "00-000-00-");
    u.SetProgramID_Auto(true);
    EXPECT_EQ(u.ProgramID(), "01-047-98-KLV05_Konfig");
    u.SetProgramID(QStringLiteral("00-000-00-")); // re-derived while automatic
    EXPECT_EQ(u.ProgramID(), "01-047-98-KLV05_Konfig");
    u.SetURI(QStringLiteral("http://h/update"));
    EXPECT_EQ(u.URI(), "http://h/update/");
    // The dot in the folder name must not be taken for the start of a suffix: a program without
    // one gets ".puv" appended, while ".exe" below is replaced.
    u.SetProgramPath(QStringLiteral("/opt/klv.d/KLV05_Konfig"));
    EXPECT_EQ(u.VersionFilePath(), "/opt/klv.d/KLV05_Konfig.puv");
    u.SetProgramPath(QStringLiteral("/opt/klv/KLV05_Konfig.exe"));
    EXPECT_EQ(u.RollBackFilePath(), "/opt/klv/KLV05_Konfig.puu");
    // An empty extension switches the roll-back off: there is no file path for it, and it is
    // reported as not possible.
    u.SetPlikiAktBackExt(QString());
    EXPECT_EQ(u.RollBackFilePath(), "");
    EXPECT_FALSE(u.AktualizacjaBack_Mozna());
}

TEST_F(Check, NothingRegisteredOrNoIdentifierAsksNothing)
{
    StartHttp();
    Publish({{"KLV05_Konfig", "9.0.0.0", "KLV05_Konfig", "X"}});
    TQVUpdate u;
    Configure(u);
    u.Pliki.Clear();
    EXPECT_EQ(u.SprawdzAktualizacje(true), srBrak);
    Configure(u);
    u.SetProgramID(QString());
    EXPECT_EQ(u.SprawdzAktualizacje(true), srBrak);
    EXPECT_TRUE(FHttp->Log().isEmpty());
}

TEST_F(Check, SelectsNewerRegisteredMissingKnownAndNewFilesInReverseOrder)
{
    StartHttp();
    // Of the two files in the version file written below, cfg.xml alone is created on disk. That
    // makes led.txt a gap to fill although its recorded version equals the offered one.
    WriteFile(Path("prog/cfg.xml"), "on disk");
    TPlikVer local;
    local.Add("LED.TXT", "1.0");
    local.Add("cfg.xml", "1.0");
    local.ZapiszDoPliku(Path("prog/KLV05_Konfig.puv"));
    Publish({
        {"klv05_konfig", "1.0.3.13", "KLV05_Konfig", "P", false, "", "", "", 100},
        {"led.txt", "1.0", "led.txt", "L", false, "data/led.txt", "", "", 20},    // same version, missing on disk
        {"cfg.xml", "1.0", "cfg.xml", "C", false, "cfg.xml"},                      // same version, present
        {"nowy.bin", "0.1", "nowy.bin", "N", true, "sub/nowy.bin", "", "", 3},     // unknown
    });
    TQVUpdate u;
    Configure(u, "1.0.3.12");
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    // The offers come back last to first, without cfg.xml. Identifiers follow the local spelling
    // where there is one: LED.TXT from the version file, KLV05_Konfig from the registration; the
    // unknown nowy.bin is put in upper case.
    EXPECT_EQ(Ids(u), (QStringList{"NOWY.BIN", "LED.TXT", "KLV05_Konfig"}));
    const TUpdPlik* prog = Find(u, "KLV05_Konfig");
    EXPECT_EQ(prog->Sciezka, ProgramPath());
    EXPECT_EQ(prog->StaraWersja, "1.0.3.12");
    EXPECT_EQ(prog->NowaWersja, "1.0.3.13");
    const TUpdPlik* led = Find(u, "led.txt");
    EXPECT_EQ(led->Sciezka, ProgDir() + "/data/led.txt");
    EXPECT_EQ(led->StaraWersja, "1.0");
    const TUpdPlik* newValue = Find(u, "nowy.bin");
    // The offer is marked as packed, so the address gains ".pack" while the identifier stays
    // without it.
    EXPECT_EQ(newValue->Adres, "nowy.bin.pack");
    EXPECT_TRUE(newValue->Pack);
    EXPECT_EQ(newValue->StaraWersja, "");
    // 100 for the program, 20 for led.txt and 3 for nowy.bin; cfg.xml is not selected and adds
    // nothing.
    EXPECT_EQ(u.PodajWielkoscDoPobrania(), 123);
    EXPECT_EQ(u.NoInstallReason(), "");

    // Without PobierzBraki only the newer versions remain.
    u.SetPobierzBraki(false);
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    // LED.TXT has an equal version and NOWY.BIN has no local one, so both count as gaps and drop
    // out.
    EXPECT_EQ(Ids(u), QStringList{"KLV05_Konfig"});

    // 2.5 reads as 0.0.2.5: not newer than 1.0.3.12.
    Publish({{"KLV05_Konfig", "2.5", "KLV05_Konfig", "P"}});
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
}

TEST_F(Check, RegisteredFileWithoutVersionTakesItFromTheVersionFile)
{
    StartHttp();
    TPlikVer local;
    local.Add("KLV05_Konfig", "2.0.0.0");
    local.ZapiszDoPliku(Path("prog/KLV05_Konfig.puv"));
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "P"}});
    TQVUpdate u;
    Configure(u, QString());
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
    Publish({{"KLV05_Konfig", "2.0.0.1", "KLV05_Konfig", "P"}});
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_EQ(u.UpdPliki[0]->StaraWersja, "2.0.0.0");
}

TEST_F(Check, DescriptorRedirectsAndOtherPrograms)
{
    StartHttp();
    const std::vector<Offer> files = {{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "P"}};
    struct Case { int redirects; TSprawdzResult expected; };
    // Four redirects in a row are followed and a fifth is not, which ends as "nothing to update"
    // rather than as a connection error.
    for (const Case c : {Case{1, srOK}, Case{4, srOK}, Case{5, srBrak}}) {
        SCOPED_TRACE(c.redirects);
        QString from = test::kProgramID;
        for (int i = 1; i <= c.redirects; ++i) {
            // The count is part of the name, so no case can run into descriptors left by an
            // earlier one. For four redirects the chain runs from kProgramID over R4-1, R4-2 and
            // R4-3 to R4-4.
            const QString to = QStringLiteral("01-047-98-R%1-%2").arg(c.redirects).arg(i);
            PublishRedirect(from, to);
            from = to;
        }
        Publish(files, from); // the last one holds the files, under our own identifier
        TQVUpdate u;
        Configure(u);
        EXPECT_EQ(u.SprawdzAktualizacje(false), c.expected);
    }
    // A descriptor of another program offers nothing to this one.
    Publish(files, test::kProgramID, QStringLiteral("01-047-98-Inny"));
    // The file carries our name on the server, but the identifier inside it is another program's,
    // and that one decides.
    TQVUpdate u;
    Configure(u);
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
    // An HTTP redirect is followed.
    Publish(files, QStringLiteral("gdzie-indziej"));
    WriteFile(UpdDir() + "/" + test::kProgramID + ".upd.redirect", "/update/gdzie-indziej.upd");
    // With the descriptor itself gone, srOK can only come from following the redirect.
    QFile::remove(UpdDir() + "/" + test::kProgramID + ".upd");
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK);
}

// Two outcomes are kept apart here: srBladPol when the descriptor could not be retrieved in full,
// srBrak when it arrived but holds nothing usable.
TEST_F(Check, ConnectionErrorsAndDescriptorsThatAreNotXml)
{
    TQVUpdate u;
    Configure(u); // no server on that port
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol);
    StartHttp();
    Configure(u);
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol); // 404: nothing published
    WriteFile(UpdDir() + "/" + test::kProgramID + ".upd", "<html>Strona w budowie");
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
    EXPECT_TRUE(u.UpdPliki.empty());
    // A descriptor beyond 1 MiB is broken off like a failed transfer.
    WriteFile(UpdDir() + "/" + test::kProgramID + ".upd", QByteArray(kMaxDescriptorBytes + 1, ' '));
    // One byte over the limit is enough. The result differs from the srBrak of the HTML page
    // above, because this content is never judged.
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBladPol);
    // A redirect that is not a program identifier goes nowhere.
    PublishRedirect(test::kProgramID, QStringLiteral("../../etc/passwd"));
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
    // The refused target is recorded in Rejected(), which is how a caller can tell this srBrak
    // from an ordinary one.
    EXPECT_EQ(u.Rejected().size(), 1);
}

TEST_F(Check, ChangeLogsAreCutAtTheInstalledVersion)
{
    StartHttp();
    Publish({{"KLV05_Konfig", "1.0.3.14", "KLV05_Konfig", "P", false, "", "zmiany/KLV05.txt"},
             {"led.txt", "1.0", "led.txt", "L", false, "led.txt", "brak.txt"}});
    WriteFile(UpdDir() + "/" + test::kProgramID + "/zmiany/KLV05.txt",
              "QVUpdate - ChangeLog\r\n2024.03.01-1.0.3.14\r\n- nowe\r\n2024.02.01-1.0.3.13\r\n- starsze\r\n"
              "2024.01.01-1.0.3.12\r\n- zainstalowane\r\n");
    TQVUpdate u;
    Configure(u, "1.0.3.12");
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_EQ(FHttp->Log().size(), 1); // the descriptor only
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
    // The list is in reverse order of publication: led.txt is at index 0 and the program at index
    // 1.
    ASSERT_EQ(u.UpdPliki.size(), 2u);
    EXPECT_TRUE(u.UpdPliki[0]->ListaZmian.isEmpty()); // led.txt: its log is missing, no error
    EXPECT_EQ(u.UpdPliki[1]->ListaZmian,
              (QStringList{"2024.03.01-1.0.3.14", "- nowe", "2024.02.01-1.0.3.13", "- starsze"}));
}

TEST_F(Check, HiddenUpdateIsNoNewerThanWhatTheRollBackRemoved)
{
    StartHttp();
    Publish({{"KLV05_Konfig", "1.0.3.13", "KLV05_Konfig", "P"}});
    TQVUpdate u;
    Configure(u, "1.0.3.12");
    TPlikVer removed;
    removed.Add("klv05_konfig", "1.0.3.13");
    // The blanks and the newline are there to be trimmed, and the lower-case identifier has to
    // match KLV05_Konfig all the same.
    u.SetUkryjUpdData("  " + removed.ZapiszDoString() + "\n");
    EXPECT_EQ(u.SprawdzAktualizacje(false), srUkryta);
    EXPECT_EQ(u.UkryjUpdData(), removed.ZapiszDoString().trimmed()); // stored trimmed
    Publish({{"KLV05_Konfig", "1.0.3.14", "KLV05_Konfig", "P"}});
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK);
    // A file in neither list fails the test.
    Publish({{"KLV05_Konfig", "1.0.3.13", "KLV05_Konfig", "P"}, {"inny", "1", "inny", "I", false, "inny"}});
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK);
}

TEST_F(Check, ServerPathsLeavingTheirFolderAreRefused)
{
    StartHttp();
    // Each bad offer breaks the rule in its own way: a climbs out by its destination, b by its
    // address, c has an absolute destination, d climbs out by its change log with a backslash, and
    // e goes into "sub" and then two levels up, ending one above the folder.
    Publish({
        {"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "P"},
        {"a", "1", "a", "A", false, "../poza"},
        {"b", "1", "../../b", "B", false, "b"},
        {"c", "1", "c", "C", false, "/etc/c"},
        {"d", "1", "d", "D", false, "d", "..\\log.txt"},
        {"e", "1", "e", "E", false, "sub/../../e"},
    });
    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_EQ(Ids(u), QStringList{"KLV05_Konfig"});
    // One entry for each refused offer. A bad change log address alone costs d its whole offer,
    // while the program's own update stands.
    ASSERT_EQ(u.Rejected().size(), 5);
    EXPECT_TRUE(u.Rejected().join('\n').contains("Plik A pominięty"));
}

TEST_F(Check, SaysWhenTheProgramFolderIsNotWritable)
{
    StartHttp();
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "P"}});
    TQVUpdate u;
    Configure(u);
    const QString program = UnwritableProgramPath();
    if (program.isEmpty())
        GTEST_SKIP() << "no folder here that this user cannot write to";
    u.SetProgramPath(program);
    u.Pliki.Clear();
    u.Pliki.Add(TPlikInfo("KLV05_Konfig", "1.0", program));
    // A folder without write access does not hide the update: the check still gives srOK and puts
    // the obstacle in NoInstallReason(). Aktualizuj() then refuses with the same text and leaves
    // no private folder behind.
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_TRUE(u.NoInstallReason().contains("brak prawa zapisu")) << u.NoInstallReason().toStdString();
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_EQ(u.ErrorDescription(), u.NoInstallReason());
    EXPECT_TRUE(PrivateFolders().isEmpty());
    // Entries of a folder can be deleted only with write access to it, so the owner gets that back
    // before the test ends.
    QFile(ProgDir()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(Check, ProgramOfASystemPackageAsksNoServerAndSaysHowItIsUpdated)
{
    StartHttp();
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "P"}});
    WriteFile(ProgramPath(), "installed");
    // dpkg's list of our package names the program (through a link to its folder, as /bin
    // leads to /usr/bin); another package listing it does not count.
    WriteFile(Path("dpkg/other.list"), "/\n" + ProgramPath().toUtf8() + "\n");
    TQVUpdate u;
    Configure(u);
    // Set after u was built and kept over both checks, so the value has to be read during the
    // check and not in the constructor.
    qputenv("KLV05_DPKG_INFO_DIR", Path("dpkg").toLocal8Bit());
    EXPECT_EQ(u.SprawdzAktualizacje(false), srOK) << "a package of another name";
    EXPECT_TRUE(u.SystemPackage().isEmpty());

    // The list below names the program as bin/KLV05_Konfig while u knows it under ProgDir(); the
    // two agree only once the link is resolved.
    ASSERT_TRUE(QFile::link(ProgDir(), Path("bin")));
    // The file name carries an architecture after the colon, which must not show up in
    // SystemPackage() or in the apt-get command.
    WriteFile(Path("dpkg/klv05-konfig:amd64.list"), "/.\n" + Path("bin/KLV05_Konfig").toUtf8() + "\n");
    // The first check did ask the server. Clearing its requests makes the empty log at the end
    // speak for the second check and for Aktualizuj().
    FHttp->ClearLog();
    EXPECT_EQ(u.SprawdzAktualizacje(false), srBrak);
    // The environment belongs to the whole test process, so the variable must not stay set for the
    // tests that follow.
    qunsetenv("KLV05_DPKG_INFO_DIR");
    EXPECT_EQ(u.SystemPackage(), "klv05-konfig");
    EXPECT_TRUE(u.NoInstallReason().contains("sudo apt-get install --only-upgrade klv05-konfig"))
        << u.NoInstallReason().toStdString();
    EXPECT_TRUE(u.UpdPliki.empty());
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_TRUE(FHttp->Log().isEmpty()) << FHttp->Log().join('\n').toStdString();
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

} // namespace
} // namespace klv05::update
