// The post-update script: its XML form, its items' operations, and the real finaliser
// program performing one.

#include "pump_events.h"
#include "test_files.h"

#include "update/QVUpdateFinalEXE_Data.h"
#include "update/file_ops.h"
#include "update/finaliser_exe.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace klv05::update {
namespace {

using klv05::test::PumpEventsUntil;
using test::ReadFile;
using test::WriteFile;

// Builds scripts of delete, copy and start items, checks their XML, and runs them, first inside
// the test process and then through the real finaliser. Items run in the order they were added,
// and a failed placing brings back the old file that was moved aside. The finaliser tests write
// its executable into a folder from MakeFinaliserFolder, put a script beside it, start it as a
// process and judge it by exit code, output and the files left. Started programs write their
// arguments to a record file; their start is not waited for, so the tests pump events until the
// file appears.
TEST(Script, WrittenAndReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.xml"));
    TQVUpdateFinalEXE_Data s;
    s.Aktualizacja = false;
    s.Add(std::make_unique<TItem_DelFile>(QStringLiteral("a b.txt")));
    // The quote, the ampersand and the space above have to survive as attribute values, so the
    // writer must escape what XML reserves.
    s.Add(std::make_unique<TItem_CopyFile>(QStringLiteral("src&1"), QStringLiteral("dest\"1"), true));
    s.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), QStringLiteral("/p/KLV05_Konfig"), QString(), 5));
    s.Add(std::make_unique<TItem_DelFile>(QString())); // no values: left out of the text
    s.ZapiszDoPliku(path);

    xml::TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(path));
    // Aktualizacja and exe stand side by side at the top of the text with no common root, so both
    // are looked up in the document itself.
    xml::TqvXMLNode* exe = doc.NodeByName(QStringLiteral("exe"), false);
    ASSERT_NE(exe, nullptr);
    // Four items were added; the delete item with an empty name has no attribute to write and is
    // dropped, so 3 remain.
    ASSERT_EQ(exe->Count(), 3);
    EXPECT_EQ(exe->NodeByIndex(1)->Name, "CopyFile");
    QStringList attrs;
    for (const auto& a : exe->NodeByIndex(1)->Attr)
        attrs << a->Name;
    EXPECT_EQ(attrs, (QStringList{"src", "dest", "move"}));
    // An empty Params gets no attribute; reading gives it back as empty text.
    EXPECT_EQ(exe->NodeByIndex(2)->Attr.AttrByName(QStringLiteral("Params")), nullptr);
    EXPECT_EQ(doc.NodeByName(QStringLiteral("Aktualizacja"), false)->ValueRAW, "F");

    TQVUpdateFinalEXE_Data r;
    r.CzytajZPliku(path);
    EXPECT_FALSE(r.Aktualizacja);
    ASSERT_EQ(r.Count(), 3);
    EXPECT_EQ(dynamic_cast<TItem_DelFile&>(r[0]).Plik, "a b.txt");
    auto& c = dynamic_cast<TItem_CopyFile&>(r[1]);
    EXPECT_EQ(c.Src, "src&1");
    EXPECT_EQ(c.Dest, "dest\"1");
    EXPECT_TRUE(c.Move);
    auto& e = dynamic_cast<TItem_ShellExecute&>(r[2]);
    EXPECT_EQ(e.oper, "open");
    EXPECT_EQ(e.FileName, "/p/KLV05_Konfig");
    EXPECT_EQ(e.Params, "");
    EXPECT_EQ(e.ShowCmd, 5);

    // Nothing happens for an empty name.
    s.ZapiszDoPliku(QString());
}

