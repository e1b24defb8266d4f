// The doctor's examination in this process, against the simulated bus on a pty.

#include "diagnostics/port_doctor.h"

#include "sim/bus.h"
#include "sim/klv05_device.h"
#include "com_number.h"
#include "pump_events.h"
#include "sim_bus_on_pty.h"

#include <gtest/gtest.h>

#include <chrono>

namespace klv05::diagnostics {
namespace {

class Examine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.AddKlv05(1));
        bus.SetEcho(true);
        pty = test::StartOnPty(bus);
        ASSERT_FALSE(pty.isEmpty());
        settings.port = pty;
    }

    sim::Bus bus;
    QString pty;
    DoctorSettings settings;
};

TEST_F(Examine, AnsweringModuleIsOkWithItsProgramAndEachFindingIsHandedOverAsMade)
{
    std::vector<std::pair<QString, Finding>> handed;
    const PortReport r = ExaminePort(settings, [&](const QString& port, const Finding& f) {
        handed.emplace_back(port, f);
    });
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_TRUE(r.Ok());
    const QString program = sim::DefaultKlv05Config(1).ProgInfo.ToString();
    EXPECT_TRUE(r.findings[0].text.contains(program)) << r.findings[0].text.toStdString();
    EXPECT_EQ(r.device, pty);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].first, pty);
    EXPECT_EQ(FindingLine(handed[0].second), FindingLine(r.findings[0]));
    // The port is free again for the configurator.
    EXPECT_TRUE(test::OpenComPort(test::MapComNumber(pty))->Connected());
}

TEST_F(Examine, SilentModuleIsLookedForAtEverySpeedAndAddressWithinAFewSeconds)
{
    ASSERT_TRUE(bus.SetSilent(1, true));
    const auto began = std::chrono::steady_clock::now();
    const PortReport r = ExaminePort(settings);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r.findings.empty());
    EXPECT_EQ(r.findings.back().cause, Cause::Silent) << FindingLine(r.findings.back()).toStdString();
    EXPECT_FALSE(r.Ok());
    // Five speeds, the module's address and the bootloader's at each.
    EXPECT_EQ(bus.Counters().frames, 10u);
    EXPECT_LT(took, test::Slack(std::chrono::seconds(3)));
}

TEST_F(Examine, StopEndsTheExaminationBeforeTheNextProbe)
{
    bus.SetBabble(true); // every probe waits its whole time-out
    const PortReport r = ExaminePort(settings, {}, [&] { return bus.Counters().frames > 0; });
    EXPECT_EQ(bus.Counters().frames, 1u);
    EXPECT_TRUE(r.findings.empty()) << "no conclusion from a broken-off examination";
}

TEST(Report, LinesHeadEachPortAndKeepTheFindingsInOrder)
{
    PortReport a;
    a.port = QStringLiteral("COM;3");
    a.device = QStringLiteral("/dev/ttyUSB0");
    a.findings = {{Cause::Echo, QStringLiteral("e")}, {Cause::Ok, QStringLiteral("o")}};
    PortReport b;
    b.port = QStringLiteral("/dev/ttyUSB9");
    b.device = QStringLiteral("/dev/ttyUSB9");
    b.findings = {{Cause::NotAdris, QStringLiteral("n")}};
    EXPECT_EQ(ReportLines({a, b}), (QStringList{"port COM;3 (/dev/ttyUSB0)", "echo: e", "ok: o",
                                                "port /dev/ttyUSB9", "not-adris: n"}));
    EXPECT_TRUE(a.Ok());
    EXPECT_FALSE(b.Ok());
    EXPECT_FALSE(PortReport{}.Ok());
}

} // namespace
} // namespace klv05::diagnostics
