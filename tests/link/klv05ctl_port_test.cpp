// klv05ctl's port commands against klv05-sim, both run as the built programs, as a service
// engineer would use them from a shell.

#include <gtest/gtest.h>

#include "tool_run.h"

#include <QProcess>
#include <QStringList>

namespace {

using klv05::test::ToolRun;

ToolRun Klv05ctl(const QStringList& args, const QStringList& env = {})
{
    return klv05::test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), args, env);
}

class Klv05ctlPort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05-sim/klv05-sim"),
                  {"--device", "klv05@1", "--device", "info@5:1234", "--device", "info@9:1", "--silent", "9"});
        ASSERT_TRUE(sim.waitForStarted(5000));
        ASSERT_TRUE(sim.waitForReadyRead(5000));
        const QString line = QString::fromUtf8(sim.readLine()).trimmed();
        ASSERT_TRUE(line.startsWith("pty: ")) << line.toStdString();
        pty = line.mid(5);
    }
    void TearDown() override
    {
        sim.terminate();
        sim.waitForFinished(5000);
    }

    QProcess sim;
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

TEST(Klv05ctlPortArgs, PortsListsTheNullPortAndMappedPorts)
{
    const ToolRun r = Klv05ctl({"ports"}, {"KLV05_PORTMAP=42=/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("COM\tCOM42\t/dev/null")) << r.out.join('|').toStdString();
    EXPECT_EQ(r.out.last(), "NULL\tNULL\t-");
}

} // namespace
