// klv05ctl's watch and search against klv05-sim, both run as the built programs, as a
// service engineer would use them from a shell.

#include <gtest/gtest.h>

#include "tool_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

using klv05::test::ToolRun;

// KLV05_BINARY_DIR is a string literal set by the build and is joined to the path at compile time.
ToolRun Klv05ctl(const QStringList& args)
{
    return klv05::test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), args);
}

// Each test gets a simulator of its own with four devices: a module the tool supports at 01, one
// with a foreign program identifier at 02, a plain device at 0C and a silent one at 03.
class Klv05ctlMaster : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Start returns the name of the port, which every call of the tool gets as --port. An
        // empty name means that the simulator is not running.
        pty = sim.Start({"--device", "klv05@1", "--device", "klv05@2/01.0047.03", "--device", "info@0x0C:0x1234",
                          "--device", "info@3:1", "--silent", "3", "--log", dir.filePath("frames.log")});
        ASSERT_FALSE(pty.isEmpty()) << "klv05-sim did not start";
    }

    // Frames the simulator received whose log line starts with `prefix`.
    int Frames(const QString& prefix) const
    {
        // Another process writes this file, so it is opened and read again on each call. A log
        // that cannot be opened counts as no frames, which lets callers poll before anything has
        // been written.
        QFile log(dir.filePath("frames.log"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int n = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.startsWith(prefix.toLatin1()))
                ++n;
        return n;
    }

    QTemporaryDir dir;
    klv05::test::SimProgram sim;
    QString pty;
};

TEST_F(Klv05ctlMaster, WatchPrintsEachStatusChange)
{
    struct Case
    {
        const char* busAddress;
        const char* line; // pattern of the only line, empty: no line
    };
    // The address is accepted with or without a leading zero, as "01" and "2" show. The patterns
    // are anchored at both ends where the whole line is known.
    const Case cases[] = {
        {"01", R"(^\d+\.\d{3} usOK 01\.0047\.02/1\.0, v3, 2024\.07\.31 12:00:00, "KLV05"$)"},
        {"2", R"(^\d+\.\d{3} usBadID 01\.0047\.03/1\.0, v3, .*"KLV05"$)"},
        {"03", ""}, // nobody answers there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busAddress);
        // The watch ends by itself after one second and then exits with 0, even if no device
        // answered.
        const ToolRun r = Klv05ctl({"--port", pty, "--timeout", "30", "watch", c.busAddress, "--seconds", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        if (*c.line == 0) {
            EXPECT_TRUE(r.out.isEmpty()) << r.out.join('|').toStdString();
            continue;
        }
        // Exactly one line in a whole second of watching: a status that stays the same is not
        // printed again.
        ASSERT_EQ(r.out.size(), 1) << r.out.join('|').toStdString();
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.line)).match(r.out[0]).hasMatch())
            << r.out[0].toStdString();
    }
}