TEST(Script, ReadingStopsAtAnUnknownItemAndAMissingFileIsAnEmptyRollBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.xml"));
    // delfile is found although its case differs, and ID gives the usual spelling DelFile. Format
    // is unknown and ends the reading, so the known ShellExecute after it is not taken either and
    // the count is 1.
    WriteFile(path, "<Aktualizacja>T</Aktualizacja><exe><delfile Plik=\"a\"/><Format Dysk=\"C\"/>"
                    "<ShellExecute FileName=\"b\"/></exe>");
    TQVUpdateFinalEXE_Data s;
    s.CzytajZPliku(path);
    EXPECT_TRUE(s.Aktualizacja);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(s[0].ID(), "DelFile");

    // The script still holds one item from the first reading, and the flag is set to true, so the
    // checks below show that a missing file resets both.
    s.Aktualizacja = true;
    s.CzytajZPliku(dir.filePath(QStringLiteral("brak.xml")));
    EXPECT_FALSE(s.Aktualizacja);
    EXPECT_EQ(s.Count(), 0);

    EXPECT_NE(TItemInfoList::Instance().Znajdz(QStringLiteral("SHELLEXECUTE")), nullptr);
    EXPECT_EQ(TItemInfoList::Instance().Znajdz(QStringLiteral("Shell")), nullptr);
}

TEST(Script, CommentsAreNoItems)
{
    TQVUpdateFinalEXE_Data s;
    s.ReadFromBytes("<Aktualizacja>T</Aktualizacja><exe><!-- kopia --><CopyFile src=\"a\" dest=\"b\" move=\"T\"/>"
                    "<!-- potem --><?x?><DelFile Plik=\"c\"/></exe>");
    ASSERT_EQ(s.Count(), 2); // a comment would end the reading as an unknown item
    EXPECT_EQ(s[0].ID(), "CopyFile");
    EXPECT_EQ(s[1].ID(), "DelFile");
}

TEST(Script, DodajKatalogDoSciezekPrefixesPathsOnly)
{
    TQVUpdateFinalEXE_Data s;
    s.Add(std::make_unique<TItem_DelFile>(QStringLiteral("a.txt")));
    s.Add(std::make_unique<TItem_CopyFile>(QStringLiteral("x.OLD"), QStringLiteral("x"), true));
    s.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), QStringLiteral("prog"), QStringLiteral("p q"), 5));
    s.DodajKatalogDoSciezek(QStringLiteral("/opt/klv"));
    EXPECT_EQ(dynamic_cast<TItem_DelFile&>(s[0]).Plik, "/opt/klv/a.txt");
    EXPECT_EQ(dynamic_cast<TItem_CopyFile&>(s[1]).Src, "/opt/klv/x.OLD");
    EXPECT_EQ(dynamic_cast<TItem_CopyFile&>(s[1]).Dest, "/opt/klv/x");
    EXPECT_EQ(dynamic_cast<TItem_ShellExecute&>(s[2]).FileName, "/opt/klv/prog");
    EXPECT_EQ(dynamic_cast<TItem_ShellExecute&>(s[2]).Params, "p q");
    // A second call puts its folder in front again, even of a path that is absolute by now: /r/
    // and /opt/klv/a.txt give /r//opt/klv/a.txt. The paths of a script are therefore to be
    // completed just once.
    s.DodajKatalogDoSciezek(QStringLiteral("/r/"));
    EXPECT_EQ(dynamic_cast<TItem_DelFile&>(s[0]).Plik, "/r//opt/klv/a.txt");
}

