// klv05ctl's port commands against klv05-sim, both run as the built programs, as a service
// engineer would use them from a shell.

#include <gtest/gtest.h>

#include "line_relay.h"
#include "tool_run.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStringList>

namespace {

using klv05::test::ToolRun;

ToolRun Klv05ctl(const QStringList& args, const QStringList& env = {})
{
    return klv05::test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), args, env);
}

using klv05::test::SimProgram;

class Klv05ctlPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pty = sim.Start({"--device", "klv05@1", "--device", "info@5:1234", "--device", "info@9:1",
                         "--silent", "9"});
        ASSERT_FALSE(pty.isEmpty());
    }

    SimProgram sim;
    QString pty;
};

TEST_F(Klv05ctlPort, SendPrintsResultAndAnswer)
{
    const ToolRun r = Klv05ctl({"--port", pty, "send", "01", "A0"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), 2);
    EXPECT_EQ(r.out[0], "OK");
    EXPECT_TRUE(r.out[1].startsWith("81 00 ")) << r.out[1].toStdString();
}

TEST_F(Klv05ctlPort, OtherResultsExitWithOne)
{
    struct Case
    {
        const char* name;
        QStringList args;
        QString result;
    };
    const Case cases[] = {
        {"silent address", {"--timeout", "20", "--retrans", "1", "send", "09", "A0"}, "Time Out"},
        {"unknown command", {"send", "05", "A0"}, "Komenda nieznana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = Klv05ctl(QStringList{"--port", pty} + c.args);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        ASSERT_FALSE(r.out.isEmpty());
        EXPECT_EQ(r.out[0], c.result);
    }
}

TEST_F(Klv05ctlPort, InfoThroughTheComPortMap)
{
    const ToolRun r = Klv05ctl({"--port", "COM;7", "info", "01"}, {"KLV05_PORTMAP=7=" + pty});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), 5);
    EXPECT_EQ(r.out[0], "APIver: 2");
    EXPECT_TRUE(r.out[1].startsWith("Odbiorca: 01, Projekt: 0047, Program: 02"))
        << r.out[1].toStdString();
    EXPECT_TRUE(r.out[2].startsWith("DevID: ")) << r.out[2].toStdString();
    EXPECT_TRUE(r.out[3].startsWith("MagicByte=0xA4")) << r.out[3].toStdString();
    EXPECT_TRUE(r.out[4].startsWith("MagicByte=0xB3")) << r.out[4].toStdString();
}

