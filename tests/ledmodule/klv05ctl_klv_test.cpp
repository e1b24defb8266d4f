// klv05ctl klv show, run as the built program.

#include "ledmodule/simple_konfig.h"

#include "tool_run.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
} // namespace klv05::ledmodule