TEST(ScriptItems, CopyFileReplacesCreatesFoldersAndKeepsMode)
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("nowy"));
    const QString dest = dir.filePath(QStringLiteral("stary"));
    WriteFile(src, "NEW", test::kExecutable);
    WriteFile(dest, "OLD", QFileDevice::ReadOwner); // read-only
    // The read-only mode of the old file does not stop the replacement, and the new file brings
    // its own mode, as the executable check shows.
    TItem_CopyFile(src, dest, true).Execute();
    EXPECT_EQ(ReadFile(dest), "NEW");
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_TRUE(QFileInfo(dest).isExecutable());

    // A copy keeps its source; the destination's folders are made.
    const QString deep = dir.filePath(QStringLiteral("a/b/c.txt"));
    TItem_CopyFile(dest, deep, false).Execute();
    EXPECT_EQ(ReadFile(deep), "NEW");
    EXPECT_EQ(ReadFile(dest), "NEW");

    // A missing source fails and leaves the destination as it was.
    EXPECT_FALSE(TItem_CopyFile(dir.filePath(QStringLiteral("brak")), deep, true).Execute());
    EXPECT_EQ(ReadFile(deep), "NEW");

    EXPECT_TRUE(TItem_DelFile(dest).Execute());
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_TRUE(TItem_DelFile(dest).Execute()); // nothing there: no harm
}

// The new content replaces the old in one step: a copy that cannot complete leaves the
// old file there, never a missing or partial one.
TEST(ScriptItems, CopyThatCannotCompleteKeepsTheDestination)
{
    QTemporaryDir dir;
    const QString dest = dir.filePath(QStringLiteral("prog"));
    const QString folderAsSource = dir.filePath(QStringLiteral("katalog"));
    WriteFile(dest, "OLD");
    ASSERT_TRUE(QDir().mkpath(folderAsSource)); // opens, but reading it fails
    EXPECT_FALSE(TItem_CopyFile(folderAsSource, dest, false).Execute());
    EXPECT_EQ(ReadFile(dest), "OLD");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"prog"}); // no temporary left
}

// A destination whose folder became a symbolic link after the script was written (the
// configurator writes real paths) is not written through.
TEST(ScriptItems, CopyRefusesAFolderReachedThroughASymbolicLink)
{
    QTemporaryDir prog;
    QTemporaryDir elsewhere;
    const QString src = prog.filePath(QStringLiteral("nowy"));
    WriteFile(src, "NEW");
    ASSERT_TRUE(QFile::link(elsewhere.path(), prog.filePath(QStringLiteral("dane"))));
    struct Case { const char* dest; };
    // The second path also asks for a new folder below the link; the check for emptiness shows
    // that neither the file nor that folder was made at the link's target.
    for (const Case c : {Case{"dane/led.txt"}, Case{"dane/nowy/led.txt"}}) {
        SCOPED_TRACE(c.dest);
        EXPECT_FALSE(TItem_CopyFile(src, prog.filePath(QString::fromLatin1(c.dest)), false).Execute());
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    }
    // An ordinary folder that does not exist yet is still created, so it is the link that causes
    // the refusal.
    EXPECT_TRUE(TItem_CopyFile(src, prog.filePath(QStringLiteral("wlasny/led.txt")), false).Execute());
}

// The update's pair of items: the old file moved aside, the new one put in its place.
TEST(ScriptItems, FailedPlacingPutsTheOldFileBack)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("KLV05_Konfig"));
    const QString other = dir.filePath(QStringLiteral("led.txt"));
    const QString fresh = dir.filePath(QStringLiteral("Temp0.dat"));
    WriteFile(target, "OLD");
    WriteFile(other, "LED OLD");
    WriteFile(fresh, "LED NEW");
    TQVUpdateFinalEXE_Data s;
    // KLV05_Konfig moves to KLV05_Konfig.OLD, Temp1.dat is not there so the second item fails, and
    // the .OLD file is moved back under its own name. The pair for led.txt then runs as usual, but
    // Execute still returns false because one item failed.
    s.Add(std::make_unique<TItem_CopyFile>(target, target + QStringLiteral(".OLD"), true));
    s.Add(std::make_unique<TItem_CopyFile>(dir.filePath(QStringLiteral("Temp1.dat")), target, true)); // gone
    s.Add(std::make_unique<TItem_CopyFile>(other, other + QStringLiteral(".OLD"), true));
    s.Add(std::make_unique<TItem_CopyFile>(fresh, other, true));
    EXPECT_FALSE(s.Execute());
    EXPECT_EQ(ReadFile(target), "OLD");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".OLD")));
    // The other file's items went on and succeeded.
    EXPECT_EQ(ReadFile(other), "LED NEW");
    EXPECT_EQ(ReadFile(other + QStringLiteral(".OLD")), "LED OLD");

    TQVUpdateFinalEXE_Data ok;
    ok.Add(std::make_unique<TItem_DelFile>(other + QStringLiteral(".OLD")));
    EXPECT_TRUE(ok.Execute());
}

