// Downloads over FTP (passive, then active) and HTTP from real local servers, the
// preparation of the finaliser, and the whole update and roll-back with the real
// finaliser program.

#include "pump_events.h"
#include "update_site.h"

#include "update/QVUpdate.h"

#include <QCryptographicHash>
#include <QDir>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace klv05::update {
namespace {

using klv05::test::PumpEventsUntil;
using klv05::test::Slack;
using test::Offer;
using test::ReadFile;
using test::WriteFile;

// Drives TQVUpdate against local servers, from the check to the files that end up in the program
// folder. A test publishes offers, points the updater at them with Configure, then calls
// SprawdzAktualizacje before Aktualizuj, which downloads into a private temporary folder and
// leaves a finaliser script pending. StartFinaliserAtEnd then plays the program's end and hands
// the work to the real finaliser. The server logs, the recorded events and the folder contents are
// the evidence the tests compare. The Preparation fixture builds on this one by adding an
// installed program and two fixed offers.
class Download : public test::UpdateSite
{
protected:
    // Three files; the check puts them in reverse order: c, b, a.
    void PublishThree()
    {
        // Each content is the upper-case first letter of its name, four times over. A test can
        // therefore work out the expected bytes from PlikID alone.
        Publish({{"a.dat", "1.0", "a.dat", "AAAA", false, "a.dat"},
                 {"b.dat", "1.0", "b.dat", "BBBB", false, "b.dat"},
                 {"c.dat", "1.0", "c.dat", "CCCC", false, "c.dat"}});
    }
    // FTP commands of the log that matter here: the mode and the files fetched.
    QStringList FtpSteps() const
    {
        // Condenses the log into mode changes and fetched names. For example, EPSV, RETR c.dat,
        // EPSV, RETR b.dat becomes passive, c.dat, b.dat, however often the client repeats its
        // mode command.
        QStringList steps;
        QString mode;
        for (const QString& line : FFtp->Log()) {
            const QString cmd = line.section(' ', 0, 0);
            QString now = mode;
            if (cmd == "PASV" || cmd == "EPSV")
                now = "passive";
            else if (cmd == "PORT" || cmd == "EPRT")
                now = "active";
            else if (cmd == "RETR")
                steps << line.section(' ', 1);
            if (now != mode) // a mode is named when it changes
                steps << now;
            // Mode starts empty, so the first mode command is always recorded. A RETR leaves it as
            // it was and adds only the file name.
            mode = now;
        }
        return steps;
    }
    QStringList HttpFiles() const
    {
        // Requests for .upd files are left out, so an empty result means that no offered file came
        // over HTTP, even though the server was asked for the offer itself.
        QStringList files;
        for (const QString& path : FHttp->Log())
            if (!path.endsWith(".upd"))
                files << path.section('/', -1);
        return files;
    }
    // Check, then download everything; the check must offer files.
    void CheckAndDownload(TQVUpdate& u)
    {
        // A failed ASSERT below returns only from this method, not from the test. Callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE so that they do not go on with an updater that
        // downloaded nothing.
        Configure(u);
        Watch(u);
        ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
        ASSERT_TRUE(u.Aktualizuj()) << u.ErrorDescription().toStdString();
    }
    // Filled by the handler that Watch installs, in the order of the calls. Each entry reads like
    // "begin 1/3 c.dat".
    std::vector<QString> Events;
    void Watch(TQVUpdate& u)
    {
        // The handler keeps a pointer to the fixture, so the updater must not report files after
        // the fixture is gone. Updaters local to a test body meet this.
        u.OnGetFile = [this](TQVUpdate*, const TDownloadingFileInfo& i, TDownloadingFilePos pos) {
            // Indexed by the value of pos, so the order must match TDownloadingFilePos. "progress"
            // is not recorded but has to keep its place, or the later names would shift.
            static const char* names[] = {"begin", "progress", "end", "error"};
            // Progress reports are dropped because their number depends on how the data arrives.
            // Begin, end and error give a sequence that can be compared exactly.
            if (pos != fpDownloading)
                Events.push_back(QStringLiteral("%1 %2/%3 %4").arg(names[pos]).arg(i.Nr).arg(i.NrMax).arg(i.Nazwa));
        };
    }
};

TEST_F(Download, PassiveFtpFetchesEveryFileAndPreparesTheFinaliser)
{
    StartHttp();
    StartFtp();
    PublishThree();
    TQVUpdate u;
    ASSERT_NO_FATAL_FAILURE(CheckAndDownload(u));
    EXPECT_TRUE(UpdatePending());
    // One "passive" at the front and no further mode means that all three files came without
    // falling back to active FTP.
    EXPECT_EQ(FtpSteps(), (QStringList{"passive", "c.dat", "b.dat", "a.dat"}));
    EXPECT_TRUE(HttpFiles().isEmpty());
    for (const auto& f : u.UpdPliki) {
        // For c.dat the first letter gives 'C', so the temporary file must hold CCCC. This catches
        // files stored under the wrong entry as well as damaged ones.
        EXPECT_EQ(ReadFile(f->PlikTmp), QByteArray(4, f->PlikID.at(0).toUpper().toLatin1()));
        EXPECT_TRUE(f->PlikTmp.startsWith(TmpDir() + "/KLV05_Konfig-update-"));
    }
    EXPECT_EQ(Events.front(), "begin 1/3 c.dat");
    EXPECT_EQ(Events.back(), "end 3/3 a.dat");
    // The private folder is the user's alone.
    ASSERT_EQ(PrivateFolders().size(), 1);
    // Qt's permission flags use one hex digit per class of user: 0x0070 covers the group and
    // 0x0007 everybody else. This is not the octal 077 of chmod.
    EXPECT_EQ(QFileInfo(TmpDir() + "/" + PrivateFolders()[0]).permissions() & 0x0077, 0);
}

TEST_F(Download, TransferErrorOnTheSecondFileResumesThereOverActiveFtp)
{
    StartHttp();
    // The server fails b.dat once only, so the second request for the same file can succeed.
    StartFtp({"--fail-once", "b.dat"});
    PublishThree();
    TQVUpdate u;
    ASSERT_NO_FATAL_FAILURE(CheckAndDownload(u));
    // b.dat appears twice, once in each mode, while c.dat appears once: files already fetched are
    // kept when the transport changes. a.dat then stays on active FTP.
    EXPECT_EQ(FtpSteps(), (QStringList{"passive", "c.dat", "b.dat", "active", "b.dat", "a.dat"}));
    EXPECT_EQ(std::count(Events.begin(), Events.end(), QStringLiteral("error 2/3 b.dat")), 1);
    // Index 1 is b.dat because UpdPliki follows the order of the check: c, b, a.
    EXPECT_EQ(ReadFile(u.UpdPliki[1]->PlikTmp), "BBBB");
    EXPECT_TRUE(HttpFiles().isEmpty());
}

TEST_F(Download, WithFtpDownTheFilesComeOverHttp)
{
    StartHttp();
    PublishThree(); // no FTP server: Configure points at a dead port
    TQVUpdate u;
    ASSERT_NO_FATAL_FAILURE(CheckAndDownload(u));
    // The fallback keeps the same file order as FTP, so only the transport differs.
    EXPECT_EQ(HttpFiles(), (QStringList{"c.dat", "b.dat", "a.dat"}));
    EXPECT_EQ(ReadFile(u.UpdPliki[2]->PlikTmp), "AAAA");
}

TEST_F(Download, PackedFilesAreInflatedAndDigestsChecked)
{
    StartHttp();
    StartFtp();
    // The explicit length 5 is needed because the literal begins with a zero byte, where a plain C
    // string would end. Repeating it gives 25000 bytes.
    const QByteArray content = QByteArray("\x00\x01\r\n\x1a", 5).repeated(5000); // ASCII mode would mangle it
    const QString sha = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    // The digest is of the unpacked content and is given in upper case, while toHex yields lower
    // case. The download must therefore accept it whatever the case of its letters.
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", content, true, "", "", sha.toUpper()}});
    TQVUpdate u;
    ASSERT_NO_FATAL_FAILURE(CheckAndDownload(u));
    // The offer names KLV05_Konfig, but the packed form is what is fetched, under the added .pack
    // suffix.
    EXPECT_TRUE(FtpSteps().contains("KLV05_Konfig.pack"));
    EXPECT_EQ(ReadFile(u.UpdPliki[0]->PlikTmp), content);
}

// Failures that must leave the installed program as it was and nothing pending.
TEST_F(Download, FailuresInstallNothing)
{
    StartHttp();
    StartFtp();
    WriteFile(ProgramPath(), "OLD PROGRAM", test::kExecutable);
    struct Case { const char* name; std::vector<Offer> offers; };
    // The oversized case sends 3 MiB against a stated 100 bytes. FileByteCap would allow 100 bytes
    // for a signed offer and 200 + 1048576 = 1048776 for an unsigned one, so the file exceeds
    // either limit.
    const Case cases[] = {
        {"digest differs", {{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW", false, "", "", QString(64, '0')}}},
        {"empty file", {{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", ""}}},
        {"larger than its size allows", {{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", QByteArray(3 << 20, 'x'), false, "", "", "", 100}}},
        {"damaged pack", {{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig.pack", "not zlib"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(c.offers);
        // Publish has put plain bytes under the name KLV05_Konfig.pack. Rewriting the offer
        // afterwards makes the updater treat them as a packed file.
        if (QString(c.name) == "damaged pack") {
            // Offered packed, but what lies there is no zlib stream.
            TDaneUpdate d;
            d.CzytajZPliku(UpdDir() + "/" + test::kProgramID + ".upd");
            // The address carries no suffix because setting Pack makes the download add .pack
            // itself, which leads to the file published above.
            d.Pliki[0].Adres = "KLV05_Konfig";
            d.Pliki[0].Pack = true;
            d.ZapiszDoPliku(UpdDir() + "/" + test::kProgramID + ".upd", false);
        }
        TQVUpdate u;
        Configure(u);
        // The check must succeed in each case, so that the failure expected next comes from the
        // download and not from an offer that was turned down.
        ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
        EXPECT_FALSE(u.Aktualizuj());
        EXPECT_FALSE(u.ErrorDescription().isEmpty());
        EXPECT_FALSE(UpdatePending());
        EXPECT_TRUE(PrivateFolders().isEmpty());
        EXPECT_EQ(ReadFile(ProgramPath()), "OLD PROGRAM");
        // The file list must hold the program alone: a backup, version file or roll-back script
        // beside it would mean that installation had begun.
        EXPECT_EQ(QDir(ProgDir()).entryList(QDir::Files), QStringList{"KLV05_Konfig"});
    }
}

TEST_F(Download, PrzerwijFromAnotherThreadStopsTheDownload)
{
    StartHttp({"--slow", "duzy.bin"});
    Publish({{"duzy.bin", "1.0", "duzy.bin", QByteArray(200000, 'd'), false, "duzy.bin"}});
    TQVUpdate u;
    Configure(u); // FTP down: the slow HTTP transfer
    // Atomic because the handler may set it on the worker's thread while the main thread polls it.
    std::atomic<bool> downloading{false};
    u.OnGetFile = [&](TQVUpdate*, const TDownloadingFileInfo&, TDownloadingFilePos pos) {
        if (pos == fpDownloading)
            downloading = true;
    };
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    bool result = true;
    // A plain bool is enough for the result: the worker writes it and the main thread reads it
    // only after join.
    std::thread worker([&] { result = u.Aktualizuj(); });
    // Waits for the first progress report, so that Przerwij meets a running transfer and not one
    // that has yet to start. Events are pumped meanwhile, since this thread is otherwise idle.
    ASSERT_TRUE(PumpEventsUntil([&] { return downloading.load(); }, std::chrono::seconds(20)));
    const auto stopped = std::chrono::steady_clock::now();
    u.Przerwij();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, Slack(std::chrono::seconds(3))); // not the whole 20 s file
    EXPECT_FALSE(result);
    EXPECT_TRUE(u.Przerwano);
    // An interrupted download must leave as little behind as a failed one: nothing pending and no
    // private folder.
    EXPECT_FALSE(UpdatePending());
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

// The scripts the preparation writes, inspected through OnBuildCMD.
class Preparation : public Download
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the paths and servers used below belong to it.
        Download::SetUp();
        StartHttp();
        // The program has to exist before the preparation, since only files already present get a
        // backup step in the script.
        WriteFile(ProgramPath(), "OLD", test::kExecutable);
        // The check reverses this order, so led.txt becomes Temp0.dat and the program Temp1.dat in
        // the expected scripts.
        Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW"},
                 {"led.txt", "1.0", "led.txt", "LED", false, "dane/led.txt"}});
    }
    QStringList Describe(const TQVUpdateFinalEXE_Data& s) const
    {
        // Turns script items into text that stays the same from run to run. Items of other types
        // are left out without a word, so a new item type needs a branch here to be seen by the
        // tests.
        QStringList out;
        // Takes its argument by value because replace changes the string in place, and the
        // script's own paths must stay intact.
        auto rel = [this](QString p) { return p.replace(ProgDir() + "/", "P/").replace(TmpDir(), "T"); };
        for (int i = 0; i < s.Count(); ++i) {
            // A source in the temporary folder is cut to its last part, because the private
            // folder's name differs between runs: T/<folder>/Temp0.dat becomes Temp0.dat. Other
            // paths keep all their parts, as in P/KLV05_Konfig.
            if (auto* c = dynamic_cast<const TItem_CopyFile*>(&s[i]))
                out << QStringLiteral("CopyFile %1 -> %2").arg(rel(c->Src).section('/', c->Src.startsWith(TmpDir()) ? -1 : 0), rel(c->Dest));
            else if (auto* d = dynamic_cast<const TItem_DelFile*>(&s[i]))
                out << "DelFile " + rel(d->Plik).section('/', d->Plik.startsWith(TmpDir()) ? -1 : 0);
            else if (auto* e = dynamic_cast<const TItem_ShellExecute*>(&s[i]))
                out << QStringLiteral("ShellExecute %1 %2 [%3] %4").arg(e->oper, rel(e->FileName), e->Params).arg(e->ShowCmd);
        }
        return out;
    }
};

TEST_F(Preparation, UpdateScriptBacksUpReplacesAndRestarts)
{
    TQVUpdate u;
    Configure(u);
    // The semicolon and the space would be ambiguous in a joined command line. The expected script
    // carries the parameters as a JSON array, which keeps their borders.
    u.SetProgramParams({"--port", "COM;3", "a b"});
    QStringList script;
    u.OnBuildCMD = [&](TQVUpdate*, TQVUpdateFinalEXE_Data& s, bool&, bool back) {
        EXPECT_FALSE(back);
        EXPECT_TRUE(s.Aktualizacja);
        script = Describe(s);
    };
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    // The order of the script matters: the old program is copied to .OLD before its replacement is
    // written over it, and the restart comes last, when all files are in place.
    ASSERT_TRUE(u.Aktualizuj()) << u.ErrorDescription().toStdString();
    // Files not there yet (led.txt, the version file) have no backup; their roll-back
    // deletes them.
    EXPECT_EQ(script, (QStringList{
                          "CopyFile Temp0.dat -> P/dane/led.txt",
                          "CopyFile P/KLV05_Konfig -> P/KLV05_Konfig.OLD",
                          "CopyFile Temp1.dat -> P/KLV05_Konfig",
                          "CopyFile Temp0.puv -> P/KLV05_Konfig.puv",
                          "CopyFile Temp0.puu -> P/KLV05_Konfig.puu",
                          "DelFile Temp0.xml",
                          "ShellExecute open P/KLV05_Konfig [[\"--port\",\"COM;3\",\"a b\"]] 5",
                      }));
    ASSERT_EQ(PrivateFolders().size(), 1);
    TQVUpdateFinalEXE_Data back;
    // Read from the private folder, as the script copies this same file beside the program only
    // when it runs. Its paths are relative, unlike those of the update script.
    back.CzytajZPliku(TmpDir() + "/" + PrivateFolders()[0] + "/Temp0.puu");
    QStringList backItems;
    for (int i = 0; i < back.Count(); ++i) {
        if (auto* c = dynamic_cast<const TItem_CopyFile*>(&back[i]))
            backItems << QStringLiteral("CopyFile %1 -> %2").arg(c->Src, c->Dest);
        else if (auto* d = dynamic_cast<const TItem_DelFile*>(&back[i]))
            backItems << "DelFile " + d->Plik;
    }
    // KLV05_Konfig is deleted before .OLD is copied back to its name. The list itself removes
    // neither .OLD nor .puu, though both are gone after the complete roll-back tested further
    // down.
    EXPECT_EQ(backItems, (QStringList{
                             "DelFile dane/led.txt",
                             "DelFile KLV05_Konfig",
                             "CopyFile KLV05_Konfig.OLD -> KLV05_Konfig",
                             "DelFile KLV05_Konfig.puv",
                         }));
    // Nothing is beside the program until the finaliser runs: no roll-back either.
    EXPECT_FALSE(u.AktualizacjaBack_Mozna());
    // Cancelling removes the pending update together with its private folder; the installed
    // program has not been touched up to this point.
    u.AnulujAktualizacje();
    EXPECT_FALSE(UpdatePending());
    EXPECT_TRUE(PrivateFolders().isEmpty());
    EXPECT_FALSE(u.AktualizacjaBack_Wykonaj()); // no roll-back script
    EXPECT_EQ(ReadFile(ProgramPath()), "OLD");
}

TEST_F(Preparation, WithoutBackupSuffixNoBackupsAndNoRollBackScript)
{
    TQVUpdate u;
    Configure(u);
    // With no suffix there is nowhere to put a backup, so both the .OLD copy and the .puu
    // roll-back script vanish from the steps.
    u.SetKopiaStr(QString());
    // Keeps the program's parameters out of the restart: -x is set below, yet the expected
    // ShellExecute line has empty brackets.
    u.SetCMDDodajParams(false);
    u.SetProgramParams({"-x"});
    QStringList script;
    u.OnBuildCMD = [&](TQVUpdate*, TQVUpdateFinalEXE_Data& s, bool&, bool) { script = Describe(s); };
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    ASSERT_TRUE(u.Aktualizuj());
    EXPECT_EQ(script, (QStringList{
                          "CopyFile Temp0.dat -> P/dane/led.txt",
                          "CopyFile Temp1.dat -> P/KLV05_Konfig",
                          "CopyFile Temp0.puv -> P/KLV05_Konfig.puv",
                          "DelFile Temp0.xml",
                          "ShellExecute open P/KLV05_Konfig [] 5",
                      }));
}

TEST_F(Preparation, OnBuildCMDCancelsAndTheFinaliserIsDeleted)
{
    TQVUpdate u;
    Configure(u);
    // Replaces the program and parameters of the restart. The result is visible in the last script
    // item when OnBuildCMD is called.
    u.OnSetCMDExeParam = [](TQVUpdate*, QString& exe, QString& params, bool) {
        exe = "/bin/true";
        params = "x";
    };
    QString finaliserFolder;
    u.OnBuildCMD = [&](TQVUpdate*, TQVUpdateFinalEXE_Data& s, bool& cancel, bool) {
        // The restart is expected as the last item. Casting to a reference throws if another type
        // stands there, which fails the test instead of reading a wrong object.
        auto& restart = dynamic_cast<TItem_ShellExecute&>(s[s.Count() - 1]);
        EXPECT_EQ(restart.FileName, "/bin/true");
        EXPECT_EQ(restart.Params, "x");
        // Remembered here because the folder can no longer be looked up once the cancelled
        // preparation has been cleared away. value(0) yields an empty string if there is none.
        finaliserFolder = TmpDir() + "/" + PrivateFolders().value(0);
        EXPECT_TRUE(QFileInfo(finaliserFolder + "/QVUpdateFinalExe").isExecutable());
        // At this point the finaliser is already unpacked and executable, so cancelling has to
        // delete it as well as refuse the update.
        cancel = true;
    };
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    EXPECT_FALSE(u.Aktualizuj());
    EXPECT_FALSE(UpdatePending());
    EXPECT_FALSE(QFileInfo::exists(finaliserFolder + "/QVUpdateFinalExe"));
}

// A second preparation replaces the first: its private folder and what waited in it go.
TEST_F(Preparation, PreparingAgainDropsTheEarlierPreparation)
{
    TQVUpdate u;
    Configure(u);
    ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
    ASSERT_TRUE(u.Aktualizuj());
    const QStringList first = PrivateFolders();
    ASSERT_EQ(first.size(), 1);
    // No new check is made: the offers found earlier still serve for a second download and
    // preparation.
    ASSERT_TRUE(u.Aktualizuj());
    EXPECT_EQ(PrivateFolders().size(), 1);
    // The count alone could not tell a reused folder from a new one, so the names are compared
    // too.
    EXPECT_NE(PrivateFolders(), first);
    EXPECT_TRUE(UpdatePending());

    // A roll-back prepared now replaces the update (a roll-back script is there to use).
    WriteFile(ProgDir() + "/KLV05_Konfig.puu", TQVUpdateFinalEXE_Data().WriteToBytes());
    const QStringList second = PrivateFolders();
    // A separate updater object replaces what u prepared, which shows that the pending work is
    // shared between updaters and not held by each one.
    TQVUpdate r;
    Configure(r);
    ASSERT_TRUE(r.AktualizacjaBack_Wykonaj()) << r.ErrorDescription().toStdString();
    EXPECT_EQ(PrivateFolders().size(), 1);
    EXPECT_NE(PrivateFolders(), second);
    ASSERT_TRUE(r.AktualizacjaBack_Wykonaj());
    EXPECT_EQ(PrivateFolders().size(), 1);
    r.AnulujAktualizacje();
    EXPECT_TRUE(PrivateFolders().isEmpty());
    EXPECT_FALSE(UpdatePending());
}

// At program end the finaliser is started only from the folder the preparation made,
// as it made it.
TEST_F(Preparation, FinaliserIsNotStartedFromAFolderThatChanged)
{
    // The lambdas below capture this by reference, and it has to outlive them. It is the place
    // where moved originals wait.
    const QString elsewhere = Path("inny");
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> change;
        const char* reason;
    };
    // Each case spoils one property of a good preparation and names the part of the Polish message
    // expected for it, so a refusal for another reason fails the test.
    const Case cases[] = {
        {"folder open to others", [](const QString& f) { ASSERT_EQ(::chmod(f.toLocal8Bit().constData(), 0755), 0); },
         "ma prawa 755"},
        {"folder replaced by a link",
         [&](const QString& f) {
             // The folder is moved and linked under its old name, so its contents still look right
             // when reached through the link. Only a test of the folder itself can tell the
             // difference.
             QDir().rename(f, elsewhere);
             QFile::link(elsewhere, f);
         },
         "nie jest katalogiem"},
        {"finaliser replaced by a link",
         [&](const QString& f) {
             QFile::rename(f + "/QVUpdateFinalExe", elsewhere + "-exe");
             QFile::link(elsewhere + "-exe", f + "/QVUpdateFinalExe");
         },
         "nie jest zwykłym plikiem"},
        {"finaliser changed", [](const QString& f) { WriteFile(f + "/QVUpdateFinalExe", "#!/bin/sh\n", test::kExecutable); },
         "został zmieniony"},
        {"finaliser gone", [](const QString& f) { QFile::remove(f + "/QVUpdateFinalExe"); }, "brak pliku"},
        {"finaliser owned by another user",
         [](const QString& f) { ASSERT_EQ(::chown((f + "/QVUpdateFinalExe").toLocal8Bit().constData(), 12345, 12345), 0); },
         "należy do innego użytkownika"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (QString(c.name) == "finaliser owned by another user" && ::geteuid() != 0)
            continue; // only root can give a file away
        // Every case prepares afresh, because the change and the refused start use up the earlier
        // preparation.
        TQVUpdate u;
        Configure(u);
        ASSERT_EQ(u.SprawdzAktualizacje(false), srOK);
        ASSERT_TRUE(u.Aktualizuj());
        const QString folder = TmpDir() + "/" + PrivateFolders().value(0);
        c.change(folder);
        QString why;
        EXPECT_FALSE(StartFinaliserAtEnd(&why));
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
        // A refused start does not stay pending: it is dropped, and the installed program stays as
        // it was.
        EXPECT_FALSE(UpdatePending());
        EXPECT_EQ(ReadFile(ProgramPath()), "OLD");
        // For a link this removes the link and not its target. For a real folder it does nothing,
        // and the next line clears it.
        QFile::remove(folder); // a link
        QDir(folder).removeRecursively();
        // The moved originals must go as well, or a later rename to the same name would fail.
        QDir(elsewhere).removeRecursively();
        QFile::remove(elsewhere + "-exe");
    }
}

// The whole road: check, download, preparation, the real finaliser at "program end",
// then a roll-back by the same road.
TEST_F(Download, UpdateAndRollBackThroughTheFinaliser)
{
    StartHttp();
    StartFtp();
    const QString record = Path("restart.txt");
    // The script writes its name and then its parameters to the record when run, so the record
    // tells which version was restarted and with what.
    WriteFile(ProgramPath(), test::StandInProgram("stary", record), test::kExecutable);
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", test::StandInProgram("nowy", record), true},
             {"led.txt", "1.5", "dane/led.txt", "LED 1.5", false, "dane/led.txt"}});

    // Parameters a command line would split, merge or lose come back exactly.
    const QStringList params{"--port", "COM;3", "a b", "", "say \"hi\"", "line\nbreak"};
    // One line per parameter: the empty one leaves an empty line, and the one with a line break
    // takes up two.
    const QByteArray recorded = "--port\nCOM;3\na b\n\nsay \"hi\"\nline\nbreak\n";
    TQVUpdate u;
    Configure(u);
    u.SetProgramParams(params);
    ASSERT_EQ(u.SprawdzAktualizacje(true), srOK);
    ASSERT_TRUE(u.Aktualizuj()) << u.ErrorDescription().toStdString();
    ASSERT_TRUE(StartFinaliserAtEnd());
    EXPECT_FALSE(UpdatePending());
    // The restart is the last step of the script, so once the record exists the file copies
    // checked below have been made.
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(30)));
    EXPECT_EQ(ReadFile(record), "nowy\n" + recorded);
    // The program was offered packed; what is installed must be the unpacked content.
    EXPECT_EQ(ReadFile(ProgramPath()), test::StandInProgram("nowy", record));
    EXPECT_EQ(ReadFile(ProgramPath() + ".OLD"), test::StandInProgram("stary", record));
    EXPECT_EQ(ReadFile(ProgDir() + "/dane/led.txt"), "LED 1.5");
    TPlikVer ver;
    ver.CzytajZPliku(ProgDir() + "/KLV05_Konfig.puv");
    EXPECT_EQ(ver.Wersja("led.txt"), "1.5");
    EXPECT_EQ(ver.Wersja("KLV05_Konfig"), ""); // the program knows its own version
    EXPECT_TRUE(QFileInfo::exists(ProgDir() + "/KLV05_Konfig.puu"));
    // The finaliser, its script and its folder are gone once it has ended.
    ASSERT_TRUE(PumpEventsUntil([&] { return PrivateFolders().isEmpty(); }, std::chrono::seconds(20)));

    // Roll-back, by a program that now reports the new version.
    QFile::remove(record);
    TQVUpdate r;
    // The version has to match what is now installed, as the roll-back reports it again as the
    // version being removed.
    Configure(r, "2.0.0.0");
    r.SetProgramParams(params);
    ASSERT_TRUE(r.AktualizacjaBack_Mozna());
    // A roll-back cancelled before the program ends can be prepared again.
    ASSERT_TRUE(r.AktualizacjaBack_Wykonaj()) << r.ErrorDescription().toStdString();
    r.AnulujAktualizacje();
    EXPECT_TRUE(PrivateFolders().isEmpty());
    // Cancelling removes only the private folder. The .puu script and the backup beside the
    // program remain, so the roll-back is still possible.
    ASSERT_TRUE(r.AktualizacjaBack_Mozna());
    ASSERT_TRUE(r.AktualizacjaBack_Wykonaj()) << r.ErrorDescription().toStdString();
    TPlikVer removed;
    removed.CzytajZString(r.UkryjUpdData());
    EXPECT_EQ(removed.Wersja("KLV05_Konfig"), "2.0.0.0");
    ASSERT_TRUE(StartFinaliserAtEnd());
    // The earlier record was deleted before the roll-back, so finding one again proves that the
    // restored program has run.
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(30)));
    EXPECT_EQ(ReadFile(record), "stary\n" + recorded);
    EXPECT_EQ(ReadFile(ProgramPath()), test::StandInProgram("stary", record));
    EXPECT_EQ(QDir(ProgDir()).entryList(QDir::Files), QStringList{"KLV05_Konfig"}); // .OLD, .puv, .puu gone
    // led.txt was not there before the update and so had no backup; rolling back means deleting
    // it.
    EXPECT_FALSE(QFileInfo::exists(ProgDir() + "/dane/led.txt"));
    // The roll-back used up its own script, so it cannot be repeated.
    EXPECT_FALSE(r.AktualizacjaBack_Mozna());
    // The finaliser may still be tidying up after the restart, so the test waits for its folder to
    // go before it ends.
    ASSERT_TRUE(PumpEventsUntil([&] { return PrivateFolders().isEmpty(); }, std::chrono::seconds(20)));
}

} // namespace
} // namespace klv05::update
