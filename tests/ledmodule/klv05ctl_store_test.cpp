// klv05ctl preview and store against klv05-sim, both run as the built programs, as a
// service engineer would use them from a shell.

#include "sample_klv.h"

#include "line_relay.h"
#include "tool_run.h"

#include "ledmodule/module_store.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace klv05::ledmodule {
namespace {

using test::ToolRun;

const QString kCtl = QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl");

class Klv05ctlStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        klv = dir.filePath("nastawy.klv");
        konfig = WriteSampleKlv(klv);
    }
    void TearDown() override { StopSim(); }

    void StartSim(QStringList args)
    {
        args << "--flash-dump" << dir.filePath("flash.hex") << "--log" << dir.filePath("frames.log");
        pty = sim.Start(args);
        ASSERT_FALSE(pty.isEmpty()) << "klv05-sim did not start";
    }
    void StopSim() { sim.Stop(); }
    QByteArray File(const char* name)
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    ToolRun Ctl(const QStringList& args) { return test::RunTool(kCtl, QStringList{"--port", pty} + args, {}, 60000); }
    ToolRun CtlOn(const QString& port, const QStringList& args)
    {
        return test::RunTool(kCtl, QStringList{"--port", port} + args, {}, 60000);
    }

    QTemporaryDir dir;
    QString klv;
    TSimple_Konfig konfig;
    klv05::test::SimProgram sim;
    QString pty;
};

TEST_F(Klv05ctlStore, StoresAndTheFlashDumpShowsTheRecord)
{
    StartSim({});
    const ToolRun r = Ctl({"store", klv});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, (QStringList{"Wysyłanie nastaw...", "100%", "Status operacji: OK"}));
    StopSim();
    const QByteArray hex = File("flash.hex");
    EXPECT_TRUE(hex.startsWith(kSampleRecordInFlash)) << hex.toStdString();
    EXPECT_EQ(hex.count('\n'), 1 + 14 + 1) << "214 bytes take 14 lines, the rest stays erased";
}

TEST_F(Klv05ctlStore, EachOutcomeWithItsText)
{
    const struct
    {
        QStringList simArgs;
        QStringList extra;
        const char* status;
    } cases[] = {
        {{"--refuse", "1:73:5"}, {}, "Status operacji: Błąd: 29445"},
        {{"--bl-reject-id"}, {}, "Status operacji: Błąd: Nieprawidłowe ID!"},
        {{"--bl-stay-in-app"}, {"--wait-info", "1500"}, "Status operacji: Błąd: TimeOut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        StartSim(c.simArgs);
        const ToolRun r = Ctl(c.extra + QStringList{"store", klv});
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        ASSERT_FALSE(r.out.isEmpty());
        EXPECT_EQ(r.out.back(), QString::fromUtf8(c.status));
        StopSim();
    }
}

TEST_F(Klv05ctlStore, SignalStopsTheStore)
{
    StartSim({"--bl-stay-in-app"});
    QProcess ctl;
    ctl.start(kCtl, {"--port", pty, "store", klv});
    ASSERT_TRUE(ctl.waitForStarted(5000));
    ASSERT_TRUE(ctl.waitForReadyRead(10000)); // "Wysyłanie nastaw..."
    ::kill(pid_t(ctl.processId()), SIGINT);
    ASSERT_TRUE(ctl.waitForFinished(10000));
    EXPECT_EQ(ctl.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ctl.exitCode(), 1);
    const QStringList out = QString::fromUtf8(ctl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.back(), "Status operacji: Błąd: Przerowano");
}

TEST_F(Klv05ctlStore, FindsAModuleLeftInItsBootloader)
{
    StartSim({"--stay-in-bootloader"});
    const ToolRun r = Ctl({"--wait", "1000", "store", klv});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), 4) << r.out.join('|').toStdString();
    EXPECT_TRUE(r.out[0].startsWith("Moduł czeka w programie ładującym: 01.0047.02/1.0")) << r.out[0].toStdString();
    EXPECT_EQ(r.out[3], "Status operacji: OK");
}

// Nothing answers at address 1 and the bootloader that does belongs to another product: its
// identity would be copied into the package, which it would then take. The tool refuses
// before anything is erased.
TEST_F(Klv05ctlStore, RefusesTheBootloaderOfAnotherProduct)
{
    StartSim({"--stay-in-bootloader", "--bl-id", "02.0051.240"});
    const ToolRun r = Ctl({"--wait", "1000", "store", klv});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("not a KLV05") && r.err.contains("02.0051.240")) << r.err.toStdString();
    EXPECT_FALSE(r.out.join('|').contains("Status operacji")) << r.out.join('|').toStdString();
    StopSim();
    EXPECT_EQ(File("flash.hex"), ":00000001FF\n") << "the flash is untouched";
    for (const QByteArray& frame : File("frames.log").split('\n'))
        for (const char* command : {"7F 72", "7F 73", "7F 71"})
            EXPECT_FALSE(frame.startsWith(command)) << frame.toStdString();
}

