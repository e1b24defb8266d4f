// The module's place on the simulated bus, driven by control commands, and the named pipe
// the commands come through.

#include "pump_events.h"

#include "sim/bus.h"
#include "sim/control_fifo.h"
#include "sim/module_socket.h"
#include "sim/options.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace klv05::sim::test {
namespace {

// Gives commands to a ModuleSocket and checks their effect on the bus behind it. No request
// packets are sent; the module in the place is looked at through bus.With.
class ModuleSocketTest : public ::testing::Test
{
protected:
    // This first module is added by hand and not by a command. Later tests know it by uID[14] = 0
    // and serial 1001.
    void SetUp() override { ASSERT_TRUE(bus.AddKlv05(1)); }

    // Runs a command that must succeed.
    void Do(const QString& line)
    {
        QString why;
        const auto done = socket.Execute(line, &why);
        // A failure here ends Do but not the test that called it, so later checks may fail as a
        // consequence.
        ASSERT_TRUE(done.has_value()) << line.toStdString() << ": " << why.toStdString();
    }
    // The module in the place: its config, or nothing.
    std::optional<Klv05Config> InPlace()
    {
        std::optional<Klv05Config> config;
        // With an empty place the lambda is not called and config stays unset. The config is
        // copied out, so it can be used after the call and after the module is gone.
        bus.With<Klv05Device>(1, [&](Klv05Device& m) { config = m.Config(); });
        return config;
    }
    bool ResetFlagInPlace()
    {
        // An empty place reads as false, so a caller that expects true also proves that a module
        // is there.
        bool flag = false;
        bus.With<Klv05Device>(1, [&](Klv05Device& m) { flag = m.ResetFlag(); });
        return flag;
    }