TEST(ScriptItems, ParamsKeepEveryArgumentAndPlainTextReadsAsBefore)
{
    // No argument and one empty argument are different lists and have to stay so. The last list is
    // a single argument that itself looks like an encoded list and must not be taken apart.
    const QStringList lists[] = {
        {},
        {QString()},
        {"--port", "COM;3", "a b"},
        {"", "x", ""},
        {"say \"hi\"", "it's", "back\\slash", "line\nbreak", "\ttab", "[", "]", "{\"a\":1}", "zażółć"},
        {"[\"not\", \"split\"]"},
    };
    for (const QStringList& args : lists) {
        SCOPED_TRACE(args.join('|').toStdString());
        const QString encoded = EncodeParams(args);
        // XML reading turns a plain line break inside an attribute value into a space, so the
        // encoded text must carry it in another form.
        EXPECT_FALSE(encoded.contains(u'\n'));
        EXPECT_EQ(DecodeParams(encoded), args);
        // Through the script file as well.
        TQVUpdateFinalEXE_Data s;
        s.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), QStringLiteral("/p"), encoded, 5));
        TQVUpdateFinalEXE_Data r;
        r.ReadFromBytes(s.WriteToBytes());
        EXPECT_EQ(DecodeParams(dynamic_cast<TItem_ShellExecute&>(r[0]).Params), args);
    }
    // Text that is not an encoded list is split at blanks, with double quotes keeping words
    // together: -x "y z" gives -x and y z. A leading bracket alone does not make it a list, as [a]
    // b shows.
    struct Plain { const char* text; QStringList args; };
    const Plain plain[] = {
        {"", {}},
        {"-x \"y z\"", {"-x", "y z"}},
        {"[a] b", {"[a]", "b"}},
        {"[1, 2]", {"[1,", "2]"}}, // an array, but not of texts
    };
    for (const Plain& p : plain) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(DecodeParams(QString::fromUtf8(p.text)), p.args);
    }
}

TEST(ScriptItems, MoveAcrossFileSystemsLandsWhole)
{
    struct stat a {}, b {};
    QTemporaryDir shm(QStringLiteral("/dev/shm/klv05-test-XXXXXX"));
    QTemporaryDir dir;
    // A rename cannot cross file systems, so the test needs two of them to make the move copy the
    // content and then delete the source. The device numbers are compared last, once both stat
    // calls have filled a and b.
    if (!shm.isValid() || ::stat(shm.path().toLocal8Bit().constData(), &a) != 0 ||
        ::stat(dir.path().toLocal8Bit().constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system other than the temporary folder's";
    const QString src = shm.filePath(QStringLiteral("nowy"));
    const QString dest = dir.filePath(QStringLiteral("prog"));
    const QByteArray content(300000, 'x');
    WriteFile(src, content, test::kExecutable);
    WriteFile(dest, "OLD");
    TItem_CopyFile(src, dest, true).Execute();
    EXPECT_EQ(ReadFile(dest), content);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_TRUE(QFileInfo(dest).isExecutable());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"prog"}); // no leftovers
}

