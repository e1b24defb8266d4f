// The programmer against the simulated module over a pty, through the real port and link.

#include "flash_fixture.h"

#include "protocol/commands.h"
#include "protocol/firmware_shared.h"

#include <QElapsedTimer>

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
    EXPECT_EQ(events.progress, std::vector<int>{100});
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
    EXPECT_EQ(starts[0].toHex(' '), "7f 72 04 00 00 01 00 00 f6");
    const auto erases = Frames(cmd::BlErase);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].mid(4, 8).toHex(' '), "00 7c 00 08 00 01 00 00");
    const auto pages = Frames(cmd::BlWritePage);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 5 + 260);
    EXPECT_EQ(pages[0].left(8).toHex(' '), "7f 71 04 01 00 7c 00 08");
    uint8_t scramble = 0;
    Module([&](sim::Klv05Device& d) {
        scramble = d.Bootloader().LastSession().scramble;
        EXPECT_FALSE(d.InBootloader()) << "finish restarts the program";
    });
    EXPECT_NE(scramble, 0);
    std::vector<uint8_t> expected = record;
    expected.resize(256, 0xFF);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(uint8_t(pages[0][8 + i]), uint8_t(expected[std::size_t(i)] ^ scramble)) << i;
    EXPECT_EQ(FlashAt(kRecordAt, 256), expected);
    EXPECT_EQ(FlashAt(kRecordAt - 256, 256), std::vector<uint8_t>(256, 0xFF));

    // The whole dialogue: the program is asked and switched; the bootloader answers.
    const std::vector<uint8_t> commands = Commands();
    ASSERT_GE(commands.size(), 10u);
    EXPECT_EQ(commands[0], cmd::ProgInfo);
    EXPECT_EQ(commands[1], cmd::Guarded);
    EXPECT_EQ(std::vector<uint8_t>(commands.end() - 9, commands.end()),
              (std::vector<uint8_t>{cmd::BlInfo, cmd::BlIdentity, cmd::BlStart, cmd::BlErase, cmd::BlSession,
                                    cmd::BlSession, cmd::BlSession, cmd::BlWritePage, cmd::BlFinish}));
    EXPECT_EQ(link->TimeOut(), 100) << "the link's time-out is restored";
    EXPECT_EQ(flash->ProgSts(), psBootloader);
    EXPECT_EQ(flash->AdrISRec_ProgInfo(), ModuleConfig().BtldrInfo);
}

} // namespace
} // namespace klv05::firmware::test