TEST_F(Klv05ctlPort, PortThatCannotBeOpened)
{
    const ToolRun r = Klv05ctl({"--port", "/dev/ttyKLV05-none", "send", "01", "A0"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("is unavailable")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("/dev/ttyKLV05-none")) << r.err.toStdString();
}

// 128 data bytes to the module at 9600 baud (132 bytes, about 137 ms on the line), with and
// without an echoing line: the module's answer to the unknown command comes back.
TEST(Klv05ctlSlowLine, LongRequestIsAnswered)
{
    QStringList data;
    for (int i = 0; i < 128; ++i)
        data << QString::asprintf("%02X", i);
    struct Case
    {
        const char* name;
        QStringList simArgs, ctlArgs;
    };
    const Case cases[] = {
        {"no echo", {"--baud", "9600"}, {}},
        {"echo discarded", {"--baud", "9600", "--echo"}, {"--echo", "on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProgram sim;
        const QString pty = sim.Start(QStringList{"--device", "klv05@1"} + c.simArgs);
        ASSERT_FALSE(pty.isEmpty());
        const ToolRun r = Klv05ctl(QStringList{"--retrans", "0", "--port", pty} + c.ctlArgs +
                                   QStringList{"send", "01", "55"} + data);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        ASSERT_FALSE(r.out.isEmpty());
        EXPECT_EQ(r.out[0], "Komenda nieznana");
    }
}

TEST(Klv05ctlPortArgs, BadArgumentsExitWithTwo)
{
    const QStringList cases[] = {
        {"send", "01", "A0"},                        // no port
        {"--port", "NULL;", "send", "01"},           // no command byte
        {"--port", "NULL;", "--echo", "maybe", "send", "01", "A0"},
        {"--port", "NULL;", "--timeout", "x", "info", "01"},
        {"--port", "NULL;", "info"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun r = Klv05ctl(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.count(u'\n'), 1) << "one line: " << r.err.toStdString();
    }
}

// Values a command cannot work with are usage errors naming the limit, before any port is
// touched: a speed of 0 (a tty set to 0 baud hangs up the line), and more data bytes than
// the one-byte length field can say (frame: tests/protocol).
TEST(Klv05ctlPortArgs, ValuesBeyondTheirLimitsAreUsageErrorsNamingTheLimit)
{
    QTemporaryDir dir;
    const QString klv = dir.filePath(QStringLiteral("a.klv"));
    QFile f(klv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<Simple><Pattern_Max>8</Pattern_Max></Simple>");
    f.close();
    QStringList bytes256;
    for (int i = 0; i < 256; ++i)
        bytes256 << QStringLiteral("00");
    const QStringList baud0{"--port", "NULL;", "--baud", "0"};
    const struct
    {
        const char* what;
        QStringList args;
        const char* limit;
    } cases[] = {
        {"info", baud0 + QStringList{"info", "01"}, "--baud takes a speed above 0"},
        {"send", baud0 + QStringList{"send", "01", "A0"}, "--baud takes a speed above 0"},
        {"store", baud0 + QStringList{"store", "--wait", "0", klv}, "--baud takes a speed above 0"},
        {"preview", baud0 + QStringList{"preview", "--wait", "0", klv, "3"}, "--baud takes a speed above 0"},
        {"watch", baud0 + QStringList{"watch", "01", "--seconds", "1"}, "--baud takes a speed above 0"},
        {"search", baud0 + QStringList{"search", "01", "02"}, "--baud takes a speed above 0"},
        {"monitor", baud0 + QStringList{"monitor", "--seconds", "1"}, "--baud takes a speed above 0"},
        {"send 256 bytes", QStringList{"--port", "NULL;", "send", "01", "A0"} + bytes256, "at most 255 data bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = Klv05ctl(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.limit))) << r.err.toStdString();
    }
}

TEST(Klv05ctlPortArgs, PortsListsTheNullPortAndMappedPorts)
{
    const ToolRun r = Klv05ctl({"ports"}, {"KLV05_PORTMAP=42=/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("COM\tCOM42\t/dev/null")) << r.out.join('|').toStdString();
    EXPECT_EQ(r.out.last(), "NULL\tNULL\t-");
}

} // namespace

// A serial gateway on a slow network: every byte comes 60 ms late each way, so with the
// default 100 ms time-out every answer comes after its transmission timed out. `info`
// prints the module's own records, as on a direct line, or fails; never a record decoded
// from the late answer to the request before it.
TEST(Klv05ctlSlowGateway, InfoPrintsTheModulesOwnRecordsOrFails)
{
    klv05::test::LineFaults faults;
    faults.delayMs = 60;
    for (const QStringList& timeout : {QStringList{}, QStringList{"--timeout", "300"}}) {
        SCOPED_TRACE(timeout.join(' ').toStdString());
        SimProgram sim; // of its own: no late answer of another run is still on its way
        const QString pty = sim.Start({"--device", "klv05@1"});
        ASSERT_FALSE(pty.isEmpty());
        const ToolRun direct = Klv05ctl({"--port", pty, "info", "01"});
        ASSERT_EQ(direct.exitCode, 0) << direct.err.toStdString();

        klv05::test::LineRelay relay(pty, faults);
        ASSERT_FALSE(relay.HostPath().isEmpty()) << relay.Error().toStdString();
        const ToolRun late = Klv05ctl(QStringList{"--port", relay.HostPath()} + timeout + QStringList{"info", "01"});
        if (late.exitCode == 0) {
            EXPECT_EQ(late.out.join('\n').toStdString(), direct.out.join('\n').toStdString());
        } else {
            EXPECT_EQ(late.exitCode, 1) << late.err.toStdString();
        }
        if (!timeout.isEmpty()) { // answers within the time-out: the records come through
            EXPECT_EQ(late.exitCode, 0) << late.err.toStdString();
        }
    }
}
