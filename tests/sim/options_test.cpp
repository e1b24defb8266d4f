/*
 * Checks the simulator's command line in two stages: ParseArguments turns the words into
 * SimOptions or an error text, and ApplyOptions then sets up a Bus from them. Spelling, missing
 * values and number ranges are settled in the first stage, without a bus. What depends on the
 * devices present, such as two at one address or a flag for an address with none, comes out only
 * in the second. The tests that apply options read the result back from the devices on the bus.
 */
#include "sim/bus.h"
#include "sim/klv05_device.h"
#include "sim/options.h"

#include <gtest/gtest.h>

namespace klv05::sim {
namespace {

// Other tests build on this default: with no --device given, ApplyOptions sets up a KLV05 at
// address 1 and nothing else.
TEST(Options, WithoutDevicesOneKlv05AtAddressOne)
{
    const ParsedArguments p = ParseArguments({});
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.options.devices.size(), 1u);
    EXPECT_EQ(p.options.devices[0].kind, DeviceSpec::Kind::Klv05);
    EXPECT_EQ(p.options.devices[0].busAddress, 1);
    EXPECT_FALSE(p.options.echo);
    EXPECT_EQ(p.options.baud, 0u);
}

TEST(Options, EveryOptionIsTaken)
{
    // Mixes values given as separate words with values after an equals sign, and decimal with
    // hexadecimal numbers: 0x10 for the first device is the same address as the 16 for --silent.
    const ParsedArguments p = ParseArguments(
        {"--device", "klv05@0x10", "--device=info@5:0x1234", "--echo", "--baud", "9600",
         "--log", "/tmp/x.log", "--silent", "16", "--bad-crc", "3", "--wrong-addr=2",
         "--error-flag", "5", "--reset-flag", "0x10", "--line-baud", "19200", "--babble"});
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    const SimOptions& o = p.options;
    ASSERT_EQ(o.devices.size(), 2u);
    EXPECT_EQ(o.devices[0].kind, DeviceSpec::Kind::Klv05);
    EXPECT_EQ(o.devices[0].busAddress, 0x10);
    EXPECT_EQ(o.devices[1].kind, DeviceSpec::Kind::Info);
    EXPECT_EQ(o.devices[1].busAddress, 5);
    EXPECT_EQ(o.devices[1].id, 0x1234);
    EXPECT_TRUE(o.echo);
    EXPECT_EQ(o.baud, 9600u);
    EXPECT_EQ(o.logFile, "/tmp/x.log");
    EXPECT_EQ(o.silent, std::vector<uint8_t>{16});
    EXPECT_EQ(o.badCrc, 3u);
    EXPECT_EQ(o.wrongAddr, 2u);
    EXPECT_EQ(o.errorFlag, std::vector<uint8_t>{5});
    EXPECT_EQ(o.resetFlag, std::vector<uint8_t>{0x10});
    EXPECT_EQ(o.lineBaud, 19200u);
    EXPECT_TRUE(o.babble);
}

// A refusal must come with a reason, so each case checks the error text as well as ok.
TEST(Options, BadCommandLinesAreRefusedWithAReason)
{
    const std::vector<QStringList> cases = {
        {"--device", "klv05@128"},      // above the address range
        {"--device", "klv05"},          // no address
        {"--device", "info@5"},         // no identifier
        {"--device", "info@5:0x10000"}, // identifier too wide
        {"--device", "lamp@5"},         // unknown kind
        {"--device", "klv05@1/01.0047"},     // program identifier without its program
        {"--device", "klv05@1/01.0047.256"}, // program number too wide
        {"--device", "klv05@1/"},
        {"--baud", "fast"},
        {"--baud"},                     // value missing
        {"--echo=1"},                   // flag with a value
        {"--babble=1"},
        {"--line-baud", "fast"},
        {"--silent", "-1"},
        {"--frobnicate"},
    };
    for (const QStringList& args : cases) {
        const ParsedArguments p = ParseArguments(args);
        EXPECT_FALSE(p.ok) << args.join(' ').toStdString();
        EXPECT_FALSE(p.error.isEmpty()) << args.join(' ').toStdString();
    }
}

// Help and version are asked for whatever else the line holds; after "--" nothing is an
// option, and the simulator takes no other arguments.
TEST(Options, HelpVersionAndTheEndOfOptions)
{
    // Help wins even over faults elsewhere on the line: --frobnicate and "--baud x" would both be
    // refused without it, whether they stand before or after it.
    for (const QStringList& args : {QStringList{"-h"}, QStringList{"--help", "--frobnicate"}, QStringList{"--baud", "x", "-help"}}) {
        const ParsedArguments p = ParseArguments(args);
        EXPECT_TRUE(p.ok && p.options.help) << args.join(' ').toStdString();
    }
    const ParsedArguments version = ParseArguments({"--echo", "--version"});
    EXPECT_TRUE(version.ok && version.options.version && !version.options.help);
    // After "--" even -h is a plain argument, so the second line is refused instead of showing the
    // help.
    for (const QStringList& args : {QStringList{"--", "--echo"}, QStringList{"--echo", "--", "-h"}, QStringList{"extra"}}) {
        const ParsedArguments p = ParseArguments(args);
        EXPECT_FALSE(p.ok) << args.join(' ').toStdString();
        EXPECT_TRUE(p.error.contains("unexpected argument")) << p.error.toStdString();
    }
    // A value may start with a dash; the address check refuses this one.
    const ParsedArguments dash = ParseArguments({"--silent", "-5"});
    EXPECT_FALSE(dash.ok);
    // The error names --silent, which shows that -5 was taken as its value and not as an unknown
    // option.
    EXPECT_TRUE(dash.error.contains("--silent")) << dash.error.toStdString();
}

TEST(Options, ApplyingChecksAddresses)
{
    {
        Bus bus;
        // Parsing takes two devices at one address without complaint. The clash is found only when
        // the second is put on the bus.
        const ParsedArguments p = ParseArguments({"--device", "klv05@3", "--device", "info@3:1"});
        ASSERT_TRUE(p.ok);
        QString error;
        EXPECT_FALSE(ApplyOptions(p.options, bus, &error));
        EXPECT_TRUE(error.contains("3"));
    }
    {
        Bus bus;
        const ParsedArguments p = ParseArguments({"--error-flag", "7"}); // device is at 1
        ASSERT_TRUE(p.ok);
        QString error;
        EXPECT_FALSE(ApplyOptions(p.options, bus, &error));
        EXPECT_TRUE(error.contains("--error-flag"));
    }
    {
        Bus bus;
        const ParsedArguments p = ParseArguments({"--device", "info@9:0x77", "--reset-flag", "9"});
        ASSERT_TRUE(p.ok);
        ASSERT_TRUE(ApplyOptions(p.options, bus, nullptr));
        bool reset = false;
        // The info device is reached through the base type Device, which has the reset flag;
        // With<Klv05Device> is used in these tests for KLV05 modules.
        EXPECT_TRUE(bus.WithDevice(9, [&](Device& d) { reset = d.ResetFlag(); }));
        EXPECT_TRUE(reset);
        // Naming a device replaces the default, so no KLV05 appears at address 1.
        EXPECT_FALSE(bus.HasDevice(1));
    }
}

TEST(Options, BootloaderOptionsReachTheModule)
{
    const ParsedArguments p = ParseArguments(
        {"--stay-in-bootloader", "--flash-dump", "/tmp/f.hex", "--refuse", "1:73:5", "--refuse=1:0x7E",
         "--bl-stay-in-app", "--bl-reject-id", "--bl-no-scramble", "--bl-no-fast", "--bl-silent-erases", "2",
         "--bl-silent-after-pages=3", "--bl-hangup-after-pages", "4", "--bl-hangup-on", "0x73",
         "--bl-silent-from=113", "--bl-id", "02.0051.240"});
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.options.flashDump, "/tmp/f.hex");
    ASSERT_EQ(p.options.refusals.size(), 2u);
    // The command in --refuse is hexadecimal with or without the prefix: 73 gives 0x73 here, and
    // 0x7E gives 0x7E below.
    EXPECT_EQ(p.options.refusals[0].command, 0x73);
    EXPECT_EQ(p.options.refusals[0].code, std::optional<uint8_t>(5));
    EXPECT_EQ(p.options.refusals[1].command, 0x7E);
    // The third part of --refuse may be left out, and the code then stays empty instead of
    // becoming 0.
    EXPECT_FALSE(p.options.refusals[1].code);

