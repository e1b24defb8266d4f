// `klv05ctl update check`, run as the built program against a local HTTP server.

#include "update_site.h"

#include "tool_run.h"

namespace klv05::update {
namespace {

using test::WriteFile;

class CtlUpdate : public test::UpdateSite
{
protected:
    test::ToolRun Check(const QStringList& args, int port)
    {
        return test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"),
                             QStringList{"update", "check", "--program", ProgramPath()} + args,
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

    r = test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), {"update", "install"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("update check")) << r.err.toStdString();
}

} // namespace
} // namespace klv05::update
