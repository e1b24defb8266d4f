// `klv05ctl update check` and `update install`, run as the built program against a local
// HTTP server; install with the real finaliser replacing a stand-in program's files.

#include "update_site.h"

#include "tool_run.h"

namespace klv05::update {
namespace {

using test::WriteFile;

class CtlUpdate : public test::UpdateSite
{
protected:
    test::ToolRun Check(const QStringList& args, int port, const QString& action = "check")
    {
        return test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"),
                             QStringList{"update", action, "--program", ProgramPath()} + args,
                             {QStringLiteral("KLV05_UPDATE_URI=http://127.0.0.1:%1/update/").arg(port),
                              QStringLiteral("KLV05_UPDATE_FTP=127.0.0.1:%1").arg(test::UnusedPort())});
    }
};

TEST_F(CtlUpdate, PrintsResultFilesAndChangeLists)
{
    StartHttp();
    Publish({{"KLV05_Konfig", "1.0.3.14", "KLV05_Konfig", "P", false, "", "zmiany.txt", "", 4321},
             {"led.txt", "1.0", "led.txt", "L", false, "dane/led.txt", "", "", 7},
             {"zly", "1.0", "zly", "Z", false, "../zly"}});
    WriteFile(UpdDir() + "/" + test::kProgramID + "/zmiany.txt",
              "QVUpdate - ChangeLog\n2024.03.01-1.0.3.14\n- nowa funkcja\n2024.01.01-1.0.3.12\n- stara\n");

    test::ToolRun r = Check({"--installed-version", "1.0.3.12", "--changelog"}, FHttp->Port());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, (QStringList{
                         "srOK",
                         "LED.TXT - 1.0 7 " + ProgDir() + "/dane/led.txt",
                         "KLV05_Konfig 1.0.3.12 1.0.3.14 4321 " + ProgramPath(),
                         "uwaga: Plik ZLY pominięty: ścieżka docelowa zawiera „..”",
                         "KLV05_Konfig:",
                         "  2024.03.01-1.0.3.14",
                         "  - nowa funkcja",
                     }));

    r = Check({"--installed-version", "1.0.3.14"}, FHttp->Port());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.value(0), "srOK"); // led.txt is still new
    EXPECT_EQ(r.out.size(), 3);
}

TEST_F(CtlUpdate, ConnectionErrorAndBadArguments)
{
    test::ToolRun r = Check({}, test::UnusedPort());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QStringList{"srBladPol"});
    EXPECT_TRUE(r.err.contains("01-047-98-KLV05_Konfig.upd")) << r.err.toStdString();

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
    EXPECT_EQ(r.out, (QStringList{
                         "srOK",
                         "LED.TXT - 1.5 0 " + ProgDir() + "/dane/led.txt",
                         "KLV05_Konfig 1.0.0.0 2.0.0.0 0 " + ProgramPath(),
                         "pobieranie 1/2 led.txt",
                         "pobieranie 2/2 KLV05_Konfig.pack",
                         "przygotowano: 2 plików",
                         "uruchomiono program kończący aktualizację",
                     }));
    // The finaliser goes on after klv05ctl has ended: new files, the new program restarted.
    ASSERT_TRUE(test::WaitFor([&] { return QFileInfo::exists(record); }, std::chrono::seconds(30)));
    EXPECT_EQ(test::ReadFile(record), "nowy\n");
    EXPECT_EQ(test::ReadFile(ProgDir() + "/dane/led.txt"), "LED 1.5");
    EXPECT_EQ(test::ReadFile(ProgramPath() + ".OLD"), test::StandInProgram("stary", record));
    ASSERT_TRUE(test::WaitFor([&] { return PrivateFolders().isEmpty(); }));

    // Installed: nothing more to install.
    r = Check({"--installed-version", "2.0.0.0"}, FHttp->Port(), "install");
    EXPECT_EQ(r.exitCode, 3) << r.err.toStdString();
    EXPECT_EQ(r.out, (QStringList{"srBrak", "brak plików do zainstalowania"}));
    EXPECT_TRUE(PrivateFolders().isEmpty());
}

TEST_F(CtlUpdate, InstallFailuresLeaveEverythingAsItWas)
{
    WriteFile(ProgramPath(), "OLD", test::kExecutable);
    const auto before = ProgramFiles();
    // No server.
    test::ToolRun r = Check({}, test::UnusedPort(), "install");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QStringList{"srBladPol"});
    EXPECT_TRUE(r.err.contains("01-047-98-KLV05_Konfig.upd")) << r.err.toStdString();
    // The download is not what was published.
    StartHttp();
    Publish({{"KLV05_Konfig", "2.0.0.0", "KLV05_Konfig", "NEW", false, "", "", QString(64, '0')}});
    r = Check({"--installed-version", "1.0.0.0"}, FHttp->Port(), "install");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("SHA-256")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("uruchomiono program kończący aktualizację"));
    EXPECT_TRUE(PrivateFolders().isEmpty());
    EXPECT_EQ(ProgramFiles(), before);
    // --changelog belongs to check.
    r = Check({"--changelog"}, FHttp->Port(), "install");
    EXPECT_EQ(r.exitCode, 2);
}

} // namespace
} // namespace klv05::update