    Bus bus;
    ASSERT_TRUE(ApplyOptions(p.options, bus, nullptr));
    EXPECT_TRUE(bus.With<Klv05Device>(1, [](Klv05Device& d) {
        EXPECT_TRUE(d.InBootloader());
        const BootloaderFaults& f = d.Bootloader().Faults();
        EXPECT_TRUE(f.StayInApplication && f.RejectIdentity);
        // The two --bl-no- options clear their fields while the others set theirs, so these are
        // expected to be false.
        EXPECT_FALSE(f.Scramble || f.FastBaud);
        EXPECT_EQ(f.SilentErases, 2u);
        EXPECT_EQ(f.SilentAfterPages, 3);
        EXPECT_EQ(f.HangUpAfterPages, 4);
        EXPECT_EQ(f.HangUpOnCommand, 0x73);
        // Unlike in --refuse, a number without a prefix is decimal here: 113 = 0x71.
        EXPECT_EQ(f.SilentFromCommand, 0x71);
        const protocol::TAdrISRec_ProgInfo& bl = d.Config().BtldrInfo;
        EXPECT_EQ(bl.IDToString(), "02.0051.240/1.0");
        // The first ten characters are the identifier itself, without the slash and what follows
        // it. --bl-id must change the bootloader's record only.
        EXPECT_EQ(d.Config().ProgInfo.IDToString().left(10), "01.0047.02") << "the program stays a KLV05";
    }));

