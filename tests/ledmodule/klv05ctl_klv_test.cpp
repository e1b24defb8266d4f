// klv05ctl klv show, run as the built program.

#include "ledmodule/klv_file.h"
#include "ledmodule/simple_konfig.h"

#include "scratch_files.h"
#include "tool_run.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

namespace klv05::ledmodule {
namespace {

test::ToolRun Klv05ctl(const QStringList& args)
{
    return test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), args);
}

TEST(Klv05ctlKlv, ShowsTheConfigurationAsTheWindowWould)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("nastawy.klv");
    TSimple_Konfig k;
    k.Pattern_Max = 6;
    k.CzasDiv_100ms = 249;
    TLed& h5 = k.Ledy[14];
    h5.cfg = kCfgUsed | kCfgNegated | kCfgLed5V;
    h5.Pattern = 0b100101;
    h5.Czas0Div = 9;
    h5.Czas1Div = 65535;
    h5.FadeON_Krok = 5;
    h5.FadeOFF_Krok = 10;
    h5.CzasFadeDiv = 2;
    h5.MaxJasnosc = 80;
    k.ZapiszDoPliku(path);

    const test::ToolRun r = Klv05ctl({"klv", "show", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), 2 + 1 + 15);
    EXPECT_EQ(r.out[0], QStringLiteral("Dzielnik czasu do algorytmu: 250"));
    EXPECT_EQ(r.out[1], QStringLiteral("Długość algorytmu: 6"));
    EXPECT_TRUE(r.out[2].startsWith(QStringLiteral("LED      Algorytm pracy  Negacja")));
    EXPECT_EQ(r.out[3].simplified(), QStringLiteral("[-] L0: 000000 - x - 1 1 1 1 1 100"));
    EXPECT_EQ(r.out[17].simplified(), QStringLiteral("[x] H5: 101001 x - x 10 65536 5 10 3 80"));
}

TEST(Klv05ctlKlv, MissingFileAndBadArguments)
{
    const test::ToolRun missing = Klv05ctl({"klv", "show", "/nonexistent/x.klv"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_TRUE(missing.err.contains(QStringLiteral("/nonexistent/x.klv")));
    EXPECT_EQ(Klv05ctl({"klv", "print", "x.klv"}).exitCode, 2);
    EXPECT_EQ(Klv05ctl({"klv", "show"}).exitCode, 2);
}

// "--" ends the options, so a file whose name starts with a dash can be named; without it
// such a name is an option the command does not know.
TEST(Klv05ctlKlv, AFileNameStartingWithADashAfterTheEndOfOptions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TSimple_Konfig k;
    k.Pattern_Max = 6;
    k.ZapiszDoPliku(dir.filePath("-nastawy.klv"));
    // Named as given, relative to the folder it is in.
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), args);
        EXPECT_TRUE(p.waitForFinished(20000));
        return std::pair{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    };
    const auto [shown, text] = run({"klv", "show", "--", "-nastawy.klv"});
    EXPECT_EQ(shown, 0) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Długość algorytmu: 6"))) << text.toStdString();
    const auto [refused, why] = run({"klv", "show", "-nastawy.klv"});
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(why.contains(QStringLiteral("unknown option"))) << why.toStdString();
}

// A file that is not a settings file is never stored or previewed (an empty one used to
// store the default record, every output off, with "OK"): one line naming the file and the
// reason, exit status 1, before any port is opened.
TEST(Klv05ctlKlv, StoreAndPreviewRefuseAFileThatIsNotASettingsFile)
{
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        return test::WriteScratchFile(dir.filePath(QString::fromLatin1(name)), bytes);
    };
    const QString big = write("big.klv", {});
    ASSERT_TRUE(QFile::resize(big, kMaxKlvFileBytes + 1));
    const struct
    {
        const char* what;
        QString path;
        const char* reason;
    } files[] = {
        {"empty", write("empty.klv", {}), "XML"},
        {"another document", write("other.klv", "<DaneUpdate/>"), "\"Simple\""},
        {"larger than 1 MiB", big, "1 MiB"},
        {"a device", QStringLiteral("/dev/zero"), "1 MiB"},
    };
    const QStringList port{"--port", "NULL;", "--wait", "0", "--wait-info", "0"};
    for (const auto& f : files) {
        for (const QStringList& command : {QStringList{"store"} + port + QStringList{f.path},
                                           QStringList{"preview"} + port + QStringList{f.path, "3"},
                                           QStringList{"klv", "show", f.path}}) {
            SCOPED_TRACE(std::string(f.what) + ": " + command[0].toStdString());
            const test::ToolRun r = Klv05ctl(command);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.join('|').toStdString();
            EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(f.path)) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(f.reason))) << r.err.toStdString();
        }
    }
}

} // namespace
} // namespace klv05::ledmodule