    // Declared before the socket, which takes it in its constructor: members are built in this
    // order and destroyed in reverse.
    Bus bus;
    ModuleSocket socket{bus, 1};
};

// Bad commands are run first against an occupied place and then against an empty one, and the
// place must look the same after each.
TEST_F(ModuleSocketTest, CommandsThatCannotBeDoneChangeNothing)
{
    const struct
    {
        const char* line;
        const char* why; // part of the reason
    } cases[] = {
        {"", "empty"},
        {"frobnicate", "unknown command"},
        {"insert", "in already"},
        {"reinsert", "in already"},
        {"remove now", "takes nothing more"},
        {"dump", "one FILE"},
        {"swap --echo", "not an option of one module"},
        {"swap --device klv05@2", "not an option of one module"},
        {"swap --bl-silent-after-pages many", "--bl-silent-after-pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        QString why;
        EXPECT_FALSE(socket.Execute(QString::fromLatin1(c.line), &why).has_value());
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << why.toStdString();
        ASSERT_TRUE(InPlace().has_value());
        // 1001 is the serial of the module from SetUp. A swap that went through would have put in
        // one with 1101.
        EXPECT_EQ(InPlace()->MyData.Serial, 1001u) << "the first module is still in";
    }
    Do("remove");
    // These need a module in the place. dump is refused as well, although FlashHex itself still
    // gives the flash of the module taken out last, as a later test shows.
    for (const char* line : {"remove", "swap", "dump /tmp/x.hex"}) {
        SCOPED_TRACE(line);
        QString why;
        EXPECT_FALSE(socket.Execute(QString::fromLatin1(line), &why).has_value());
        EXPECT_FALSE(bus.HasDevice(1));
    }
}

TEST_F(ModuleSocketTest, NewModulesHaveIdentitiesOfTheirOwnAndTheirFaults)
{
    Do("swap");
    // uID[14] numbers the modules, from 0 for the one in SetUp, and the serial grows by 100 with
    // it: 1001, then 1101 here and 1301 for number 3.
    EXPECT_EQ(InPlace()->DevInfo.uID[14], 1);
    EXPECT_EQ(InPlace()->MyData.Serial, 1101u);
    Do("remove");
    Do("insert --no-serial --bl-reject-id --stay-in-bootloader");
    // Without a serial the field reads as all ones. The module still uses up number 2, so the swap
    // below gets number 3.
    EXPECT_EQ(InPlace()->MyData.Serial, 0xFFFFFFFFu);
    bus.With<Klv05Device>(1, [](Klv05Device& m) {
        EXPECT_TRUE(m.Bootloader().Faults().RejectIdentity);
        EXPECT_TRUE(m.InBootloader());
    });
    // Option values are given in both forms here, after an equals sign and as a separate word.
    Do("swap --bl-silent-after-pages=2 --bl-id 02.0051.240");
    const std::optional<Klv05Config> third = InPlace();
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->DevInfo.uID[14], 3);
    EXPECT_EQ(third->DevInfo.uID[15], 1) << "the address stays in the last byte";
    EXPECT_EQ(third->MyData.Serial, 1301u);
    // The middle part of 02.0051.240 is the project number, read as decimal 51.
    EXPECT_EQ(third->BtldrInfo.ID_Projekt, 51);
    EXPECT_TRUE(ResetFlagInPlace()) << "a module just plugged in reports its reset";
    bus.With<Klv05Device>(1, [](Klv05Device& m) {
        EXPECT_EQ(m.Bootloader().Faults().SilentAfterPages, 2);
        EXPECT_FALSE(m.Bootloader().Faults().RejectIdentity) << "faults belong to the module they came with";
        EXPECT_FALSE(m.InBootloader());
    });
    // The one swapped out last comes back as it was: in its bootloader.
    Do("remove");
    Do("reinsert");
    EXPECT_EQ(InPlace()->DevInfo.uID[14], 3);
}

TEST_F(ModuleSocketTest, AModuleTakenOutKeepsItsFlashAndComesBackPoweredUp)
{
    bus.With<Klv05Device>(1, [](Klv05Device& m) { m.Bootloader().Preload(0x08007C00, {0xA5, 0x08}); });
    // Cleared first, so that the flag found after reinsert can only come from the module being
    // powered up again.
    bus.SetResetFlag(1, false);
    Do("remove");
    EXPECT_FALSE(bus.HasDevice(1));
    ASSERT_TRUE(socket.FlashHex().has_value()) << "the flash of the one taken out last";
    // The start of an Intel HEX data record: 10 for 16 data bytes, 7C00 for the low half of the
    // address, 00 for the data type, then the two preloaded bytes A5 08.
    EXPECT_TRUE(socket.FlashHex()->contains(QLatin1String(":107C0000A508"))) << socket.FlashHex()->toStdString();
    Do("reinsert");
    // Number 0 shows that the same module is back and not a new one.
    EXPECT_EQ(InPlace()->DevInfo.uID[14], 0);
    EXPECT_TRUE(ResetFlagInPlace());
    EXPECT_TRUE(socket.FlashHex()->contains(QLatin1String(":107C0000A508")));
    Do("swap");
    // Only the Intel HEX end-of-file record is left: erased flash gives no data records.
    EXPECT_EQ(*socket.FlashHex(), QStringLiteral(":00000001FF\n")) << "a new module's flash is erased";
    // A dump writes what FlashHex gives.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Do("dump " + dir.filePath("m.hex"));
    QFile dump(dir.filePath("m.hex"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    EXPECT_EQ(dump.readAll(), QByteArray(":00000001FF\n"));
}

// A dump to a FIFO (a test harness reading the flash from a pipe) goes through it and leaves
// it a FIFO; one nobody reads is refused at once instead of hanging the simulator.
TEST_F(ModuleSocketTest, ADumpIntoAFifoIsWrittenInPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("flash.hex");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString why;
    // Nobody has the FIFO open for reading yet, so this attempt must fail and come back at once.
    EXPECT_FALSE(socket.Execute("dump " + fifo, &why).has_value());
    EXPECT_TRUE(why.contains(QStringLiteral("nothing reads"))) << why.toStdString();

    QByteArray got;
    // Opening a FIFO for reading waits for a writer, so the reader needs a thread of its own while
    // the dump runs in this one.
    std::thread reader([&] {
        QFile f(fifo);
        if (f.open(QIODevice::ReadOnly))
            got = f.readAll();
    });
    bool done = false;
    // The reader may not have reached its open yet, and until then a dump is refused. Up to 500
    // tries 10 ms apart give it about five seconds.
    for (int i = 0; i < 500 && !done; ++i) {
        done = socket.Execute("dump " + fifo, &why).has_value();
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // got is looked at only after the join, so the two threads never use it at the same time and
    // it needs no lock.
    reader.join();
    EXPECT_TRUE(done) << why.toStdString();
    EXPECT_EQ(got, socket.FlashHex()->toLatin1());
    // A dump that wrote a new file and renamed it over the path would leave a regular file here.
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile()) << "still a FIFO";
}

TEST(ControlFifo, DeliversLinesAndRemovesItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("ctl");
    QString why;
    {
        QFile taken(path);
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    ControlFifo refused;
    EXPECT_FALSE(refused.Open(path, &why)) << "never over an existing file";
    EXPECT_FALSE(why.isEmpty());
    // That the removal succeeds also shows that the refused Open left the file in its place.
    ASSERT_TRUE(QFile::remove(path));

    // Both the callback and the waiting condition use lines, so each takes this lock, whichever
    // thread the callback runs on.
    std::mutex lock;
    QStringList lines;
    {
        // Declared after lock and lines, which its callback refers to, and destroyed before them.
        // The end of this block is also what removes the pipe.
        ControlFifo fifo;
        ASSERT_TRUE(fifo.Open(path, &why)) << why.toStdString();
        // With the owner's rights masked out nothing may remain, so group and others have no
        // access. Qt reports the current user's rights separately from the owner's, hence the User
        // flags.
        EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFileDevice::Permissions{});
        fifo.Start([&](const QString& line) {
            std::lock_guard guard(lock);
            lines << line;
        });
        // Two writers one after the other, a line split between two writes.
        for (const QByteArray& part : {QByteArray("swap --bl-reject-id\nrem"), QByteArray("ove\n")}) {
            // Each writer closes the pipe at the end of its round. The reader has to outlast that
            // and keep the unfinished "rem" until "ove" and the newline complete it.
            QFile writer(path);
            ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
            ASSERT_EQ(writer.write(part), part.size());
        }
        EXPECT_TRUE(klv05::test::PumpEventsUntil([&] {
            std::lock_guard guard(lock);
            return lines.size() == 2;
        }));
    }
    EXPECT_EQ(lines, (QStringList{"swap --bl-reject-id", "remove"}));
    EXPECT_FALSE(QFileInfo::exists(path)) << "the pipe goes with the simulator";
}

TEST(ControlOption, NamesThePipeAndIsExplained)
{
    const ParsedArguments p = ParseArguments({"--control", "/tmp/ctl.fifo"});
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.options.controlFifo, "/tmp/ctl.fifo");
    // An option without a value and one with an empty value are both refused.
    for (const QStringList& bad : {QStringList{"--control"}, QStringList{"--control="}}) {
        const ParsedArguments refused = ParseArguments(bad);
        EXPECT_FALSE(refused.ok) << bad.join(' ').toStdString();
        EXPECT_TRUE(refused.error.contains("--control")) << refused.error.toStdString();
    }
    const QString help = HelpText();
    for (const char* text : {"--control FIFO", "remove", "insert [OPTS]", "swap [OPTS]", "reinsert", "dump FILE",
                             "--no-serial"})
        EXPECT_TRUE(help.contains(QLatin1String(text))) << text;
}

// The simulator refuses to start rather than take over a file that is there, or run a
// control pipe without a module to swap.
TEST(ControlOption, TheProgramRefusesWhatItCannotServe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString taken = dir.filePath("taken");
    {
        QFile f(taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const struct
    {
        QStringList args;
        // 1 when the path is already occupied, 2 when the command line gives the pipe no KLV05 to
        // act on.
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--control", taken}, 1, "taken"},
        {{"--device", "info@5:1", "--control", dir.filePath("ctl")}, 2, "no KLV05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        QProcess sim;
        sim.start(QStringLiteral(KLV05_SIM_EXE), c.args);
        // A simulator that started after all would keep running, and the test would fail here
        // after five seconds.
        ASSERT_TRUE(sim.waitForFinished(5000));
        EXPECT_EQ(sim.exitCode(), c.exitCode);
        EXPECT_TRUE(sim.readAllStandardError().contains(c.says));
    }
    QFile f(taken);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file must keep its content: it was neither emptied nor replaced by a pipe.
    EXPECT_EQ(f.readAll(), "keep");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("ctl")));
}

} // namespace
} // namespace klv05::sim::test