    for (const QStringList& bad : {QStringList{"--refuse", "1"}, QStringList{"--refuse", "1:7G"},
                                   QStringList{"--refuse", "1:73:100"}, QStringList{"--flash-dump"},
                                   QStringList{"--stay-in-bootloader=1"}, QStringList{"--bl-id", "01.0047"},
                                   QStringList{"--bl-id", "256.47.1"}})
        EXPECT_FALSE(ParseArguments(bad).ok) << bad.join(' ').toStdString();
    Bus other;
    QString error;
    // The option parses, but the only module is the default one at address 1, so a refusal for
    // address 9 fails when it is applied.
    EXPECT_FALSE(ApplyOptions(ParseArguments({"--refuse", "9:73"}).options, other, &error));
    EXPECT_TRUE(error.contains("--refuse"));
}

TEST(Options, ModuleWithAnotherProgramIdentifier)
{
    Bus bus;
    const ParsedArguments p =
        ParseArguments({"--device", "klv05@1/01.0047.03", "--device", "klv05@2"});
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    ASSERT_TRUE(ApplyOptions(p.options, bus, nullptr));
    protocol::TAdrISRec_ProgInfo other, usual;
    // Both modules come from one command line, so the plain one at address 2 serves as the
    // reference for what the identifier option may not change.
    ASSERT_TRUE(bus.With<Klv05Device>(1, [&](Klv05Device& d) { other = d.Config().ProgInfo; }));
    ASSERT_TRUE(bus.With<Klv05Device>(2, [&](Klv05Device& d) { usual = d.Config().ProgInfo; }));
    EXPECT_EQ(other.IDToString().left(10), "01.0047.03");
    EXPECT_EQ(usual.IDToString().left(10), "01.0047.02");
    // Everything else stays the module's.
    EXPECT_EQ(other.PodajNazwa(), usual.PodajNazwa());
    EXPECT_EQ(other.Wersja, usual.Wersja);
}

TEST(Options, HelpExplainsEveryOption)
{
    // The list is kept by hand, so a new option is checked only once it is added here. "pty: PATH"
    // is not an option but has to be in the help too.
    const QString help = HelpText();
    for (const char* option : {"--device klv05@ADDR", "--device klv05@ADDR/PROG", "--device info@ADDR:ID", "--echo", "--baud",
                               "--log", "--silent", "--bad-crc", "--wrong-addr", "--error-flag",
                               "--reset-flag", "pty: PATH", "--refuse", "--stay-in-bootloader",
                               "--flash-dump", "--bl-stay-in-app", "--bl-reject-id", "--bl-no-scramble",
                               "--bl-no-fast", "--bl-silent-erases", "--bl-silent-after-pages",
                               "--bl-hangup-after-pages", "--bl-hangup-on", "--bl-silent-from", "--bl-id",
                               "--line-baud", "--babble"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

} // namespace
} // namespace klv05::sim