TEST_F(Klv05ctlStore, PreviewSendsOneOutput)
{
    StartSim({});
    const ToolRun r = Ctl({"preview", klv, "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{"LED 3: OK"});
    StopSim();
    const auto led = konfig.Ledy[3].ToBytes();
    QByteArray frame = QByteArray::fromHex("01010F03");
    frame.append(reinterpret_cast<const char*>(led.data()), qsizetype(led.size()));
    EXPECT_TRUE(File("frames.log").contains(frame.toHex(' ').toUpper())) << File("frames.log").toStdString();
}

TEST_F(Klv05ctlStore, BadArgumentsAndNoModule)
{
    StartSim({"--silent", "1"});
    EXPECT_EQ(Ctl({"store", dir.filePath("brak.klv")}).exitCode, 2);
    EXPECT_EQ(Ctl({"preview", klv, "15"}).exitCode, 2);
    EXPECT_EQ(Ctl({"preview", klv}).exitCode, 2);
    const ToolRun r = Ctl({"--wait", "500", "--wait-info", "500", "store", klv});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("no KLV05 module")) << r.err.toStdString();
    EXPECT_FALSE(r.out.join('|').contains("Status operacji")) << "nothing is stored without a module";
}

// Where the bootloader's first answer without data ("FF 00 00 FF": to the identity command)
// begins in what the bus sent.
qsizetype FirstPlainBootloaderAnswer(const std::vector<uint8_t>& fromBus)
{
    const QByteArray bytes(reinterpret_cast<const char*>(fromBus.data()), qsizetype(fromBus.size()));
    return bytes.indexOf(QByteArray::fromHex("FF0000FF"));
}

// The line damages the checksum of three of the bootloader's answers while the store writes
// (to the identity, the erase and the first session parameter; a page write repeated
// after its answer was lost is refused by the bootloader, which has written the page). Each is repeated and the store ends OK,
// but the engineer is told how many frames the line damaged, and so is the report. A store
// over the same line undamaged says nothing of the kind.
TEST_F(Klv05ctlStore, AStoreOverADamagedLineSaysHowManyFramesWereDamaged)
{
    // Found in its bootloader, only the bootloader answers before the store: its answers
    // come in the same order every time.
    StartSim({"--stay-in-bootloader"});
    qsizetype identityAnswer = -1;
    {
        test::LineRelay clean(pty, {});
        ASSERT_FALSE(clean.HostPath().isEmpty()) << clean.Error().toStdString();
        const ToolRun r = CtlOn(clean.HostPath(), {"--wait", "1000", "store", klv});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("linia zakłócona")) << r.err.toStdString();
        identityAnswer = FirstPlainBootloaderAnswer(clean.FromBus());
        ASSERT_GT(identityAnswer, 0) << QByteArray(reinterpret_cast<const char*>(clean.FromBus().data()),
                                                   qsizetype(clean.FromBus().size())).toHex(' ').toStdString();
    }
    StopSim();

    StartSim({"--stay-in-bootloader"});
    test::LineFaults faults;
    // Answers of 4 bytes, checksum last: identity (bad, again), start, erase (bad, again),
    // the first session parameter (bad, again), two more, page write, finish.
    for (const int answer : {0, 3, 5})
        faults.flipToHost.push_back(std::size_t(identityAnswer + 4 * answer + 3));
    test::LineRelay noisy(pty, faults);
    ASSERT_FALSE(noisy.HostPath().isEmpty()) << noisy.Error().toStdString();
    const QString report = dir.filePath("raport.csv");
    const ToolRun r = CtlOn(noisy.HostPath(), {"--wait", "1000", "store", klv, "--report", report});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_FALSE(r.out.isEmpty());
    EXPECT_EQ(r.out.back().toStdString(), "Status operacji: OK");
    EXPECT_EQ(noisy.ToHost().flipped, 3u);
    EXPECT_TRUE(r.err.contains(ledmodule::LineTroubleText(3))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("linia zakłócona: 3 uszkodzone ramki podczas zapisu; sprawdź przewody i zapisz ponownie"));
    const QList<QByteArray> lines = [&] {
        QFile f(report);
        return f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>{};
    }();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].trimmed().endsWith(",seconds,line_errors")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].trimmed().endsWith(",3")) << lines[1].toStdString();
    StopSim();
    EXPECT_TRUE(File("flash.hex").startsWith(kSampleRecordInFlash)) << "every frame came through in the end";
}

// The bootloader never takes the finish command, so the module stays in its bootloader:
// the status text is the programmer's ("OK"), but the store says that the module does not
// run its program and fails.
TEST_F(Klv05ctlStore, AStoreAfterWhichTheModuleDoesNotRunItsProgramFails)
{
    StartSim({"--bl-silent-from", "0x7F"});
    const ToolRun r = Ctl({"--wait-info", "1500", "store", klv});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    ASSERT_FALSE(r.out.isEmpty());
    EXPECT_EQ(r.out.back(), "Status operacji: OK");
    EXPECT_TRUE(r.err.contains(ledmodule::NotRunningAfterStoreText())) << r.err.toStdString();
}

} // namespace
} // namespace klv05::ledmodule
