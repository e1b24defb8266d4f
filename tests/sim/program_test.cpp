// The klv05-sim program itself, run as tools and integration tests run it.

#include "sim_fixture.h"

#include "protocol/builders.h"
#include "protocol/records.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace klv05::sim::test {
namespace {

// Google Test builds a new fixture object for every test, so no running program carries over from
// one to the next. Tests that need the bus call Start, open the pty named in its result, talk to
// the devices there, then judge the exit code and the files left behind.
class Program : public ::testing::Test
{
protected:
    // A failed ASSERT leaves the test body before its own terminate() and wait, so the child may
    // still be running here. It is killed and then waited for, so that the QProcess is not
    // destroyed while its child lives.
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Starts klv05-sim and reads its first line.
    QString Start(const QStringList& args)
    {
        process.start(QStringLiteral(KLV05_SIM_EXE), args);
        if (!process.waitForStarted(5000))
            return {};
        // One wake-up may bring just part of a line, so the wait repeats until a line end is
        // there. If nothing more comes for 5 s or the program ends, whatever arrived is returned,
        // and the callers' check for "pty: " fails on it.
        while (!process.canReadLine() && process.waitForReadyRead(5000)) {
        }
        return QString::fromLocal8Bit(process.readLine()).trimmed();
    }

    QProcess process;
};

TEST_F(Program, PrintsItsPtyFirstServesAndEndsOnSigterm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("frames.log");
    const QString first = Start({"--device", "klv05@1", "--device", "info@0x22:0x4711", "--log", log,
                                 "--error-flag", "1"});
    ASSERT_TRUE(first.startsWith("pty: ")) << first.toStdString();

    SlavePort port(first.mid(5));
    ASSERT_TRUE(port.IsOpen());
    const auto info = port.Exchange(protocol::PodajPaczkeRec_GetInfo(0x22));
    ASSERT_TRUE(info);
    protocol::TAdrISRec_Info rec;
    EXPECT_TRUE(info->DekodujRec_Info(rec));
    EXPECT_EQ(rec.ID, 0x4711);
    const auto api = port.Exchange(protocol::PodajPaczke_GetAPIInfo(1));
    ASSERT_TRUE(api);
    // The address given to --error-flag is this device's, so its answer must carry the error
    // status.
    EXPECT_TRUE(api->Sts_Error());

    // On Unix terminate() sends SIGTERM. NormalExit with code 0 shows that the program handled the
    // signal and left by itself; death by the signal would count as CrashExit.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The log holds the two requests in the order sent, without the answers. The last byte is the
    // low byte of the sum of the others: 22+F5+01+00 is 118 hex, so 18; 01+A4+00 is A5.
    EXPECT_EQ(f.readAll(), QByteArray("22 F5 01 00 18\n01 A4 00 A5\n"));
}

TEST_F(Program, DefaultIsOneKlv05AtAddressOne)
{
    const QString first = Start({});
    ASSERT_TRUE(first.startsWith("pty: ")) << first.toStdString();
    SlavePort port(first.mid(5));
    const auto prog = port.Exchange(protocol::PodajPaczke_GetProgInfo(1));
    ASSERT_TRUE(prog);
    protocol::TAdrISRec_ProgInfo rec;
    EXPECT_TRUE(prog->DekodujRec_ProgInfo(rec));
    EXPECT_EQ(rec.IDToString(), "01.0047.02/1.0");
}

TEST_F(Program, StartsInTheBootloaderAndDumpsItsFlashAtExit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dump = dir.filePath("flash.hex");
    const QString first = Start({"--stay-in-bootloader", "--flash-dump", dump});
    ASSERT_TRUE(first.startsWith("pty: ")) << first.toStdString();
    SlavePort port(first.mid(5));
    auto bl = [](uint8_t command, std::vector<uint8_t> data) {
        return protocol::PodajPaczke(protocol::kBootloaderAddress, command, data, true, protocol::TTypPaczki::tp2b);
    };
    // One page of 256 bytes: A5 01 02 03, the rest 0xFF.
    std::vector<uint8_t> page{0x00, 0x7C, 0x00, 0x08, 0xA5, 1, 2, 3};
    // The four address bytes in front, low byte first for 0x08007C00, do not count towards the 256
    // of the page.
    page.resize(4 + 256, 0xFF);
    // The requests go out one at a time, each after the answer to the one before, with the page
    // itself last. The 0x73 request names the same address as the page.
    for (const auto& request : {bl(0x7D, {1, 47, 0, 2, 0, 1, 0}), bl(0x72, {0, 1, 0, 0}),
                                bl(0x73, {0x00, 0x7C, 0x00, 0x08, 0, 1, 0, 0}), bl(0x71, page)}) {
        const auto answer = port.Exchange(request);
        ASSERT_TRUE(answer) << request.ToString().toStdString();
        // Bit 7 set in the answer's command counts as a failed step.
        EXPECT_EQ(answer->Komenda & 0x80, 0) << request.ToString().toStdString();
    }
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0);
    QFile f(dump);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Intel HEX: the first record sets the upper address half 0x0800, the second puts 16 bytes at
    // 0x7C00. The page's other 240 bytes, all 0xFF, give no records. The checksum makes a record
    // sum to zero: 02+04+08 is 0E, so F2.
    EXPECT_EQ(f.readAll(), QByteArray(":020000040800F2\n:107C0000A5010203FFFFFFFFFFFFFFFFFFFFFFFFD5\n:00000001FF\n"));
}

TEST_F(Program, RefusesABadCommandLine)
{
    // Start is not used, because a refused command line must end the program without a pty line.
    process.start(QStringLiteral(KLV05_SIM_EXE), {"--silent", "9"});
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(process.readAllStandardError().contains("--silent"));
}

// Help and version end at once with status 0, also beside options it does not know.
TEST_F(Program, TellsItsHelpAndVersionWithStatus0)
{
    const struct
    {
        QStringList args;
        QString firstLine;
    } cases[] = {
        {{"--version"}, QStringLiteral("klv05-sim " KLV05_PROJECT_VERSION)},
        {{"--echo", "--version", "--frobnicate"}, QStringLiteral("klv05-sim " KLV05_PROJECT_VERSION)},
        {{"--help"}, QStringLiteral("Usage: klv05-sim [--device klv05@ADDR[/PROG] | --device info@ADDR:ID]... [--echo] [--baud B]")},
        {{"-h"}, QStringLiteral("Usage: klv05-sim [--device klv05@ADDR[/PROG] | --device info@ADDR:ID]... [--echo] [--baud B]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QProcess p;
        p.start(QStringLiteral(KLV05_SIM_EXE), c.args);
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 0);
        // Just the first line is compared, so the rest of the help text may change freely.
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardOutput()).section(u'\n', 0, 0), c.firstLine);
        EXPECT_TRUE(p.readAllStandardError().isEmpty());
    }
}

} // namespace
} // namespace klv05::sim::test
