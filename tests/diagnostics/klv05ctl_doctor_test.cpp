// klv05ctl doctor against klv05-sim, both run as the built programs, as an installer would
// run it from a shell: each cause, the fix named, the exit status.

#include "serial/Comms.h"
#include "serial/port_descriptor.h"
#include "tool_run.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using klv05::test::RunTool;
using klv05::test::SimProgram;
using klv05::test::ToolRun;

// The build folder comes in as a macro and is joined to the path at compile time, so the program
// just built is tested and not an installed one.
const QString kKlv05ctl = QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl");

ToolRun Doctor(const QStringList& args, const QStringList& env = {})
{
    return RunTool(kKlv05ctl, QStringList{"doctor"} + args, env);
}

// Printed with failed checks, so the log shows what the tool wrote to both streams.
std::string Said(const ToolRun& r)
{
    return (r.out.join(u'\n') + QStringLiteral("\n[stderr] ") + r.err).toStdString();
}

// Every line after the heading reads "keyword: text" with a known keyword.
void ExpectFindingLines(const ToolRun& r, const QString& pty)
{
    // A failure here returns from this helper only. The caller goes on, so it has to check for
    // empty output itself before it takes the last line.
    ASSERT_GE(r.out.size(), 2) << Said(r);
    EXPECT_EQ(r.out[0], QStringLiteral("port ") + pty);
    static const QStringList keywords = {"missing", "permission", "busy", "silent",
                                         "echo", "not-adris", "bootloader", "ok"};
    // The keyword is the text before the first ": ". A line without that separator is compared
    // whole and so fails.
    for (qsizetype i = 1; i < r.out.size(); ++i)
        EXPECT_TRUE(keywords.contains(r.out[i].section(QStringLiteral(": "), 0, 0))) << Said(r);
}

