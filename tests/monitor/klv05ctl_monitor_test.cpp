// klv05ctl monitor against klv05-sim, both run as the built programs, as a service engineer
// would use them from a shell: the printed lines, the capture beside them, the ending.

#include <gtest/gtest.h>

#include "capture_file.h"
#include "tool_run.h"

#include "monitor/monitor_line.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

using klv05::test::CaptureFile;
using klv05::test::ReadCaptureFile;
using klv05::test::ToolRun;

const QString kKlv05ctl = QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl");

// The head of every numbered line: line number, request number, time.
const QString kHead = QStringLiteral(R"(^[.\d]{6}  [.\d]{6}  \d\d:\d\d:\d\d\.\d{3}  )");

class Klv05ctlMonitor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        pty = sim.Start({"--device", "klv05@1", "--device", "info@0x0C:0x1234", "--device", "info@3:1", "--silent", "3",
                          "--log", dir.filePath("frames.log")});
        ASSERT_FALSE(pty.isEmpty()) << "klv05-sim did not start";
    }

    ToolRun Monitor(const QStringList& args)
    {
        return klv05::test::RunTool(kKlv05ctl, QStringList{"--port", pty, "--timeout", "50", "monitor"} + args);
    }

    // The lines after the header, without the end of an exchange that the command's own
    // ending cut short (the last line, "Przer"); no other line may be one.
    static QStringList ExchangeLines(const QStringList& out)
    {
        QStringList lines = out.mid(1);
        if (!lines.isEmpty() && lines.last().contains("  Rx  Przer "))
            lines.removeLast();
        return lines;
    }

    // Frames the simulator received.
    int FramesReceived() const
    {
        QFile log(dir.filePath("frames.log"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(log.readAll().count('\n'));
    }

    // What the monitor window shows for the entries of a capture, without the kinds.
    static QStringList WindowLines(const CaptureFile& c)
    {
        klv05::monitor::TNumbering numbering;
        QStringList lines{klv05::monitor::ColumnLine()};
        for (const auto& w : c.entries) {
            numbering.Przyjmij(w);
            lines << klv05::monitor::StoredLineText(numbering.Linia(w));
        }
        return lines;
    }

    QTemporaryDir dir;
    klv05::test::SimProgram sim;
    QString pty;
};

TEST_F(Klv05ctlMonitor, WatchingTheModulePrintsTheMonitorsLinesAndCapturesThem)
{
    const QString pcap = dir.filePath("bus.pcap");
    const ToolRun r = Monitor({"--seconds", "1", "--pcap", pcap, "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_GE(r.out.size(), 5) << r.out.join('\n').toStdString();
    EXPECT_EQ(r.out[0], klv05::monitor::ColumnLine());

    // The master asks the module; the module answers each request.
    const QRegularExpression tx(kHead + R"(Tx  .{5} 01 <[0-9A-F]{2}>[01]{8}  [0-9A-F]{2}    ([0-9A-F]{2} )*\[[0-9A-F]{2}\]$)");
    const QRegularExpression rxOk(kHead + R"(Rx  OK    81 <[0-9A-F]{2}>[Nn][Bb][Ww][01]{3}[Rr][Ee] )"
                                          R"(( [0-9A-F]{2} |[0-9A-F]{4})   ([0-9A-F]{2} )*\[[0-9A-F]{2}\]$)");
    int txLines = 0, rxOkLines = 0;
    for (const QString& line : ExchangeLines(r.out)) {
        if (line.contains("  Tx  ")) {
            EXPECT_TRUE(tx.match(line).hasMatch()) << line.toStdString();
            ++txLines;
        } else {
            EXPECT_TRUE(rxOk.match(line).hasMatch()) << line.toStdString();
            ++rxOkLines;
        }
    }
    EXPECT_GE(txLines, 2);
    EXPECT_GE(rxOkLines, txLines - 1) << "every request of the master was answered";
    EXPECT_LE(rxOkLines, txLines);

    // The capture holds the same entries: the window's lines of its records are the lines
    // printed.
    const CaptureFile c = ReadCaptureFile(pcap);
    EXPECT_TRUE(c.headerOk);
    EXPECT_TRUE(c.complete);
    EXPECT_EQ(WindowLines(c), r.out);
}

TEST_F(Klv05ctlMonitor, AddressesInHexWithOrWithoutPrefix)
{
    const QStringList forms[] = {{"0C"}, {"0x0C"}, {"0x0c", "c"}};
    for (const QStringList& form : forms) {
        SCOPED_TRACE(form.join(' ').toStdString());
        const ToolRun r = Monitor(QStringList{"--seconds", "1"} + form);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_GE(r.out.size(), 3);
        for (const QString& line : ExchangeLines(r.out)) {
            EXPECT_TRUE(QRegularExpression(kHead + "(Tx  .{5} 0C|Rx  OK    8C) ").match(line).hasMatch())
                << line.toStdString();
        }
    }
}

TEST_F(Klv05ctlMonitor, WithoutAddressesItOnlyListens)
{
    const ToolRun r = Monitor({"--seconds", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{klv05::monitor::ColumnLine()});
    EXPECT_EQ(FramesReceived(), 0) << "nothing was sent";
}

TEST_F(Klv05ctlMonitor, EndsCleanlyOnASignalWithTheCaptureComplete)
{
    struct Case
    {
        const char* name;
        int signal;
        const char* busAddress;
        const char* timeout;
        int linesBefore; // printed before the signal, the header included
        bool cutShort;   // the signal comes while an exchange waits for its answer
    };
    // The device at 03 stays silent and a transmission waits 3 s for its answer, so its
    // exchange is under way when the signal comes.
    const Case cases[] = {
        {"SIGINT", SIGINT, "1", "50", 6, false},
        {"SIGTERM", SIGTERM, "1", "50", 6, false},
        {"SIGINT during an exchange", SIGINT, "3", "3000", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pcap = dir.filePath(QStringLiteral("%1.pcap").arg(c.name));
        QProcess tool;
        tool.start(kKlv05ctl, {"--port", pty, "--timeout", c.timeout, "monitor", "--pcap", pcap, c.busAddress});
        ASSERT_TRUE(tool.waitForStarted(5000));
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (out.count('\n') < c.linesBefore && waited.elapsed() < 10000) {
            tool.waitForReadyRead(100);
            out += tool.readAllStandardOutput();
        }
        ASSERT_GE(out.count('\n'), c.linesBefore) << out.toStdString();
        const qint64 took = klv05::test::EndWithSignal(tool, c.signal);
        ASSERT_GE(took, 0) << "it did not end after the signal";
        EXPECT_LT(took, 1000) << "ms after the signal";
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        out += tool.readAllStandardOutput();
        const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        if (c.cutShort) {
            ASSERT_EQ(lines.size(), 3) << out.toStdString();
            EXPECT_TRUE(QRegularExpression(kHead + "Rx  Przer $").match(lines[2]).hasMatch())
                << lines[2].toStdString();
        }

        const CaptureFile capture = ReadCaptureFile(pcap);
        EXPECT_TRUE(capture.headerOk);
        EXPECT_TRUE(capture.complete);
        ASSERT_FALSE(capture.entries.empty());
        EXPECT_EQ(capture.entries.back().Kierunek, 0) << "the last exchange has its end";
        EXPECT_EQ(WindowLines(capture), lines);
    }
}

// Each record reaches the file as it comes: a command killed outright leaves a capture that
// reads up to its last record, and that record is no older than the last line printed.
TEST_F(Klv05ctlMonitor, CaptureOfAKilledCommandReadsUpToItsLastRecord)
{
    const QString pcap = dir.filePath("killed.pcap");
    QProcess tool;
    tool.start(kKlv05ctl, {"--port", pty, "--timeout", "50", "monitor", "--pcap", pcap, "1"});
    ASSERT_TRUE(tool.waitForStarted(5000));
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (out.count('\n') < 11 && waited.elapsed() < 10000) {
        tool.waitForReadyRead(100);
        out += tool.readAllStandardOutput();
    }
    tool.kill();
    ASSERT_TRUE(tool.waitForFinished(5000));
    out += tool.readAllStandardOutput();
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 11) << out.toStdString();

    const CaptureFile capture = ReadCaptureFile(pcap);
    EXPECT_TRUE(capture.headerOk);
    EXPECT_TRUE(capture.complete);
    // A line is printed just before its record is written.
    ASSERT_GE(qsizetype(capture.entries.size()), lines.size() - 2);
    EXPECT_EQ(WindowLines(capture), lines.mid(0, qsizetype(capture.entries.size()) + 1));
}

// Piped into a reader that stops reading (head): the command ends by itself, in order, the
// last exchange ended and the capture complete, and says nothing about it.
TEST_F(Klv05ctlMonitor, EndsWhenTheReaderOfItsLinesGoesAway)
{
    const QString pcap = dir.filePath("head.pcap");
    const QString script = QStringLiteral("'%1' --port '%2' --timeout 50 monitor --pcap '%3' 1 | head -n 3; "
                                          "echo \"status ${PIPESTATUS[0]}\" >&2")
                               .arg(kKlv05ctl, pty, pcap);
    const ToolRun r = klv05::test::RunTool(QStringLiteral("bash"), {"-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "status 0\n");
    ASSERT_EQ(r.out.size(), 3);
    EXPECT_EQ(r.out[0], klv05::monitor::ColumnLine());

    const CaptureFile capture = ReadCaptureFile(pcap);
    EXPECT_TRUE(capture.headerOk);
    EXPECT_TRUE(capture.complete);
    ASSERT_GE(capture.entries.size(), 2u);
    EXPECT_EQ(capture.entries.back().Kierunek, 0) << "the last exchange has its end";
    EXPECT_EQ(WindowLines(capture).mid(0, 3), r.out);
}

TEST_F(Klv05ctlMonitor, CaptureThatCannotBeWritten)
{
    const ToolRun r = Monitor({"--seconds", "1", "--pcap", dir.filePath("no/such/folder/bus.pcap"), "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.join('\n').toStdString();
    EXPECT_TRUE(r.err.startsWith("klv05ctl: monitor: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("bus.pcap")) << r.err.toStdString();
}

TEST(Klv05ctlMonitorArgs, BadArgumentsExitWithTwo)
{
    struct Case
    {
        QStringList args;
        const char* says; // part of the one error line
    };
    const Case cases[] = {
        {{"monitor", "1"}, "--port PORT is needed"},
        {{"--port", "NULL;", "monitor", "80"}, "\"80\" is not a device address"},
        {{"--port", "NULL;", "monitor", "100"}, "\"100\" is not a device address"},
        {{"--port", "NULL;", "monitor", "0x80"}, "\"0x80\" is not a device address"},
        {{"--port", "NULL;", "monitor", "1", "0xAA"}, "\"0xAA\" is not a device address"},
        {{"--port", "NULL;", "monitor", "G1"}, "\"G1\" is not a device address"},
        {{"--port", "NULL;", "monitor", "0x"}, "\"0x\" is not a device address"},
        {{"--port", "NULL;", "monitor", "+5"}, "\"+5\" is not a device address"},
        {{"--port", "NULL;", "monitor", "--seconds", "x"}, "--seconds takes a number"},
        {{"--port", "NULL;", "monitor", "--pcap"}, "--pcap needs a value"},
        {{"--port", "NULL;", "monitor", "--pcap="}, "--pcap needs a file name"},
        {{"--port", "NULL;", "monitor", "--verbose"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = klv05::test::RunTool(kKlv05ctl, c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.count(u'\n'), 1) << "one line: " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("klv05ctl: monitor: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(Klv05ctlMonitorArgs, PortThatCannotBeOpened)
{
    const ToolRun r = klv05::test::RunTool(kKlv05ctl, {"--port", "/dev/ttyKLV05-none", "monitor", "1"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("/dev/ttyKLV05-none")) << r.err.toStdString();
}

TEST(Klv05ctlMonitorArgs, HelpTellsThatWithoutAddressesItOnlyListens)
{
    const ToolRun r = klv05::test::RunTool(kKlv05ctl, {"--help"});
    EXPECT_EQ(r.exitCode, 0);
    const qsizetype at = r.out.indexOf(QRegularExpression("^klv05ctl monitor --port PORT .*\\[--pcap FILE\\] \\[ADDR\\.\\.\\.\\]$"));
    ASSERT_GE(at, 0) << r.out.join('\n').toStdString();
    const QString help = r.out.mid(at + 1).join('\n');
    EXPECT_TRUE(help.contains("Without ADDR it only listens")) << help.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("^klv05ctl watch --port PORT.* ADDR \\[--seconds S\\]$")))
        << "the other commands stay as they were";
}

} // namespace
