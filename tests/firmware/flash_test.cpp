// The programmer against the simulated module over a pty, through the real port and link.

#include "flash_fixture.h"
#include "sim_flash.h"

#include "protocol/commands.h"
#include "sim/gateway_device.h"
#include "protocol/firmware_shared.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>

#include <thread>

namespace klv05::firmware::test {
namespace {

namespace cmd = protocol::cmd;
using Phase = FlashEvents::Phase;

// The configurator's store: one record of 214 bytes at 0x08007C00, pages of 256. The
// frames are those of the worked example, the page carries the record and 42 bytes 0xFF
// (each XOR the session's scramble byte), progress ends at exactly 100, and the module is
// back in its program with the record in flash.
TEST_F(FlashTest, StoringTheConfigurationRecord)
{
    const std::vector<uint8_t> record = SampleRecord();
    MakePackage(record);
    EXPECT_EQ(Program(), feOK);
    EXPECT_EQ(events.devError, 0);
    EXPECT_TRUE(events.endOnMainThread) << "EventSynchronize";
    // The record fits one page, so the first page written already means 100 percent.
    EXPECT_EQ(events.progress, std::vector<int>{100});
    // Each entry holds the phase, whether it begins, and whether it went well; a beginning carries
    // true. A phase ends before the next one begins, and no fast-speed phase appears because none
    // was asked for.
    EXPECT_EQ(events.phases, (std::vector<Phase>{{fsWaitConn, true, true},
                                                 {fsWaitConn, false, true},
                                                 {fsWaitGetInfoBL, true, true},
                                                 {fsWaitGetInfoBL, false, true},
                                                 {fsErase, true, true},
                                                 {fsErase, false, true},
                                                 {fsSendFlash, true, true},
                                                 {fsSendFlash, false, true}}));

    const auto starts = Frames(cmd::BlStart);
    ASSERT_EQ(starts.size(), 1u);
    // Address 7F, command 72, the length 4 as two bytes low first, then the total of 256 bytes to
    // write as four bytes low first. The last byte is the low byte of the sum of those before it:
    // 7F + 72 + 04 + 01 = F6.
    EXPECT_EQ(starts[0].toHex(' '), "7f 72 04 00 00 01 00 00 f6");
    const auto erases = Frames(cmd::BlErase);
    ASSERT_EQ(erases.size(), 1u);
    // Start address 0x08007C00 and length 256, both as four bytes, low byte first.
    EXPECT_EQ(erases[0].mid(4, 8).toHex(' '), "00 7c 00 08 00 01 00 00");
    const auto pages = Frames(cmd::BlWritePage);
    ASSERT_EQ(pages.size(), 1u);
    // Four header bytes, four address bytes, 256 data bytes and the check byte make 265. The
    // length field counts address and data, 260, hence 04 01 in the next check.
    ASSERT_EQ(pages[0].size(), 5 + 260);
    EXPECT_EQ(pages[0].left(8).toHex(' '), "7f 71 04 01 00 7c 00 08");
    uint8_t scramble = 0;
    // The scramble byte belongs to the session, so the test reads it from the simulator instead of
    // assuming a value. The session record is still there after the module has gone back to its
    // program.
    Module([&](sim::Klv05Device& d) {
        scramble = d.Bootloader().LastSession().scramble;
        EXPECT_FALSE(d.InBootloader()) << "finish restarts the program";
    });
    // With 0 the XOR would change nothing, and the comparison below would not show that scrambling
    // took place.
    EXPECT_NE(scramble, 0);
    std::vector<uint8_t> expected = record;
    expected.resize(256, 0xFF);
    // Data start at index 8, after header and address; only they are scrambled, the address
    // travels plain.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(uint8_t(pages[0][8 + i]), uint8_t(expected[std::size_t(i)] ^ scramble)) << i;
    // The bootloader has undone the XOR, so flash holds the plain record and its padding.
    EXPECT_EQ(FlashAt(kRecordAt, 256), expected);
    EXPECT_EQ(FlashAt(kRecordAt - 256, 256), std::vector<uint8_t>(256, 0xFF));

    // The whole dialogue: the program is asked and switched; the bootloader answers.
    const std::vector<uint8_t> commands = Commands();
    // Keeps end() - 9 inside the vector. The closing commands are compared from the end, so the
    // check does not depend on how many requests the switch to the bootloader took.
    ASSERT_GE(commands.size(), 10u);
    EXPECT_EQ(commands[0], cmd::ProgInfo);
    EXPECT_EQ(commands[1], cmd::Guarded);
    EXPECT_EQ(std::vector<uint8_t>(commands.end() - 9, commands.end()),
              (std::vector<uint8_t>{cmd::BlInfo, cmd::BlIdentity, cmd::BlStart, cmd::BlErase, cmd::BlSession,
                                    cmd::BlSession, cmd::BlSession, cmd::BlWritePage, cmd::BlFinish}));
    EXPECT_EQ(link->TimeOut(), 100) << "the link's time-out is restored";
    // The state describes what answered during the sequence. Finish restarts the program, but
    // nothing asks the module again, so the bootloader's information stays.
    EXPECT_EQ(flash->ProgSts(), psBootloader);
    EXPECT_EQ(flash->AdrISRec_ProgInfo(), ModuleConfig().BtldrInfo);
}

// ---- How a sequence ends ----

struct EndCase
{
    const char* name;
    // Acts on the simulated side before the run; a null function leaves the module healthy.
    std::function<void(sim::Bus&)> fault;
    // Changes the programmer or the package. It runs after the common time limits are set, so a
    // case can override them.
    std::function<void(TQVFirmwareFlash&, Tpf_Firmware&)> settings;
    TFlashEndStatus status;
    uint16_t devError;
    // Counts transmissions on the wire, repeats included. That is why a case whose command is
    // repeated for a length of time uses -1.
    int identityFrames; // -1: any
    int eraseFrames;    // -1: any
    // The phase reported as failed; none when the sequence ended between phases (identity
    // and start follow the search's phase, which ended when the bootloader answered).
    std::optional<TFlashStatus> failedIn = std::nullopt;
};

// GoogleTest finds this by argument lookup and prints the name for a failing parameter instead of
// the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndResults : public FlashTest, public ::testing::WithParamInterface<EndCase>
{
};

// Wraps a change to the bootloader's fault switches as a bus function. The callable is captured by
// copy because it runs later, in the test body, long after this call has returned.
template<class F>
std::function<void(sim::Bus&)> OnBootloader(F f)
{
    return [f](sim::Bus& bus) {
        bus.With<sim::Klv05Device>(kAdres, [&](sim::Klv05Device& d) { f(d.Bootloader().Faults()); });
    };
}

// A code makes the module refuse the command with that error; nullopt makes it answer as if it did
// not know the command. The programmer treats the two differently, as the identity and erase cases
// show.
std::function<void(sim::Bus&)> Refusing(uint8_t command, std::optional<uint8_t> code)
{
    return [=](sim::Bus& bus) { bus.Refuse(kAdres, command, code); };
}

TEST_P(EndResults, EachResultWithItsDeviceErrorAndNoFinish)
{
    const EndCase& c = GetParam();
    MakePackage(SampleRecord());
    // Short limits let the cases without an answer end soon; they must precede the case's own
    // settings, some of which shorten them further.
    flash->SetWaitInfoTimeOut(2500);
    flash->SetAdrIS_TimeOut_Long(150);
    if (c.fault)
        c.fault(bus);
    if (c.settings)
        c.settings(*flash, flash->FW());
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(Program(), c.status);
    EXPECT_EQ(events.devError, c.devError);
    // 2500 ms cover the search for the module and 6000 ms whatever follows it.
    EXPECT_LT(elapsed.elapsed(), Slack(2500ms + 6000ms).count()) << "ends within its time limits";
    EXPECT_TRUE(Frames(cmd::BlFinish).empty()) << "no finish after a failure";
    if (c.identityFrames >= 0) {
        EXPECT_EQ(Frames(cmd::BlIdentity).size(), std::size_t(c.identityFrames));
    }
    if (c.eraseFrames >= 0) {
        EXPECT_EQ(Frames(cmd::BlErase).size(), std::size_t(c.eraseFrames));
    }
    EXPECT_EQ(link->TimeOut(), 100) << "the link's time-out is restored";
    ASSERT_FALSE(events.phases.empty());
    const auto begins = std::count_if(events.phases.begin(), events.phases.end(), [](const Phase& p) { return p.begin; });
    EXPECT_EQ(std::size_t(begins) * 2, events.phases.size()) << "each phase begun is reported ended";
    if (c.failedIn) {
        // The failed phase must be the last event, so no later phase was begun after the failure.
        EXPECT_EQ(events.phases.back(), (Phase{*c.failedIn, false, false}));
    } else {
        EXPECT_TRUE(events.phases.back().ok);
    }
    EXPECT_FALSE(flash->Running());
}

// A device error carries the command in its high byte and the bootloader's code in the low one:
// erase is 0x73, so code 5 gives 0x7305, which is 29445. Results that are no refusal, such as a
// wrong identity or a time-out, come with 0. Tests are named by index because GoogleTest does not
// accept spaces in test names.
INSTANTIATE_TEST_SUITE_P(
    Flash, EndResults,
    ::testing::Values(
        EndCase{"package for another project: nothing is asked of the bootloader", nullptr,
                [](TQVFirmwareFlash&, Tpf_Firmware& fw) { fw.ProgInfo.ID_Projekt = 48; }, feZleID, 0, 0, 0},
        EndCase{"package for another recipient", nullptr,
                [](TQVFirmwareFlash&, Tpf_Firmware& fw) { fw.ProgInfo.ID_Odbiorca = 2; }, feZleID, 0, 0, 0},
        EndCase{"bootloader answers the identity with data",
                OnBootloader([](sim::BootloaderFaults& f) { f.RejectIdentity = true; }), nullptr, feZleID, 0, 1, 0},
        EndCase{"other hardware: the bootloader refuses the identity", nullptr,
                [](TQVFirmwareFlash&, Tpf_Firmware& fw) { fw.ProgInfo.HW_Wersja_MAIN = 9; }, feZleID, 0, 1, 0},
        EndCase{"bootloader does not know the identity command", Refusing(cmd::BlIdentity, std::nullopt), nullptr,
                feZleID, 0, 1, 0},
        EndCase{"identity refused with an error code", Refusing(cmd::BlIdentity, 3), nullptr, feDevError, 0x7D03, 1,
                0},
        EndCase{"start refused", Refusing(cmd::BlStart, 9), nullptr, feDevError, 0x7209, 1, 0},
        EndCase{"erase refused with code 5", Refusing(cmd::BlErase, 5), nullptr, feDevError, 29445, 1, 1, fsErase},
        EndCase{"session parameter refused", Refusing(cmd::BlSession, 4), nullptr, feDevError, 0x7404, 1, 1, fsSendFlash},
        EndCase{"page refused", Refusing(cmd::BlWritePage, 7), nullptr, feDevError, 0x7107, 1, 1, fsSendFlash},
        // The erase never reaches the bootloader, which then takes no page over flash it
        // did not erase in this session (refused with its code 7).
        EndCase{"erase answered as unknown", Refusing(cmd::BlErase, std::nullopt), nullptr, feDevError,
                0x7100 | sim::errc::NotErased, 1, 1, fsSendFlash},
        // Pages of 128 bytes for a bootloader that writes pages of 256 (refused with its code 8).
        EndCase{"package paged for another flash", nullptr,
                [](TQVFirmwareFlash&, Tpf_Firmware& fw) {
                    fw.FlashDatas[0].FlashInfo.SetPageSize(128);
                    // The package was already cut into pages of 256; preparing it again cuts it by
                    // the new size.
                    fw.PrzygotujDaneDoProgramowania();
                },
                feDevError, 0x7100 | sim::errc::BadPage, 1, 1, fsSendFlash},
        EndCase{"erase never answered", OnBootloader([](sim::BootloaderFaults& f) { f.SilentErases = 1000; }),
                [](TQVFirmwareFlash& ff, Tpf_Firmware&) { ff.SetWaitEraseTimeOut(400); }, feTimeOut, 0, 1, -1, fsErase},
        EndCase{"page never answered", OnBootloader([](sim::BootloaderFaults& f) { f.SilentAfterPages = 0; }),
                nullptr, feTimeOut, 0, 1, 1, fsSendFlash},
        EndCase{"program stays in its application",
                OnBootloader([](sim::BootloaderFaults& f) { f.StayInApplication = true; }), nullptr, feTimeOut, 0, 0,
                0, fsWaitGetInfoBL},
        EndCase{"no module answers", [](sim::Bus& bus) { bus.SetSilent(kAdres, true); },
                [](TQVFirmwareFlash& ff, Tpf_Firmware&) { ff.SetWaitInfoTimeOut(1000); }, feTimeOut, 0, 0, 0,
                fsWaitConn}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return "case" + std::to_string(p.index); });

// ---- Nothing ends the program ----

// A page of 65,535 bytes (the most a page size can say) does not fit a frame with its four
// address bytes. The sequence ends with a result instead of taking the program with it:
// feTimeOut (no device refusal, so no device code), the phase reported failed, no finish.
TEST_F(FlashTest, PageTooLongForAFrameEndsTheSequenceWithAResult)
{
    MakePackage(SampleRecord());
    TFlashData& set = flash->FW().FlashDatas[0];
    set.FlashInfo.SetPageSize(65535);
    // Joins the pages already cut before they are cut anew at the larger size.
    set.Bloki.Kompaktuj();
    flash->FW().PrzygotujDaneDoProgramowania();
    ASSERT_EQ(set.Bloki.Count(), 1);
    // With the four address bytes the frame would have to carry 65,539 bytes, while its two-byte
    // length field ends at 65,535.
    ASSERT_EQ(set.Bloki[0].Dane.size(), 65535u);

    EXPECT_EQ(Program(), feTimeOut);
    EXPECT_EQ(events.devError, 0);
    // The erase is short enough to be sent and is answered; the sequence fails only at the first
    // page.
    EXPECT_EQ(Frames(cmd::BlErase).size(), 1u);
    EXPECT_TRUE(Frames(cmd::BlWritePage).empty());
    EXPECT_TRUE(Frames(cmd::BlFinish).empty());
    EXPECT_EQ(events.phases.back(), (Phase{fsSendFlash, false, false}));
    EXPECT_EQ(link->TimeOut(), 100) << "the link's time-out is restored";
    EXPECT_FALSE(flash->Running());
}

// A handler that throws, run in the main thread (the exception comes back to the worker)
// or in the worker itself, ends the sequence the same way; one that throws at the end
// leaves the result delivered and the thread ended.
TEST_F(FlashTest, HandlerThatThrowsEndsTheSequenceWithAResult)
{
    // The synchronize flag selects the thread the handler runs in, and so the way its exception
    // takes to the sequence: across from the main thread or directly up the worker's own stack.
    const struct
    {
        const char* what;
        bool synchronize;
        std::function<void(TQVFirmwareFlash&)> hook;
        TFlashStatus failedIn;
    } cases[] = {
        {"progress handler in the main thread", true,
         [](TQVFirmwareFlash& f) { f.OnFlashWork_FlashWrite = [](QObject*, int) { throw std::runtime_error("x"); }; },
         fsSendFlash},
        {"phase handler in the worker", false,
         [](TQVFirmwareFlash& f) {
             // Throws an int on purpose: a handler for std::exception alone would not catch it. It
             // also replaces the recording handler, so this case records phase ends but no
             // beginnings.
             f.OnFlashStatusBegin = [](QObject*, TFlashStatus s) {
                 if (s == fsErase)
                     throw 42;
             };
         },
         fsErase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.phases.clear();
        // Puts the recording handlers back, since the previous case replaced one of them. The
        // case's hook has to come after this call or it would be overwritten.
        events.Attach(*flash);
        MakePackage(SampleRecord());
        flash->SetEventSynchronize(c.synchronize);
        c.hook(*flash);
        EXPECT_EQ(Program(), feTimeOut);
        EXPECT_EQ(events.devError, 0);
        EXPECT_TRUE(Frames(cmd::BlFinish).empty());
        ASSERT_FALSE(events.phases.empty());
        // The end of the phase is still reported although the handler for its beginning, or for
        // its progress, threw.
        EXPECT_EQ(events.phases.back(), (Phase{c.failedIn, false, false}));
        EXPECT_FALSE(flash->Running());
    }

    events.Attach(*flash);
    flash->SetEventSynchronize(true);
    // Atomic because a handler may run in another thread than the one that reads the counter.
    std::atomic<int> ends{0};
    flash->OnFlashEnd = [&](QObject*, TFlashEndStatus, uint16_t) {
        ++ends;
        throw std::runtime_error("end");
    };
    // With true the call returns after the sequence has ended, so the checks can follow directly;
    // with false it returns while the thread is still running.
    flash->Execute(true);
    // A throwing end handler is not called a second time with another result.
    EXPECT_EQ(ends.load(), 1);
    EXPECT_FALSE(flash->Running());
    EXPECT_EQ(link->TimeOut(), 100);
}

TEST_F(FlashTest, EraseAnsweredLateIsRepeatedUntilItIsAnswered)
{
    MakePackage(SampleRecord());
    // A short wait per transmission keeps eight unanswered ones to about 0.8 seconds. Repeats of
    // the erase are bounded by the total erase time, not by a fixed number of tries.
    flash->SetAdrIS_TimeOut_Long(100);
    Module([](sim::Klv05Device& d) { d.Bootloader().Faults().SilentErases = 8; });
    EXPECT_EQ(Program(), feOK);
    EXPECT_EQ(Frames(cmd::BlErase).size(), 9u) << "eight transmissions unanswered, the ninth answered";
}

TEST_F(FlashTest, ProgramThatStaysInItsApplicationIsAskedAgainAndAgain)
{
    MakePackage(SampleRecord());
    flash->SetWaitInfoTimeOut(3000);
    Module([](sim::Klv05Device& d) { d.Bootloader().Faults().StayInApplication = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(Program(), feTimeOut);
    // The search has to use its whole time before it gives up, even though the program answers all
    // along.
    EXPECT_GE(elapsed.elapsed(), 3000);
    // Counted inside the module: how often it was asked to enter the bootloader. At least two
    // shows that an unheeded request is repeated.
    unsigned requests = 0;
    Module([&](sim::Klv05Device& d) { requests = d.BootloaderRequests(); });
    EXPECT_GE(requests, 2u);
    // The program did answer, so the connection phase went well and the wait for the bootloader is
    // the one that fails.
    EXPECT_EQ(events.phases.back(), (Phase{fsWaitGetInfoBL, false, false}));
}

// ---- Search ----

class ModuleInBootloader : public FlashTest
{
protected:
    sim::Klv05Config ModuleConfig() override
    {
        // Starts from the common configuration so that address and identities still match the
        // package; only the start state differs.
        sim::Klv05Config c = FlashTest::ModuleConfig();
        c.StartInBootloader = true;
        return c;
    }
};

TEST_F(ModuleInBootloader, FirstRoundAsksTheProgramSecondFindsTheBootloader)
{
    MakePackage(SampleRecord());
    EXPECT_EQ(Program(), feOK);
    const std::vector<uint8_t> commands = Commands();
    ASSERT_GE(commands.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(commands.begin(), commands.begin() + 7),
              (std::vector<uint8_t>{cmd::ProgInfo, cmd::ProgInfo, cmd::ProgInfo, cmd::ProgInfo, cmd::ProgInfo,
                                    cmd::ProgInfo, cmd::BlInfo}))
        << "six transmissions to the silent program, then the bootloader";
    // This command asks a running program to switch; with the bootloader already there it is not
    // needed and not sent.
    EXPECT_TRUE(Frames(cmd::Guarded).empty());
    EXPECT_EQ(events.phases.front(), (Phase{fsWaitConn, true, true}));
    // The connection phase ends well although the program stayed silent, because the bootloader's
    // answer counts as a connection.
    EXPECT_EQ(events.phases[1], (Phase{fsWaitConn, false, true}));
    EXPECT_EQ(FlashAt(kRecordAt, 214), SampleRecord());
}

TEST_F(FlashTest, WithoutProgramFirstTheBootloaderIsLookedForAtEachSpeedFirst)
{
    MakePackage(SampleRecord());
    flash->SetNajpierwProg(false);
    // The entries "x" and "0" are dropped and the blank is ignored, which leaves 57600 and 19200
    // in the order given.
    flash->SetBL_BaudRates(QStringLiteral("57600, x,0,19200"));
    EXPECT_EQ(Program(), feOK);
    ASSERT_GE(events.speeds.size(), 4u);
    // The bootloader is tried at 57600, 19200 and 9600; the second 9600 belongs to the program,
    // asked after no bootloader answered.
    EXPECT_EQ(std::vector<int>(events.speeds.begin(), events.speeds.begin() + 4),
              (std::vector<int>{57600, 19200, 9600, 9600}))
        << "the listed speeds that are numbers, the program's speed, then the program";
    const auto probes = Frames(cmd::BlInfo);
    // The module still runs its program, so all three probes fail after six transmissions each, 3
    // * 6 = 18. One more is answered once the program has switched.
    EXPECT_GE(probes.size(), 18u + 1u) << "three speeds of six transmissions, then the one answered";
}

TEST_F(FlashTest, CheckInfoTellsWhatAnsweredWithoutEvents)
{
    EXPECT_TRUE(flash->CheckInfo());
    EXPECT_EQ(flash->ProgSts(), psProgram);
    EXPECT_TRUE(flash->AdrISRec_ProgInfoOK());
    EXPECT_EQ(flash->AdrISRec_ProgInfo(), ModuleConfig().ProgInfo);
    EXPECT_TRUE(Frames(cmd::Guarded).empty()) << "information only";

    // Switched by the test itself, so the second query must notice the change instead of returning
    // the earlier result.
    Module([](sim::Klv05Device& d) { d.EnterBootloader(); });
    EXPECT_TRUE(flash->CheckInfo());
    EXPECT_EQ(flash->ProgSts(), psBootloader);
    EXPECT_EQ(flash->AdrISRec_ProgInfo(), ModuleConfig().BtldrInfo);

    bus.SetSilent(kAdres, true);
    flash->SetWaitInfoTimeOut(500);
    EXPECT_FALSE(flash->CheckInfo());
    EXPECT_EQ(flash->ProgSts(), psBrak);
    // Information from the earlier successful query no longer counts as valid after a failed one.
    EXPECT_FALSE(flash->AdrISRec_ProgInfoOK());
    // The three queries have left neither a phase nor an end event behind.
    EXPECT_TRUE(events.phases.empty());
    EXPECT_EQ(events.ends, 0);
}

// ---- Writing ----

TEST_F(FlashTest, ProgressReachesExactly100AfterTheLastPage)
{
    std::vector<uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    MakePackage(data);
    EXPECT_EQ(Program(), feOK);
    // 1024 bytes are four pages, so each one adds 25 percent.
    EXPECT_EQ(events.progress, (std::vector<int>{25, 50, 75, 100}));
    const auto pages = Frames(cmd::BlWritePage);
    ASSERT_EQ(pages.size(), 4u);
    // The address is sent low byte first, so the page number shows in its second byte: 7C, 7D, 7E,
    // 7F.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pages[std::size_t(i)].mid(4, 4).toHex(), QByteArray("00") + QByteArray::number(0x7C + i, 16) + "0008");
    EXPECT_EQ(FlashAt(kRecordAt, 1024), data);
}

TEST_F(FlashTest, BootloaderWithoutScrambleGetsPlainPages)
{
    MakePackage(SampleRecord());
    Module([](sim::Klv05Device& d) { d.Bootloader().Faults().Scramble = false; });
    EXPECT_EQ(Program(), feOK);
    const auto pages = Frames(cmd::BlWritePage);
    ASSERT_EQ(pages.size(), 1u);
    const std::vector<uint8_t> record = SampleRecord();
    // Index 8 skips header and address; the record itself is on the wire unchanged.
    EXPECT_EQ(pages[0].mid(8, 214), QByteArray(reinterpret_cast<const char*>(record.data()), 214));
    EXPECT_EQ(FlashAt(kRecordAt, 214), record);
}

TEST_F(FlashTest, FastSpeedIsUsedWhenTheBootloaderKnowsIt)
{
    MakePackage(SampleRecord());
    flash->SetBL_BaudFast(57600);
    EXPECT_EQ(Program(), feOK);
    uint32_t fast = 0;
    Module([&](sim::Klv05Device& d) { fast = d.Bootloader().LastSession().fastBaud; });
    EXPECT_EQ(fast, 57600u);
    // The last speed set is the fast one, so pages are not sent after a return to the slower
    // speed.
    EXPECT_EQ(events.speeds.back(), 57600) << "programming runs at the fast speed";
    EXPECT_NE(std::find(events.phases.begin(), events.phases.end(), Phase{fsBaudFast, false, true}),
              events.phases.end());
    EXPECT_EQ(FlashAt(kRecordAt, 214), SampleRecord());
}

TEST_F(FlashTest, BootloaderWithoutFastSpeedKeepsItsSpeed)
{
    MakePackage(SampleRecord());
    flash->SetBL_BaudFast(57600);
    Module([](sim::Klv05Device& d) { d.Bootloader().Faults().FastBaud = false; });
    EXPECT_EQ(Program(), feOK);
    // The port must not change speed before the bootloader has agreed, or the two would no longer
    // understand each other.
    EXPECT_EQ(std::count(events.speeds.begin(), events.speeds.end(), 57600), 0);
    // Asked once and then left alone: a bootloader without the fast speed is no failure, and
    // writing goes on at the old one.
    EXPECT_EQ(Frames(cmd::BlBaudFast).size(), 1u);
    EXPECT_EQ(FlashAt(kRecordAt, 214), SampleRecord());
}

// Marker addresses go to the bootloader per data set; each set is erased and written.
TEST_F(FlashTest, TwoDataSetsWithMarkers)
{
    std::vector<uint8_t> image(0x80, 0x00);
    const std::string_view m1 = protocol::firmware::kMarker1;
    const std::string_view m2 = protocol::firmware::kMarker2;
    std::copy(m1.begin(), m1.end(), image.begin() + 0x20);
    std::copy(m2.begin(), m2.end(), image.begin() + 0x40);
    MakePackage(image, 0x08001000);
    // A second, separate data set, with its own flash description and pages counted from the flash
    // start.
    TFlashData& second = flash->FW().FlashDatas.Add();
    second.FlashInfo.AddrPocz = kFlashStart;
    second.FlashInfo.SetPageSize(256);
    second.Bloki.Add(0x08010010, {1, 2, 3});
    // The block was added after the package had been prepared, so pages must be cut again before
    // programming.
    flash->FW().PrzygotujDaneDoProgramowania();

    EXPECT_EQ(Program(), feOK);
    const auto sessions = Frames(cmd::BlSession);
    // Three parameters for each of the two sets; the first byte of each is its number, 0 to 2.
    ASSERT_EQ(sessions.size(), 6u);
    // The first marker lies at 0x08001000 + 0x20, sent low byte first.
    EXPECT_EQ(sessions[0].mid(4, 5).toHex(' '), "00 20 10 00 08");
    EXPECT_EQ(sessions[2].mid(4, 5).toHex(' '), "02 50 10 00 08") << "second marker + 15 + 1";
    EXPECT_EQ(sessions[3].mid(4, 5).toHex(' '), "00 00 00 00 00") << "no marker in the second set";
    // A marker that is not found counts as address 0. The third parameter still gets its 16 added,
    // hence 10 00 00 00 in the next check.
    EXPECT_EQ(sessions[5].mid(4, 5).toHex(' '), "02 10 00 00 00");
    EXPECT_EQ(Frames(cmd::BlErase).size(), 2u);
    // The start command is sent once for the whole package and gives the total in bytes: 2 * 256 =
    // 0x200.
    EXPECT_EQ(Frames(cmd::BlStart)[0].mid(4, 4).toHex(' '), "00 02 00 00") << "two pages in all";
    EXPECT_EQ(FlashAt(0x08001000, 0x80), image);
    // The block starts 0x10 into its page, so 16 filler bytes come before 1, 2, 3 and filler
    // follows.
    EXPECT_EQ(FlashAt(0x08010000, 0x14), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2,
                                                                3, 0xFF}));
}

// ---- Through a gateway ----

constexpr uint8_t kGateway = 5;
constexpr uint8_t kGrupa = 3;

class ThroughGateway : public FlashTest
{
protected:
    // Only the gateway is put on the bus. The module sits behind it and cannot be reached
    // directly, so a frame that bypasses the tunnel gets no answer.
    bool AddDevices() override
    {
        auto gateway = std::make_unique<sim::GatewayDevice>(kGateway);
        gateway->AddBehind(std::make_unique<sim::Klv05Device>(ModuleConfig()));
        return bus.AddDevice(std::move(gateway));
    }
    // The gateway keeps ownership; the pointer is null when nothing of this type is at the
    // address.
    sim::Klv05Device* Behind(sim::GatewayDevice& g) { return dynamic_cast<sim::Klv05Device*>(g.Behind(kAdres)); }
};

// Every frame is the gateway's tunnel command; the program's commands go to Slave_Adres
// inside, the bootloader's to its own address; no speed is changed, no fast speed asked.
TEST_F(ThroughGateway, StoresInTheModuleBehindTheGateway)
{
    MakePackage(SampleRecord());
    // The programmer's own address is now the gateway's; the module is named by the slave address.
    flash->SetAdres(kGateway);
    flash->SetSlave_On(true);
    flash->SetSlave_Adres(kAdres);
    flash->SetSlave_Grupa(kGrupa);
    // Set on purpose: through a gateway the wish for a fast speed must have no effect, as the
    // checks on speeds and frames show.
    flash->SetBL_BaudFast(57600);
    EXPECT_EQ(Program(), feOK);
    EXPECT_TRUE(events.speeds.empty());

    const std::vector<QByteArray> log = bus.FrameLog();
    ASSERT_FALSE(log.empty());
    for (const QByteArray& f : log) {
        EXPECT_EQ(uint8_t(f[0]), kGateway);
        EXPECT_EQ(uint8_t(f[1]), cmd::Slave);
    }
    // 05 80 len(2) | slave 01, group 03, kind 2, inner 01 A0 00 crc
    EXPECT_EQ(log.front().mid(4).toHex(' '), "01 03 02 01 a0 00 a1 " + log.front().right(1).toHex());
    bool page = false;
    // Inside the tunnel, index 6 is the kind, 7 the inner address and 8 the inner command. Kind 3
    // marks an inner frame with a two-byte length, which a page of 260 bytes needs. The size test
    // comes first so that the indexes are valid.
    for (const QByteArray& f : log)
        page = page || (f.size() > 9 && uint8_t(f[8]) == cmd::BlWritePage && uint8_t(f[6]) == 3 && uint8_t(f[7]) == 0x7F);
    EXPECT_TRUE(page) << "the page write travels as a 2-byte-length inner frame to the bootloader";
    for (const QByteArray& f : log)
        EXPECT_NE(uint8_t(f[8]), cmd::BlBaudFast);

    // The result of With is checked too, because otherwise the inner checks would be skipped
    // unnoticed if no gateway were found.
    ASSERT_TRUE(bus.With<sim::GatewayDevice>(kGateway, [&](sim::GatewayDevice& g) {
        sim::Klv05Device* module = Behind(g);
        ASSERT_NE(module, nullptr);
        EXPECT_FALSE(module->InBootloader());
        const std::vector<uint8_t> record = SampleRecord();
        EXPECT_EQ(klv05::test::ReadSimFlash(*module, kRecordAt, record.size()), record);
    }));
}

TEST_F(ThroughGateway, DeviceBehindTheGatewayThatDoesNotAnswer)
{
    MakePackage(SampleRecord());
    flash->SetAdres(kGateway);
    flash->SetSlave_On(true);
    flash->SetSlave_Adres(9); // nothing there
    flash->SetWaitInfoTimeOut(600);
    EXPECT_EQ(Program(), feTimeOut);
    // An answer from the gateway alone must not pass for one from the module, or the search would
    // end too early with the wrong result.
    EXPECT_TRUE(Frames(cmd::Slave).size() >= 2) << "asked through the gateway, which answered each time";
}

// ---- Stopping ----

TEST_F(FlashTest, StopDuringWritingEndsWithoutFinish)
{
    // Sixteen pages, so 25 percent is reached after the fourth and twelve are still to come.
    MakePackage(std::vector<uint8_t>(16 * 256, 0x42));
    // The delay slows writing down, leaving the stop time to take effect before the last page is
    // sent.
    bus.SetAnswerDelay(30ms);
    flash->OnFlashWork_FlashWrite = [this](QObject*, int percent) {
        events.progress.push_back(percent);
        if (percent >= 25)
            flash->Przerwij();
    };
    EXPECT_EQ(Program(), fePrzerwano);
    EXPECT_EQ(events.devError, 0);
    // No exact number is expected, since a page may already be under way when the stop is
    // requested.
    EXPECT_LT(Frames(cmd::BlWritePage).size(), 16u);
    EXPECT_TRUE(Frames(cmd::BlFinish).empty());
    EXPECT_EQ(events.phases.back(), (Phase{fsSendFlash, false, false}));
}

TEST_F(FlashTest, OneSequenceAtATime)
{
    MakePackage(SampleRecord());
    // Events then come straight from the worker, so the end event does not wait for the main
    // thread.
    flash->SetEventSynchronize(false);
    flash->Execute(false);
    EXPECT_TRUE(flash->Running());
    flash->Execute(false); // ignored
    // A query would use the same link as the running sequence, so it is refused at once.
    EXPECT_FALSE(flash->CheckInfo());
    ASSERT_TRUE(PumpEventsUntil([&] { return !flash->Running(); }, 10s));
    {
        std::lock_guard g(events.lock); // written by the programming thread
        // One end event although Execute was called twice: the second call was dropped, not
        // queued.
        EXPECT_EQ(events.ends, 1);
        EXPECT_EQ(events.status, feOK);
        EXPECT_FALSE(events.endOnMainThread) << "without EventSynchronize in the programming thread";
    }
    EXPECT_EQ(Frames(cmd::BlStart).size(), 1u);

    // A sequence the component's destruction breaks off: no end event, the thread is gone.
    flash->Execute(false);
    // Makes sure that the destruction below really interrupts a sequence instead of following a
    // finished one.
    ASSERT_TRUE(flash->Running());
    flash.reset();
    std::lock_guard g(events.lock);
    // Still the one from the first sequence.
    EXPECT_EQ(events.ends, 1);
}

} // namespace
} // namespace klv05::firmware::test