TEST(Klv05ctlDoctor, EachCauseIsFoundAndItsFixNamed)
{
    struct Case
    {
        const char* name;
        QStringList sim;
        QStringList doctor;
        QString keyword;    // of the last finding
        QStringList says;   // in the last finding ("PTY" stands for the port)
        int exitCode;
    };
    // Discarding the echo is on unless the command line turns it off, so a simulator without
    // --echo already gives an "echo" finding. The two 19200 rows differ only in --baud: without it
    // the module is silent but found at that speed, with it the result is ok.
    const Case cases[] = {
        {"module answers", {"--echo"}, {}, "ok", {"KLV05", "Program: 02", "9600"}, 0},
        {"line echoes, discarding off", {"--echo"}, {"--echo", "off"}, "echo", {"--echo on", "Odrzucaj echo"}, 1},
        {"no echo, discarding on", {}, {}, "echo", {"--echo off", "Odrzucaj echo"}, 1},
        {"nothing answers", {"--echo", "--silent", "1"}, {}, "silent",
         {"9600, 19200, 38400, 57600, 115200", "zasilanie"}, 1},
        {"module at another speed", {"--echo", "--line-baud", "19200"}, {}, "silent",
         {"odpowiada przy 19200", "--baud 19200", "Ustawienia > Port"}, 1},
        {"module at the given speed", {"--echo", "--line-baud", "19200"}, {"--baud", "19200"}, "ok", {"19200"}, 0},
        {"another kind of device", {"--echo", "--babble"}, {}, "not-adris", {"AdrIS"}, 1},
        {"interrupted store", {"--echo", "--stay-in-bootloader"}, {}, "bootloader",
         {"klv05ctl --port PTY store FILE.klv", "Zapisz nastawy w moduliku", "127"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own simulator and pty, so no state of the previous device is left
        // over.
        SimProgram sim;
        const QString pty = sim.Start(c.sim);
        ASSERT_FALSE(pty.isEmpty());
        const ToolRun r = Doctor(QStringList{"--port", pty} + c.doctor);
        ExpectFindingLines(r, pty);
        ASSERT_FALSE(r.out.isEmpty());
        // Other findings may come before it; the last one carries the verdict that goes with the
        // exit status.
        const QString last = r.out.last();
        EXPECT_TRUE(last.startsWith(c.keyword + QStringLiteral(": "))) << Said(r);
        // Taken by value because replace changes the string in place and the cases are const.
        for (QString s : c.says)
            EXPECT_TRUE(last.contains(s.replace(QStringLiteral("PTY"), pty))) << s.toStdString() << "\n" << Said(r);
        EXPECT_EQ(r.exitCode, c.exitCode) << Said(r);
    }
}

TEST(Klv05ctlDoctor, MissingDeviceListsThePortsThatExist)
{
    const ToolRun r = Doctor({"--port", "/dev/ttyUSB-klv05-none"});
    // Exactly the heading and one finding: with no device there is nothing further to examine.
    ASSERT_EQ(r.out.size(), 2) << Said(r);
    EXPECT_EQ(r.out[0], "port /dev/ttyUSB-klv05-none");
    EXPECT_TRUE(r.out[1].startsWith("missing: ")) << Said(r);
    EXPECT_TRUE(r.out[1].contains("/dev/ttyUSB-klv05-none"));
    // Either the ports there are or the advice to plug one in.
    EXPECT_TRUE(r.out[1].contains("dostępne porty: /dev/") || r.out[1].contains("podłącz adapter")) << Said(r);
    EXPECT_EQ(r.exitCode, 1);
}

TEST(Klv05ctlDoctor, ProcessHoldingThePortIsNamed)
{
    SimProgram sim;
    const QString pty = sim.Start({"--echo"});
    ASSERT_FALSE(pty.isEmpty());

    // A program that opened the port plainly: it does not stop an open, but steals bytes.
    QProcess holder;
    // The child has the pty open as its standard input. sleep does not read it, so the port is
    // held without any bytes being taken.
    holder.setStandardInputFile(pty);
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    // The process id is valid only once the child has started.
    ASSERT_TRUE(holder.waitForStarted(5000));
    const qint64 pid = holder.processId();
    const ToolRun plain = Doctor({"--port", pty});
    // Stopped before the checks and waited for, so the port is free for the second half whatever
    // the checks find.
    holder.kill();
    holder.waitForFinished();
    ExpectFindingLines(plain, pty);
    EXPECT_TRUE(plain.out.last().startsWith("busy: ")) << Said(plain);
    EXPECT_TRUE(plain.out.last().contains(QStringLiteral("sleep (pid %1)").arg(pid))) << Said(plain);
    EXPECT_EQ(plain.exitCode, 1);

    // A port of ours holds the tty locked: this test process is named.
    klv05::serial::TComPort port;
    // Set before Open, so the port does not open itself again after Close and hold the pty during
    // the final run.
    port.SetAutoReconnect(false);
    port.SetPortData(klv05::serial::PortDescriptorFor(pty));
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    const ToolRun ours = Doctor({"--port", pty});
    // Closed before the checks for the same reason: the last run needs a free port.
    port.Close();
    EXPECT_TRUE(ours.out.last().startsWith("busy: ")) << Said(ours);
    // Only the process id is compared, since the name would depend on how this test program is
    // called.
    EXPECT_TRUE(ours.out.last().contains(QStringLiteral("(pid %1)").arg(QCoreApplication::applicationPid())))
        << Said(ours);
    EXPECT_EQ(ours.exitCode, 1);

    // Free again: the module answers.
    EXPECT_EQ(Doctor({"--port", pty}).exitCode, 0);
}

// The tests run as root, whom no permission stops: klv05ctl runs as nobody here.
TEST(Klv05ctlDoctor, PortThisUserMayNotOpenNamesTheGroupToJoin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a pty to another group and run as nobody";
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "this machine has no dialout group";
    // A trial run with --help shows whether that user can start the program at all. --clear-groups
    // drops the groups inherited from root, which could otherwise open the port for it.
    const ToolRun probe = RunTool(QStringLiteral("setpriv"),
                                  {"--reuid=65534", "--regid=65534", "--clear-groups", kKlv05ctl, "--help"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "klv05ctl cannot run as nobody here (setpriv missing, or the build folder "
                        "is closed to that user): "
                     << probe.err.toStdString();

    struct Case
    {
        const char* name;
        mode_t mode;
        QString says;
    };
    // The user is neither owner nor group member, so both modes refuse it. With 0660 joining
    // dialout is enough; with 0600 membership would not help, so the advice has to change the
    // port's group and mode.
    const Case cases[] = {
        {"the group may open it", 0660, QStringLiteral("sudo usermod -aG dialout nobody")},
        {"nor may the group", 0600, QStringLiteral("GROUP=\"dialout\", MODE=\"0660\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProgram sim;
        const QString pty = sim.Start({"--echo"});
        ASSERT_FALSE(pty.isEmpty());
        const QByteArray path = QFile::encodeName(pty);
        // Needs root: the pty is handed to root and the dialout group, so the mode set next
        // decides alone whether the group may open it.
        ASSERT_EQ(::chown(path.constData(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        const ToolRun r = RunTool(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                              kKlv05ctl, "--port", pty, "doctor"});
        ExpectFindingLines(r, pty);
        EXPECT_TRUE(r.out.last().startsWith("permission: ")) << Said(r);
        EXPECT_TRUE(r.out.last().contains(c.says)) << Said(r);
        EXPECT_TRUE(r.out.last().contains("zaloguj")) << Said(r);
        EXPECT_EQ(r.exitCode, 1);
    }
}

TEST(Klv05ctlDoctor, WithoutAPortEveryListedPortIsExaminedAndOneOkIsEnough)
{
    SimProgram sim;
    const QString pty = sim.Start({"--echo"});
    ASSERT_FALSE(pty.isEmpty());
    // The variable maps port number 202 to the pty, which puts the simulator among the listed
    // ports.
    const ToolRun r = Doctor({}, {QStringLiteral("KLV05_PORTMAP=202=%1").arg(pty)});
    // Searched for, not expected first, because the machine may have real ports in the list. Their
    // findings may be bad; one ok still gives exit status 0.
    const qsizetype heading = r.out.indexOf(QStringLiteral("port COM;202 (%1)").arg(pty));
    ASSERT_GE(heading, 0) << Said(r);
    ASSERT_GT(r.out.size(), heading + 1) << Said(r);
    EXPECT_TRUE(r.out[heading + 1].startsWith("ok: ")) << Said(r);
    EXPECT_EQ(r.exitCode, 0) << Said(r);
}

TEST(Klv05ctlDoctor, BadArgumentsExitWithTwo)
{
    // A word instead of a choice or a number, values out of range, a surplus argument and an
    // option the doctor does not take.
    const QStringList cases[] = {
        {"--echo", "maybe"}, {"--baud", "fast"}, {"--baud", "0"}, {"--timeout", "70000"}, {"extra"}, {"--retrans", "3"},
    };
    for (const QStringList& args : cases) {
        // No port is given, yet nothing may appear on standard output: the arguments are refused
        // before any port is examined, and the message goes to standard error.
        const ToolRun r = Doctor(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains("doctor")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    const ToolRun help = RunTool(kKlv05ctl, {"--help"});
    EXPECT_TRUE(help.out.contains("klv05ctl doctor [--port PORT] [--baud B] [--echo on|off] [--timeout MS]"))
        << Said(help);
}

} // namespace