TEST(ScriptItems, ShellExecuteStartsTheProgramWithItsParameters)
{
    QTemporaryDir dir;
    const QString prog = dir.filePath(QStringLiteral("prog"));
    const QString record = dir.filePath(QStringLiteral("args.txt"));
    WriteFile(prog, test::StandInProgram(QStringLiteral("start"), record), test::kExecutable);
    // The quotes group a b into one argument, and the semicolon is plain text; the record shows
    // one argument on each line after the program's own word.
    TItem_ShellExecute(QStringLiteral("open"), prog, QStringLiteral("--port COM;3 \"a b\""), 5).Execute();
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(record), "start\n--port\nCOM;3\na b\n");

    // Removed so that the next wait cannot be satisfied by the earlier run's file.
    QFile::remove(record);
    TItem_ShellExecute(QStringLiteral("print"), prog, QString(), 5).Execute(); // not a verb we start with
    TItem_ShellExecute(QStringLiteral("open"), prog, QString(), 5).Execute();
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(record), "start\n");
}

// The finaliser as the configurator starts it: its executable written from the bytes the
// configurator carries into a private folder, the script beside it.
class Finaliser : public ::testing::Test
{
protected:
    // Makes the private folder and writes the executable into it from the bytes carried along,
    // after comparing their SHA-256 with the digest that goes with them. The file needs the
    // execute permission, or QProcess could not start it. A fatal check ends the set-up; gtest
    // then skips the test body but still calls TearDown.
    void SetUp() override
    {
        FPrivPath = MakeFinaliserFolder();
        ASSERT_FALSE(FPrivPath.isEmpty());
        FPriv = QDir(FPrivPath);
        FExe = FPriv.filePath(QStringLiteral("QVUpdateFinalExe"));
        const QByteArrayView bytes = FinaliserExe();
        ASSERT_GT(bytes.size(), 0);
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(), FinaliserExeDigest().toLatin1());
        WriteFile(FExe, bytes.toByteArray(), test::kExecutable);
    }

    // Starts the finaliser and returns its exit code. A failed start, a crash and a run of over 30
    // seconds all give -1, which matches none of the expected codes. The killed process is waited
    // for, so that it has ended before QProcess is destroyed.
    int Run(const QStringList& args)
    {
        QProcess p;
        p.start(FExe, args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // By now the finaliser may have removed its folder itself. The check for an empty path
    // matters: QDir with an empty path means the current directory, and that would be deleted with
    // its contents.
    void TearDown() override
    {
        if (!FPrivPath.isEmpty())
            QDir(FPrivPath).removeRecursively();
    }

    // The private folder as the configurator makes it for the finaliser.
    QString FPrivPath;
    QDir FPriv;
    // The program's folder is apart from the private one, so it is still there to inspect when the
    // finaliser has removed the latter; it goes with the fixture.
    QTemporaryDir FProg;
    QString FExe;
};

TEST_F(Finaliser, PerformsTheScriptRestartsTheProgramAndRemovesItself)
{
    const QString target = FProg.filePath(QStringLiteral("KLV05_Konfig"));
    const QString record = FProg.filePath(QStringLiteral("args.txt"));
    const QString fresh = FPriv.filePath(QStringLiteral("Temp0.dat"));
    WriteFile(target, "OLD");
    WriteFile(fresh, test::StandInProgram(QStringLiteral("nowy"), record), test::kExecutable);
    const QString scriptPath = FPriv.filePath(QStringLiteral("Temp0.xml"));
    TQVUpdateFinalEXE_Data s;
    // The order counts: the old program makes way, the new one takes its name, the script deletes
    // itself and the start comes last, so that it finds the new program. Moving Temp0.dat out and
    // deleting Temp0.xml also empties the private folder, which lets the finaliser remove it.
    s.Add(std::make_unique<TItem_CopyFile>(target, target + QStringLiteral(".OLD"), true));
    s.Add(std::make_unique<TItem_CopyFile>(fresh, target, true));
    s.Add(std::make_unique<TItem_DelFile>(scriptPath));
    s.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), target, QStringLiteral("-x \"y z\""), 5));
    s.ZapiszDoPliku(scriptPath);

    EXPECT_EQ(Run({scriptPath}), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(record), "nowy\n-x\ny z\n");
    EXPECT_EQ(ReadFile(target + QStringLiteral(".OLD")), "OLD");
    EXPECT_FALSE(QFileInfo::exists(scriptPath));
    EXPECT_FALSE(QFileInfo::exists(FExe));
    EXPECT_FALSE(QFileInfo::exists(FPrivPath)); // its folder went with it, being empty
}

