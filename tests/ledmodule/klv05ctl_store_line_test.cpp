// klv05ctl store --repeat against klv05-sim, both run as the built programs. The test is the
// operator: it reads the tool's lines and, when asked to replace the module, swaps it through
// the simulator's control pipe. The report is read with Python's csv module.

#include "sample_klv.h"

#include "pump_events.h"
#include "tool_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace klv05::ledmodule {
namespace {

using namespace std::chrono_literals;

const QString kLineCtl = QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl");
const QString kLineSim = QStringLiteral(KLV05_BINARY_DIR "/apps/klv05-sim/klv05-sim");

const QStringList kReportHeader{"time", "unique_id", "serial", "program", "result", "seconds", "line_errors"};

class Klv05ctlStoreLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        klv = dir.filePath("nastawy.klv");
        WriteSampleKlv(klv);
        report = dir.filePath("raport.csv");
    }
    void TearDown() override
    {
        if (ctl.state() != QProcess::NotRunning) {
            ctl.kill();
            ctl.waitForFinished();
        }
        StopSim();
    }

    void StartSim(const QStringList& extra = {})
    {
        sim.setProgram(kLineSim);
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.setArguments(extra + QStringList{"--control", dir.filePath("ctl.fifo"), "--log", dir.filePath("frames.log"),
                                             "--flash-dump", dir.filePath("flash.hex")});
        sim.start();
        ASSERT_TRUE(sim.waitForStarted(5000));
        ASSERT_TRUE(test::PumpEventsUntil([&] { return sim.canReadLine(); }));
        const QString first = QString::fromUtf8(sim.readLine()).trimmed();
        ASSERT_TRUE(first.startsWith("pty: ")) << first.toStdString();
        pty = first.mid(5);
    }
    void StopSim()
    {
        if (sim.state() == QProcess::NotRunning)
            return;
        sim.terminate();
        sim.waitForFinished(5000);
    }
    // One command through the simulator's control pipe.
    void Control(const QByteArray& command)
    {
        QFile fifo(dir.filePath("ctl.fifo"));
        ASSERT_TRUE(fifo.open(QIODevice::WriteOnly)) << fifo.errorString().toStdString();
        ASSERT_EQ(fifo.write(command + '\n'), command.size() + 1);
    }
    // Writes the module's flash to NAME and waits until the file is there (it is renamed
    // into place whole).
    void Dump(const QString& name)
    {
        Control("dump " + dir.filePath(name).toUtf8());
        ASSERT_TRUE(test::PumpEventsUntil([&] { return QFile::exists(dir.filePath(name)); }))
            << "the simulator wrote no " << name.toStdString();
    }

    void StartCtl(const QStringList& extra = {})
    {
        ctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ctl.start(kLineCtl, QStringList{"--port", pty} + extra + QStringList{"store", klv, "--repeat", "--report", report});
        ASSERT_TRUE(ctl.waitForStarted(5000));
    }
    // The tool's lines so far.
    const QStringList& Out()
    {
        while (ctl.canReadLine())
            out << QString::fromUtf8(ctl.readLine()).trimmed();
        return out;
    }
    // Waits until the tool has printed `line` `times` times.
    bool WaitForLine(const QString& line, int times = 1)
    {
        return test::PumpEventsUntil([&] { return Out().count(line) >= times; }, 20s);
    }
    bool WaitForLineStarting(const QString& start, int times = 1)
    {
        return test::PumpEventsUntil(
            [&] {
                int n = 0;
                for (const QString& l : Out())
                    n += l.startsWith(start) ? 1 : 0;
                return n >= times;
            },
            20s);
    }
    // Ends the tool with a signal; its exit status, -1 when it did not end.
    int EndCtl(int signal)
    {
        if (test::EndWithSignal(ctl, signal) < 0)
            return -1;
        Out();
        out << QString::fromUtf8(ctl.readAll()).split('\n', Qt::SkipEmptyParts);
        return ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
    }
    std::string Said() { return Out().join('\n').toStdString() + "\nklv05-sim: " + sim.readAllStandardOutput().toStdString(); }

    // The report as Python's csv module reads it: one list of fields per line.
    QList<QStringList> ReadReport()
    {
        QProcess python;
        python.start(QStandardPaths::findExecutable("python3"),
                     {"-c", "import csv, json, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                            "    print(json.dumps(list(csv.reader(f))))\n",
                      report});
        if (!python.waitForFinished(10000) || python.exitCode() != 0) {
            ADD_FAILURE() << "python3: " << python.readAllStandardError().toStdString();
            return {};
        }
        QList<QStringList> rows;
        for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
            QStringList fields;
            for (const QJsonValue& f : row.toArray())
                fields << f.toString();
            rows << fields;
        }
        return rows;
    }
    QByteArray File(const QString& name)
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Bootloader sessions started on the bus (its start command, 0x72 at address 0x7F).
    int StoresSeen()
    {
        int n = 0;
        for (const QByteArray& frame : File("frames.log").split('\n'))
            n += frame.startsWith("7F 72") ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    QString klv;
    QString report;
    QProcess sim;
    QString pty;
    QProcess ctl;
    QStringList out;
};

