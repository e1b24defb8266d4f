// The doctor's examination in this process, against the simulated bus on a pty.

#include "diagnostics/port_doctor.h"

#include "serial/Comms.h"
#include "serial/D2XXUnit_qv.h"
#include "sim/bus.h"
#include "sim/klv05_device.h"
#include "com_number.h"
#include "fake_converters.h"
#include "line_relay.h"
#include "pump_events.h"
#include "sim_bus_on_pty.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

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

TEST_F(Examine, InterruptedStoreNamesTheCommandThatFinishesIt)
{
    bus.SetSilent(1, false);
    ASSERT_TRUE(bus.With<sim::Klv05Device>(1, [](sim::Klv05Device& m) { m.EnterBootloader(); }));
    // As the configurator names its port: the command must survive a shell's semicolon.
    settings.port = test::ComPortData(test::MapComNumber(pty));
    const PortReport r = ExaminePort(settings);
    ASSERT_FALSE(r.findings.empty());
    EXPECT_EQ(r.findings.back().cause, Cause::Bootloader);
    EXPECT_TRUE(r.findings.back().text.contains(QStringLiteral("klv05ctl --port '%1' store FILE.klv").arg(settings.port)))
        << r.findings.back().text.toStdString();
    EXPECT_EQ(r.device, pty);
}

// A serial gateway on a slow network: every byte 80 ms late each way, so the answer comes
// after the 100 ms time-out. The doctor says so, with its delay and a time-out that fits,
// and does not call the port ok.
TEST_F(Examine, LateAnswersNameTheTimeOutToSet)
{
    test::LineFaults faults;
    faults.delayMs = 80;
    test::LineRelay gateway(pty, faults);
    ASSERT_FALSE(gateway.HostPath().isEmpty()) << gateway.Error().toStdString();
    settings.port = gateway.HostPath();
    const PortReport r = ExaminePort(settings);
    ASSERT_EQ(r.findings.size(), 1u) << ReportLines({r}).join('\n').toStdString();
    EXPECT_EQ(r.findings[0].cause, Cause::Slow);
    EXPECT_FALSE(r.Ok());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("po (\\d+) ms.*--timeout (\\d+)\\)$")).match(r.findings[0].text);
    ASSERT_TRUE(m.hasMatch()) << r.findings[0].text.toStdString();
    const int delay = m.captured(1).toInt();
    EXPECT_GT(delay, 140) << "two delays of 80 ms";
    EXPECT_GE(m.captured(2).toInt(), 2 * delay);

    settings.timeoutMs = uint16_t(m.captured(2).toInt());
    EXPECT_TRUE(ExaminePort(settings).Ok()) << "with the time-out it names";
}

// Converters reached through their library (its stand-in here): not plugged in, opened by
// another program, and plugged in with nothing on the line.
TEST(ExamineConverter, MissingBusyOrSilent)
{
    serial::d2xx::UseLibrary(QStringLiteral(KLV05_FAKE_FTD2XX));
    test::FakeConverters& fake = test::FakeConverters::Get();
    fake.Reset();
    // The wire's far end stays open, and nobody on it answers.
    int wire[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wire), 0);
    ASSERT_EQ(fake.Plug("A1B2", "Cable", wire[1], 0), 0);
    DoctorSettings settings;

    settings.port = QStringLiteral("USB;Z9;Other");
    PortReport r = ExaminePort(settings);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].cause, Cause::Missing);
    EXPECT_TRUE(r.findings[0].text.contains(QStringLiteral("Z9")));
    EXPECT_TRUE(r.findings[0].text.contains(QStringLiteral("USB;A1B2;Cable"))) << r.findings[0].text.toStdString();

    settings.port = QStringLiteral("USB;A1B2;Cable");
    {
        serial::TComPort other;
        other.SetAutoReconnect(false);
        other.SetPortData(settings.port);
        other.Open();
        ASSERT_TRUE(other.Connected());
        r = ExaminePort(settings);
        ASSERT_EQ(r.findings.size(), 1u);
        EXPECT_EQ(r.findings[0].cause, Cause::Busy) << FindingLine(r.findings[0]).toStdString();
        EXPECT_TRUE(r.findings[0].text.contains(QStringLiteral("A1B2")));
    }

    r = ExaminePort(settings);
    ASSERT_FALSE(r.findings.empty());
    EXPECT_EQ(r.findings.back().cause, Cause::Silent) << FindingLine(r.findings.back()).toStdString();
    fake.Reset();
    ::close(wire[0]);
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