TEST_F(Finaliser, RestartGetsEveryParameterExactly)
{
    const QString target = FProg.filePath(QStringLiteral("KLV05_Konfig"));
    const QString record = FProg.filePath(QStringLiteral("args.txt"));
    WriteFile(target, test::StandInProgram(QStringLiteral("start"), record), test::kExecutable);
    // Empty texts, quotes, a line break and $HOME have to arrive as they are. $HOME is recorded
    // unexpanded, so no shell interprets the arguments on the way.
    const QStringList args{"", "a b", "say \"hi\"", "it's", "line\nbreak", "", "$HOME"};
    const QString scriptPath = FPriv.filePath(QStringLiteral("Temp0.xml"));
    TQVUpdateFinalEXE_Data s;
    s.Add(std::make_unique<TItem_DelFile>(scriptPath));
    s.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), target, EncodeParams(args), 5));
    s.ZapiszDoPliku(scriptPath);
    EXPECT_EQ(Run({scriptPath}), 0);
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(record), "start\n\na b\nsay \"hi\"\nit's\nline\nbreak\n\n$HOME\n");
}

// The new program cannot be put in place: the old one is put back and restarted, the
// window says the update failed, and the exit status tells it.
TEST_F(Finaliser, FailedUpdateRestoresAndRestartsTheOldProgram)
{
    // A child process takes its environment at the start, so the variable is set before that and
    // removed afterwards for the later tests.
    qputenv("KLV05_FINALISER_MESSAGE_MS", "300");
    const QString target = FProg.filePath(QStringLiteral("KLV05_Konfig"));
    const QString record = FProg.filePath(QStringLiteral("args.txt"));
    WriteFile(target, test::StandInProgram(QStringLiteral("stary"), record), test::kExecutable);
    const QString scriptPath = FPriv.filePath(QStringLiteral("Temp0.xml"));
    TQVUpdateFinalEXE_Data s;
    // This item has already moved the old program away when the next one finds no source, so the
    // file is moved back. The last two items still run: the script is deleted, and the start item
    // finds the old program again, which records stary.
    s.Add(std::make_unique<TItem_CopyFile>(target, target + QStringLiteral(".OLD"), true));
    s.Add(std::make_unique<TItem_CopyFile>(FPriv.filePath(QStringLiteral("Temp0.dat")), target, true)); // missing
    s.Add(std::make_unique<TItem_DelFile>(scriptPath));
    s.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), target, QString(), 5));
    s.ZapiszDoPliku(scriptPath);

    QProcess p;
    p.start(FExe, {scriptPath});
    ASSERT_TRUE(p.waitForFinished(30000));
    qunsetenv("KLV05_FINALISER_MESSAGE_MS");
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains("Aktualizacja nie powiodła się.")) << err.toStdString();
    ASSERT_TRUE(PumpEventsUntil([&] { return QFileInfo::exists(record); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(record), "stary\n");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".OLD")));
    EXPECT_FALSE(QFileInfo::exists(FExe));

    // With nothing to put back, a missing program is not started: the script says so.
    QFile::remove(record);
    QFile::remove(target);
    TQVUpdateFinalEXE_Data r;
    r.Add(std::make_unique<TItem_ShellExecute>(QStringLiteral("open"), target, QString(), 5));
    EXPECT_FALSE(r.Execute());
}