// The unique ID the simulator gives module N, as the report writes it.
QString SimUid(int n)
{
    return QStringLiteral("4B4C.5630.352D.5349.4D2D.5549.442D.%1").arg(n, 2, 16, QLatin1Char('0')).toUpper() + "01";
}

TEST_F(Klv05ctlStoreLine, ThreeModulesInARowOneFailing)
{
    StartSim();
    StartCtl();
    ASSERT_TRUE(WaitForLine("Replace the module.")) << Said();
    Dump("module0.hex");
    // The next module's bootloader refuses the package as not for this module.
    Control("swap --bl-reject-id");
    ASSERT_TRUE(WaitForLine("Replace the module.", 2)) << Said();
    Control("swap");
    ASSERT_TRUE(WaitForLine("Replace the module.", 3)) << Said();
    Dump("module2.hex");
    EXPECT_EQ(ReadReport().size(), 4) << "each line is on the disk while the tool still runs";
    EXPECT_EQ(EndCtl(SIGINT), 1) << "one module failed\n" << Said();
    EXPECT_EQ(Out().count("Status operacji: OK"), 2) << Said();
    EXPECT_EQ(Out().back(), "Stopped: 2 stored, 1 failed, 0 skipped");

    const QList<QStringList> rows = ReadReport();
    ASSERT_EQ(rows.size(), 4) << File("raport.csv").toStdString();
    EXPECT_EQ(rows[0], kReportHeader);
    const struct
    {
        int module;
        const char* serial;
        const char* result;
    } expected[] = {{0, "1001", "OK"}, {1, "1101", "Błąd: Nieprawidłowe ID!"}, {2, "1201", "OK"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QStringList& row = rows[i + 1];
        ASSERT_EQ(row.size(), 7) << row.join('|').toStdString();
        EXPECT_FALSE(row[0].isEmpty());
        EXPECT_EQ(row[1], SimUid(expected[i].module));
        EXPECT_EQ(row[2], expected[i].serial);
        EXPECT_EQ(row[3], "01.0047.02/1.0, v3, 2024.07.31 12:00:00, \"KLV05\"") << "commas and quotes come back whole";
        EXPECT_EQ(row[4], QString::fromUtf8(expected[i].result));
        bool number = false;
        row[5].toDouble(&number);
        EXPECT_TRUE(number) << row[5].toStdString();
        EXPECT_EQ(row[6], "0") << "a sound line damaged no frame";
    }
    EXPECT_TRUE(File("module0.hex").startsWith(kSampleRecordInFlash)) << File("module0.hex").toStdString();
    EXPECT_TRUE(File("module2.hex").startsWith(kSampleRecordInFlash)) << File("module2.hex").toStdString();
}

TEST_F(Klv05ctlStoreLine, TheSameModuleAgainIsSkippedNotStoredTwice)
{
    StartSim();
    StartCtl({"--retrans", "1"}); // a module taken out is seen gone sooner
    ASSERT_TRUE(WaitForLine("Replace the module.")) << Said();
    Control("remove");
    ASSERT_TRUE(WaitForLine("Waiting for a module...", 2)) << "the tool saw the module go\n" << Said();
    Control("reinsert");
    ASSERT_TRUE(WaitForLine("Replace the module.", 2)) << Said();
    EXPECT_EQ(Out().count("Already stored in this run: skipped."), 1) << Said();
    // Waiting for the module to go, a stop ends the run at once.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(EndCtl(SIGTERM), 0) << Said();
    EXPECT_LT(clock.elapsed(), test::Slack(2s).count());
    EXPECT_EQ(Out().back(), "Stopped: 1 stored, 0 failed, 1 skipped");
    EXPECT_EQ(StoresSeen(), 1) << "one bootloader session on the bus";

    const QList<QStringList> rows = ReadReport();
    ASSERT_EQ(rows.size(), 3) << File("raport.csv").toStdString();
    EXPECT_EQ(rows[0], kReportHeader);
    EXPECT_EQ(rows[1][1], SimUid(0));
    EXPECT_EQ(rows[1][4], "OK");
    EXPECT_EQ(rows[2][1], SimUid(0));
    EXPECT_EQ(rows[2][4], "skipped: already stored in this run");
    EXPECT_EQ(rows[2][6], "") << "nothing stored, no line errors counted";
}

// A module left in its bootloader by a store broken off is stored as `store` does, and its
// unique ID is read once it runs its program again.
TEST_F(Klv05ctlStoreLine, AModuleWaitingInItsBootloaderIsStored)
{
    StartSim({"--stay-in-bootloader"});
    StartCtl({"--wait", "300"});
    ASSERT_TRUE(WaitForLine("Replace the module.")) << Said();
    EXPECT_TRUE(WaitForLineStarting(QString::fromUtf8("Moduł czeka w programie ładującym: 01.0047.02/1.0"))) << Said();
    EXPECT_EQ(EndCtl(SIGINT), 0) << Said();
    const QList<QStringList> rows = ReadReport();
    ASSERT_EQ(rows.size(), 2) << File("raport.csv").toStdString();
    EXPECT_EQ(rows[1][1], SimUid(0));
    EXPECT_EQ(rows[1][2], "1001");
    EXPECT_EQ(rows[1][4], "OK");
    StopSim();
    EXPECT_TRUE(File("flash.hex").startsWith(kSampleRecordInFlash)) << File("flash.hex").toStdString();
}

// Another product's module is not stored: the operator is asked to replace it, and the
// KLV05 put in its place is stored.
TEST_F(Klv05ctlStoreLine, AnotherProductIsNotStored)
{
    StartSim({"--device", "klv05@1/01.0047.03"});
    StartCtl();
    ASSERT_TRUE(WaitForLine("The module at address 1 is not a KLV05 (program 01.0047.03/1.0): replace it.")) << Said();
    Control("swap");
    ASSERT_TRUE(WaitForLine("Replace the module.")) << Said();
    EXPECT_EQ(EndCtl(SIGINT), 0) << Said();
    EXPECT_EQ(StoresSeen(), 1);
    const QList<QStringList> rows = ReadReport();
    ASSERT_EQ(rows.size(), 2) << File("raport.csv").toStdString();
    EXPECT_EQ(rows[1][1], SimUid(1));
    EXPECT_EQ(rows[1][4], "OK");
}

// Nothing answers: the tool looks for the module in its program and in its bootloader by
// turns, and a stop ends it at once, with a report of its header alone.
TEST_F(Klv05ctlStoreLine, AStopWhileWaitingForAModuleEndsAtOnce)
{
    StartSim();
    Control("remove");
    StartCtl();
    ASSERT_TRUE(WaitForLine("Waiting for a module...")) << Said();
    test::PumpEventsFor(1500ms); // into a look for a bootloader
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(EndCtl(SIGINT), 0) << Said();
    EXPECT_LT(clock.elapsed(), test::Slack(1500ms).count()) << "a look for a bootloader lasts longer\n" << Said();
    EXPECT_EQ(Out().back(), "Stopped: 0 stored, 0 failed, 0 skipped");
    EXPECT_EQ(ReadReport(), QList<QStringList>{kReportHeader});
    EXPECT_EQ(StoresSeen(), 0);
}

// The stop comes while the store runs: the simulator is held still from before the store
// starts until the signal was sent, so the store cannot have ended before it.
TEST_F(Klv05ctlStoreLine, StopDuringAStoreEndsTheRunAfterThatModule)
{
    StartSim();
    StartCtl();
    ASSERT_TRUE(WaitForLineStarting("Module ")) << Said();
    ::kill(pid_t(sim.processId()), SIGSTOP);
    const bool storing = WaitForLine("Wysyłanie nastaw...");
    ::kill(pid_t(ctl.processId()), SIGINT);
    test::PumpEventsFor(20ms);
    ::kill(pid_t(sim.processId()), SIGCONT);
    ASSERT_TRUE(storing) << Said();
    ASSERT_TRUE(ctl.waitForFinished(int(test::Slack(20s).count()))) << Said();
    EXPECT_EQ(ctl.exitCode(), 0);
    Out();
    out << QString::fromUtf8(ctl.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Out().count("Status operacji: OK"), 1) << Said();
    EXPECT_EQ(Out().count("Replace the module."), 0) << Said();
    EXPECT_EQ(Out().back(), "Stopped: 1 stored, 0 failed, 0 skipped");
    const QList<QStringList> rows = ReadReport();
    ASSERT_EQ(rows.size(), 2) << File("raport.csv").toStdString();
    EXPECT_EQ(rows[1][1], SimUid(0));
    EXPECT_EQ(rows[1][4], "OK");
    StopSim();
    EXPECT_TRUE(File("flash.hex").startsWith(kSampleRecordInFlash)) << File("flash.hex").toStdString();
}

// Without --repeat the store prints and ends as always; --report adds its one line to the
// report there is (no second header; a last line left without its line end keeps its own
// line). A module without a serial number leaves that field empty.
TEST_F(Klv05ctlStoreLine, OneStoreAppendsItsLineToTheReport)
{
    {
        QFile earlier(report);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("time,unique_id,serial,program,result,seconds\r\nwczoraj,\"a, b\"");
    }
    StartSim();
    Control("swap --no-serial");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const test::ToolRun r =
            test::RunTool(kLineCtl, {"--port", pty, "store", klv, "--report", report}, {}, 60000);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, (QStringList{"Wysyłanie nastaw...", "100%", "Status operacji: OK"}));
    }
    const QList<QStringList> rows = ReadReport();
    ASSERT_EQ(rows.size(), 4) << File("raport.csv").toStdString();
    EXPECT_EQ(rows[0], kReportHeader.mid(0, 6)) << "the report's own header stays";
    EXPECT_EQ(rows[1], (QStringList{"wczoraj", "a, b"}));
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(rows[i][1], SimUid(1));
        EXPECT_EQ(rows[i][2], "");
        EXPECT_EQ(rows[i][4], "OK");
    }
}

TEST_F(Klv05ctlStoreLine, AReportThatCannotBeWrittenIsABadArgument)
{
    StartSim();
    const test::ToolRun r = test::RunTool(
        kLineCtl, {"--port", pty, "store", klv, "--repeat", "--report", dir.filePath("brak/raport.csv")}, {}, 20000);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("brak/raport.csv")) << r.err.toStdString();
    EXPECT_EQ(StoresSeen(), 0);
    const test::ToolRun noPort =
        test::RunTool(kLineCtl, {"--port", dir.filePath("no-such-tty"), "store", klv, "--repeat"}, {}, 20000);
    EXPECT_EQ(noPort.exitCode, 3) << noPort.err.toStdString();
}

} // namespace
} // namespace klv05::ledmodule