TEST_F(Klv05ctlMaster, SearchListsWhatAnswers)
{
    // The limits are hexadecimal. At most 32 addresses are asked, and with no retries and a wait
    // of 20 ms an absent device costs little time.
    const ToolRun r = Klv05ctl({"--port", pty, "--timeout", "20", "--retrans", "0", "search", "0", "1F"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Three lines for the devices that answer and one closing line that lists their addresses. The
    // silent device at 03 appears in neither.
    ASSERT_EQ(r.out.size(), 4) << r.out.join('|').toStdString();
    EXPECT_TRUE(r.out[0].startsWith("01H ID: 0x0000, VER:     3")) << r.out[0].toStdString();
    EXPECT_TRUE(r.out[1].startsWith("02H ID: 0x0000")) << r.out[1].toStdString();
    EXPECT_TRUE(r.out[2].startsWith("0CH ID: 0x1234")) << r.out[2].toStdString();
    EXPECT_EQ(r.out[3], "01H, 02H, 0CH");

    // No device lives between 20H and 22H. Finding nothing is a valid result, so the exit code
    // stays 0.
    const ToolRun none = Klv05ctl({"--port", pty, "--timeout", "20", "--retrans", "0", "search", "20", "22"});
    EXPECT_EQ(none.exitCode, 0) << none.err.toStdString();
    EXPECT_EQ(none.out, QStringList{"brak"});
}

TEST_F(Klv05ctlMaster, SearchEndsOnInterrupt)
{
    QProcess tool;
    // Without limits the search covers its default range, so it is still running when the first
    // device is printed.
    tool.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"),
               {"--port", pty, "--timeout", "50", "search"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    ASSERT_TRUE(tool.waitForReadyRead(5000)); // the module at 01 was found
    // On Unix this sends SIGTERM, which the tool must catch in order to print its closing line.
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(5000));
    EXPECT_EQ(tool.exitCode(), 0);
    const QStringList out = QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // At least the line of the device at 01 and the closing line, which starts with the first
    // address found.
    ASSERT_GE(out.size(), 2);
    EXPECT_TRUE(out.last().startsWith("01H")) << out.join('|').toStdString();
}

TEST_F(Klv05ctlMaster, SearchAndWatchEndWithinASecondOfASignal)
{
    struct Case
    {
        const char* name;
        QStringList args;
        int signal;
    };
    // The device at 03 stays silent and a transmission waits 3 s for its answer, so an
    // exchange that would last 12 s is under way when the signal comes.
    const Case cases[] = {
        {"search, SIGINT", {"search", "03", "7F"}, SIGINT},
        {"search, SIGTERM", {"search", "03", "7F"}, SIGTERM},
        {"watch, SIGINT", {"watch", "03"}, SIGINT},
        {"watch, SIGTERM", {"watch", "03"}, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log goes on growing over the four cases, so the wait below looks for a frame beyond
        // this count.
        const int asked = Frames("03 ");
        QProcess tool;
        tool.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"),
                   QStringList{"--port", pty, "--timeout", "3000", "--retrans", "3"} + c.args);
        ASSERT_TRUE(tool.waitForStarted(5000));
        QElapsedTimer waited;
        waited.start();
        // The signal must not arrive before the tool has sent something to 03, or the test would
        // only show that an idle tool ends quickly.
        while (Frames("03 ") == asked && waited.elapsed() < 5000)
            QThread::msleep(10);
        ASSERT_GT(Frames("03 "), asked) << "the exchange with 03 began";
        // The result is the time in milliseconds, or a negative value if the tool did not end,
        // which is why the sign is checked first.
        const qint64 took = klv05::test::EndWithSignal(tool, c.signal);
        ASSERT_GE(took, 0) << "it did not end after the signal";
        EXPECT_LT(took, 1000) << "ms after the signal";
        // A program killed by the signal would show up as a crash exit; here the tool has to
        // handle the signal and leave by itself.
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        // Only the search has a closing line. It must appear even when the interrupted exchange
        // was the first one.
        if (c.args[0] == "search") {
            const QStringList out = QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            EXPECT_EQ(out, QStringList{"brak"}) << "the end line with what was found";
        }
    }
}

TEST(Klv05ctlMasterArgs, BadArgumentsExitWithTwo)
{
    // Among the cases are an address above 7F, a number of seconds that is no number, a search
    // with only one limit and a call without --port.
    const QStringList cases[] = {
        {"--port", "NULL;", "watch"},
        {"--port", "NULL;", "watch", "80"},
        {"--port", "NULL;", "watch", "01", "--seconds", "x"},
        {"--port", "NULL;", "search", "05"},
        {"--port", "NULL;", "search", "00", "80"}, // addresses as watch takes them
        {"--port", "NULL;", "search", "A8", "AC"},
        {"search"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun r = Klv05ctl(args);
        EXPECT_EQ(r.exitCode, 2);
        // Exactly one line break, so the message is neither missing nor followed by a longer help
        // text.
        EXPECT_EQ(r.err.count(u'\n'), 1) << "one line: " << r.err.toStdString();
    }
}

} // namespace