TEST_F(Finaliser, WithoutArgumentsEndsAtOnceAndAMissingScriptChangesNothing)
{
    // Without arguments the executable stays, so the second run can use it.
    EXPECT_EQ(Run({}), 0);
    EXPECT_TRUE(QFileInfo::exists(FExe));

    const QString keep = FProg.filePath(QStringLiteral("plik"));
    WriteFile(keep, "X");
    // The missing script is named inside the private folder, so it reads as an empty script and
    // the run ends with 0. From another folder the same name gives 2, as the last test shows.
    EXPECT_EQ(Run({FPriv.filePath(QStringLiteral("brak.xml"))}), 0);
    EXPECT_EQ(ReadFile(keep), "X");
    EXPECT_FALSE(QFileInfo::exists(FExe)); // an empty roll-back cleans up as usual
}

// Run by hand (the copy installed with the package, a copy made anywhere else, or from a
// folder that only looks like the configurator's), the finaliser says what it is for and
// changes nothing: it carries out no script and removes neither itself nor its folder.
TEST(FinaliserRunByHand, SaysWhatItIsForAndChangesNothing)
{
    QTemporaryDir prog;
    const QString keep = prog.filePath(QStringLiteral("KLV05_Konfig"));
    WriteFile(keep, "X");
    const auto place = [](const QString& folder) {
        const QString exe = folder + QStringLiteral("/QVUpdateFinalExe");
        WriteFile(exe, FinaliserExe().toByteArray(), test::kExecutable);
        return exe;
    };
    QTemporaryDir anywhere; // as /usr/libexec/klv05-konfig would be
    // The name follows the pattern of a real private folder, six characters after the common
    // beginning, so that the mode has to tell the difference: mkdtemp gives 0700.
    const QString lookalike = QDir::tempPath() + u'/' + QLatin1String(kFinaliserFolderPrefix) + QStringLiteral("abcdef");
    ASSERT_TRUE(QDir().mkpath(lookalike));
    ASSERT_TRUE(QFile::setPermissions(lookalike, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                     QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                     QFileDevice::ExeOther)); // 0755: not made by mkdtemp
    const QString priv = MakeFinaliserFolder();
    ASSERT_FALSE(priv.isEmpty());

    // A script that would delete the program, were it carried out.
    const auto script = [&](const QString& folder) {
        const QString path = folder + QStringLiteral("/Temp0.xml");
        TQVUpdateFinalEXE_Data s;
        s.Add(std::make_unique<TItem_DelFile>(keep));
        s.ZapiszDoPliku(path);
        return path;
    };
    const QString ownScript = script(prog.path());
    // The scripts are written while the table is built, before the first run. Help ends with 0 in
    // both kinds of folder tried. A script is turned down with 2 unless the folder is a real
    // private one and the script lies in it; the last row but one fails just the second condition.
    const struct
    {
        const char* what;
        QString folder;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"--help anywhere", anywhere.path(), {"--help"}, 0},
        {"a script that does not exist", anywhere.path(), {anywhere.filePath("brak.xml")}, 2},
        {"a script beside it", anywhere.path(), {script(anywhere.path())}, 2},
        {"a folder that only looks private", lookalike, {script(lookalike)}, 2},
        {"the private folder, the script elsewhere", priv, {ownScript}, 2},
        {"the private folder, --help", priv, {"--help"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString exe = place(c.folder);
        QProcess p;
        p.start(exe, c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode);
        // Both streams are joined, so the check holds whichever one the text comes on.
        const QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("kończy aktualizację programu KLV05_Konfig"))) << said.toStdString();
        EXPECT_TRUE(QFileInfo::exists(exe)) << "it did not remove itself";
        EXPECT_TRUE(QFileInfo(c.folder).isDir());
        EXPECT_EQ(ReadFile(keep), "X") << "no script was carried out";
    }
    // Neither folder is a QTemporaryDir and the finaliser leaves them alone, so the test removes
    // them itself.
    QDir(lookalike).removeRecursively();
    QDir(priv).removeRecursively();
}

} // namespace
} // namespace klv05::update
