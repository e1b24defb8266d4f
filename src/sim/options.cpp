/*
 * Turns the command line into a SimOptions, and a SimOptions into devices, faults and line
 * settings on a bus. ParseArguments checks the form and range of each value with the small parsers
 * above it; ApplyOptions later checks what depends on the whole device list, such as a fault
 * naming an address where nothing sits. Neither prints: an error goes back as text for the caller
 * to report. Parse first, apply to the bus next, and call WriteFlashDump when the run is over,
 * with the same options, since it looks the module up again by the addresses in them.
 */
#include "sim/options.h"

#include "sim/bus.h"
#include "sim/klv05_device.h"

#include "framework/command_line.h"
#include "framework/file_io.h"

#include <QCommandLineParser>

#include <algorithm>
#include <optional>

namespace klv05::sim {

namespace {

// The limit is inclusive and is tested before a caller narrows the value: with max 127, "0x7F"
// gives 127 and "128" gives nothing. Empty text gives nothing too, since the conversion then
// reports failure.
std::optional<unsigned long> ParseNumber(const QString& text, unsigned long max)
{
    bool ok = false;
    // Both bases are given outright, so a leading zero does not mean octal: "010" is ten. The
    // prefix is cut off before the hexadecimal conversion, and "0x" with no digits after it fails
    // there.
    const unsigned long value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                    ? text.mid(2).toULong(&ok, 16)
                                    : text.toULong(&ok, 10);
    if (!ok || value > max)
        return std::nullopt;
    return value;
}

std::optional<uint8_t> ParseAddress(const QString& text)
{
    // 127 leaves bit 7 clear, the bit that marks an answer on the bus. Address 0 is valid, so
    // callers must test whether there is a result, not whether it is zero.
    const auto value = ParseNumber(text, 127);
    return value ? std::optional<uint8_t>(static_cast<uint8_t>(*value)) : std::nullopt;
}

// CC.PPPP.NN in decimal, as the program identifier is written.
std::optional<SimOptions::ProgramId> ParseProgramId(const QString& text)
{
    // Empty parts are kept by the split, so "1..3" still counts as three and is turned down by the
    // conversion of its middle part, while "1.47" stops at the count.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    bool ok[3] = {false, false, false};
    const uint customer = parts[0].toUInt(&ok[0]);
    const uint projekt = parts[1].toUInt(&ok[1]);
    const uint program = parts[2].toUInt(&ok[2]);
    // The range test must come before the casts below: a customer of 256 would otherwise be cut to
    // 0 and pass as another identifier. "01.0047.240" gives 1, 47 and 240; the leading zeros
    // change nothing.
    if (!ok[0] || !ok[1] || !ok[2] || customer > 0xFF || projekt > 0xFFFF || program > 0xFF)
        return std::nullopt;
    return SimOptions::ProgramId{static_cast<uint8_t>(customer), static_cast<uint16_t>(projekt),
                                 static_cast<uint8_t>(program)};
}

// Splits at the first '@' into a kind and the rest, whose form depends on the kind. The kind is
// compared with case, so "KLV05@3" gives nothing, as does a kind that matches neither branch.
std::optional<DeviceSpec> ParseDevice(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    const QString kind = text.left(at);
    const QString rest = text.mid(at + 1);
    DeviceSpec device;
    if (kind == QLatin1String("klv05")) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // Without a slash the index is -1, and left() with a negative length returns the whole
        // string, so "klv05@3" and "klv05@3/01.0047.03" both give address 3 here.
        const auto busAddress = ParseAddress(rest.left(slash));
        if (!busAddress)
            return std::nullopt;
        device.kind = DeviceSpec::Kind::Klv05;
        device.busAddress = *busAddress;
        // A slash promises an identifier: "klv05@3/" is refused rather than taken as the plain
        // module.
        if (slash >= 0) {
            const auto id = ParseProgramId(rest.mid(slash + 1));
            if (!id)
                return std::nullopt;
            // The flag is needed beside the three numbers because 0.0.0 is a valid identifier and
            // also what the fields hold by default.
            device.otherProgram = true;
            device.customer = id->customer;
            device.projekt = id->projekt;
            device.program = id->program;
        }
        return device;
    }
    if (kind == QLatin1String("info")) {
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        // This test cannot be dropped: with an index of -1, left() and mid(0) would both return
        // the whole rest, and "info@5" would become address 5 with identifier 5.
        if (colon < 0)
            return std::nullopt;
        const auto busAddress = ParseAddress(rest.left(colon));
        const auto id = ParseNumber(rest.mid(colon + 1), 0xFFFF);
        // Only the presence of the two results is tested, so "info@0:0" is a valid device.
        if (!busAddress || !id)
            return std::nullopt;
        device.kind = DeviceSpec::Kind::Info;
        device.busAddress = *busAddress;
        device.id = static_cast<uint16_t>(*id);
        return device;
    }
    return std::nullopt;
}

// ADDR:CMD[:CODE], CMD and CODE hexadecimal with or without 0x.
std::optional<SimOptions::Refusal> ParseRefusal(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    // Puts the prefix before bare digits so that ParseNumber reads them as hexadecimal: "10"
    // becomes "0x10", which is 16. The address does not go through here, so in "10:10" the device
    // is at 10 and the command is 16.
    auto hex = [](QString t) { return ParseNumber(t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t : QStringLiteral("0x") + t, 0xFF); };
    const auto busAddress = ParseAddress(parts[0]);
    const auto command = hex(parts[1]);
    if (!busAddress || !command)
        return std::nullopt;
    SimOptions::Refusal r{*busAddress, static_cast<uint8_t>(*command), std::nullopt};
    // Two parts leave the code empty, which means refused as unknown. A third part that is there
    // but blank, as in "5:10:", is an error and does not fall back to that meaning.
    if (parts.size() == 3) {
        const auto code = hex(parts[2]);
        if (!code)
            return std::nullopt;
        r.code = static_cast<uint8_t>(*code);
    }
    return r;
}

QString Invalid(const QString& option, const QString& value)
{
    return QStringLiteral("invalid value for %1: '%2'").arg(option, value);
}

} // namespace

// Works in stages, each of which may end the call: help and version, a malformed line, stray
// arguments, then the values. On failure the options may be partly filled, so a caller must look
// at ok before using them.
ParsedArguments ParseArguments(const QStringList& args)
{
    ParsedArguments result;
    SimOptions& o = result.options;
    // The list a name stands in decides whether the parser expects a value after it. A name added
    // here must also be read further down, or the option is accepted and has no effect.
    const QStringList flags = {"echo", "babble", "stay-in-bootloader", "bl-stay-in-app", "bl-reject-id",
                               "bl-no-scramble", "bl-no-fast"};
    const QStringList values = {"device", "baud", "line-baud", "log", "silent", "bad-crc", "wrong-addr",
                                "error-flag", "reset-flag", "refuse", "flash-dump", "bl-silent-erases",
                                "bl-silent-after-pages", "bl-hangup-after-pages", "bl-hangup-on",
                                "bl-silent-from", "bl-id", "control"};
    QList<QCommandLineOption> options = {framework::HelpOption(), framework::VersionOption()};
    for (const QString& name : flags)
        options << QCommandLineOption(name);
    for (const QString& name : values)
        options << framework::ValueOption(name);
    QCommandLineParser parser;
    const QString problem = framework::ParseCommandLine(parser, options, args);
    // These two are asked for before the parse problem is looked at, so "--help --nonsense" still
    // gets the help. On this path the other options keep their defaults and the device list stays
    // empty, although ok is set.
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    if (o.help || o.version) {
        result.ok = true;
        return result;
    }
    if (!problem.isEmpty()) {
        result.error = problem;
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("unexpected argument '%1' (see --help)").arg(parser.positionalArguments().constFirst());
        return result;
    }

    // Each value of an option given more than once is checked; the last one counts.
    auto each = [&](const char* name, auto&& take) {
        // An option that was not given has no values, so the loop does not run, the result is true
        // and the field keeps its default. The first bad value ends the loop and is the one named
        // in the message.
        for (const QString& v : parser.values(QLatin1String(name))) {
            if (!take(v)) {
                result.error = Invalid(QStringLiteral("--") + QLatin1String(name), v);
                return false;
            }
        }
        return true;
    };
    auto count = [&](const char* name, auto& into, unsigned long max) {
        // The number is cast to the type of the field it goes into, so the limit passed in must
        // fit that type; 100'000'000 fits the 32 bits of the speeds. A refused value leaves the
        // field as it was.
        return each(name, [&](const QString& v) {
            const auto n = ParseNumber(v, max);
            if (n)
                into = static_cast<std::remove_reference_t<decltype(into)>>(*n);
            return n.has_value();
        });
    };
    auto addresses = [&](const char* name, std::vector<uint8_t>& into) {
        // Values add up here instead of replacing one another: "--silent 3 --silent 4" silences
        // both devices. The same address twice is kept twice, which does no harm where a flag is
        // merely set again.
        return each(name, [&](const QString& v) {
            const auto busAddress = ParseAddress(v);
            if (busAddress)
                into.push_back(*busAddress);
            return busAddress.has_value();
        });
    };
    auto text = [&](const char* name, QString& into) {
        // An empty value is refused because an empty string in these fields stands for an option
        // not given; "--flash-dump=" would otherwise quietly write nothing.
        return each(name, [&](const QString& v) {
            into = v;
            return !v.isEmpty();
        });
    };
    auto listed = [&](const char* name, auto& into, auto parse) {
        // Items are appended in the order given. For devices that order matters later, as the
        // first KLV05 is the one whose flash is dumped. Two devices at one address pass here and
        // are turned down in ApplyOptions.
        return each(name, [&](const QString& v) {
            const auto item = parse(v);
            if (item)
                into.push_back(*item);
            return item.has_value();
        });
    };
    // The chain stops at the first failure, so one message is reported and a later option cannot
    // overwrite it. The order is that of the chain, not of the command line: with "--bad-crc x
    // --baud y" the message is about --baud.
    const bool ok = listed("device", o.devices, ParseDevice) && count("baud", o.baud, 100'000'000UL)
                    && count("line-baud", o.lineBaud, 100'000'000UL) && text("log", o.logFile)
                    && addresses("silent", o.silent) && count("bad-crc", o.badCrc, 1'000'000UL)
                    && count("wrong-addr", o.wrongAddr, 1'000'000UL) && addresses("error-flag", o.errorFlag)
                    && addresses("reset-flag", o.resetFlag) && listed("refuse", o.refusals, ParseRefusal)
                    && text("flash-dump", o.flashDump)
                    && count("bl-silent-erases", o.bootloader.SilentErases, 1'000'000UL)
                    && count("bl-silent-after-pages", o.bootloader.SilentAfterPages, 1'000'000UL)
                    && count("bl-hangup-after-pages", o.bootloader.HangUpAfterPages, 1'000'000UL)
                    && count("bl-hangup-on", o.bootloader.HangUpOnCommand, 0xFFUL)
                    && count("bl-silent-from", o.bootloader.SilentFromCommand, 0xFFUL)
                    && each("bl-id", [&](const QString& v) { return (o.bootloaderId = ParseProgramId(v)).has_value(); })
                    && text("control", o.controlFifo);
    // The message is already in result.error, put there by the helper that failed.
    if (!ok)
        return result;
    o.echo = parser.isSet(QStringLiteral("echo"));
    o.babble = parser.isSet(QStringLiteral("babble"));
    o.stayInBootloader = parser.isSet(QStringLiteral("stay-in-bootloader"));
    o.bootloader.StayInApplication = parser.isSet(QStringLiteral("bl-stay-in-app"));
    o.bootloader.RejectIdentity = parser.isSet(QStringLiteral("bl-reject-id"));
    // These two options take an ability away, while the fields say that the bootloader has it,
    // hence the negation: without the options both are true.
    o.bootloader.Scramble = !parser.isSet(QStringLiteral("bl-no-scramble"));
    o.bootloader.FastBaud = !parser.isSet(QStringLiteral("bl-no-fast"));
    // The default module is added only after parsing. Were it in the list from the start,
    // "--device klv05@5" would give two modules, at 1 and at 5.
    if (o.devices.empty())
        o.devices.push_back(DeviceSpec{});
    result.ok = true;
    return result;
}

QString HelpText()
{
    // The text is kept by hand, apart from the lists in ParseArguments: a new option, a changed
    // limit or a changed default has to be entered here as well. The pieces are joined into one
    // string, so each line needs its own "\n".
    return QStringLiteral(
        "Usage: klv05-sim [--device klv05@ADDR[/PROG] | --device info@ADDR:ID]... [--echo] [--baud B]\n"
        "                 [--line-baud B] [--babble] [--log FILE] [--silent ADDR] [--bad-crc N] [--wrong-addr N]\n"
        "                 [--error-flag ADDR] [--reset-flag ADDR] [--refuse ADDR:CMD[:CODE]]\n"
        "                 [--stay-in-bootloader] [--flash-dump FILE] [--bl-stay-in-app]\n"
        "                 [--bl-reject-id] [--bl-no-scramble] [--bl-no-fast]\n"
        "                 [--bl-silent-erases N] [--bl-silent-after-pages N]\n"
        "                 [--bl-hangup-after-pages N] [--bl-hangup-on CMD] [--bl-silent-from CMD]\n"
        "                 [--bl-id PROG] [--control FIFO]\n"
        "\n"
        "Simulates devices of an AdrIS bus on the master end of a new pseudo-terminal.\n"
        "Prints 'pty: PATH' as its first line; open PATH as the serial port. Serves until\n"
        "SIGINT or SIGTERM.\n"
        "\n"
        "  --device klv05@ADDR     a KLV05 LED module (application program) at ADDR\n"
        "  --device klv05@ADDR/PROG  the same module reporting another program identifier\n"
        "                          PROG, written CC.PPPP.NN in decimal (e.g. 01.0047.03)\n"
        "  --device info@ADDR:ID   a plain device known by its identity record (GetInfo,\n"
        "                          GetInfo2) with type identifier ID\n"
        "                          Without --device: one KLV05 at address 1.\n"
        "  --echo                  echo every received byte back (RS-485 adapter)\n"
        "  --baud B                emulate B baud: every byte takes 10 bit times on the line\n"
        "  --line-baud B           the devices understand the line only while the pty is set\n"
        "                          to B baud; at any other speed they receive garbage and\n"
        "                          answer nothing (the echo comes back at any speed)\n"
        "  --babble                every request, to any address, is answered with bytes\n"
        "                          that never form a valid frame (a device of another kind)\n"
        "  --log FILE              one line per frame received with a right checksum, for\n"
        "                          any address: its bytes as upper-case hex pairs separated\n"
        "                          by single spaces, as they arrived\n"
        "  --silent ADDR           the device at ADDR ignores every request and never answers\n"
        "  --bad-crc N             the next N answers on the bus, from any device, carry an\n"
        "                          inverted checksum; later ones are sound again, so the\n"
        "                          master's retransmission recovers\n"
        "  --wrong-addr N          the next N answers carry the address of the next device\n"
        "                          number (ADDR + 1, bit 7 set) instead of their own\n"
        "  --error-flag ADDR       the device at ADDR starts with its error flag (status bit 0)\n"
        "                          set; it stays set until ClrError\n"
        "  --reset-flag ADDR       the device at ADDR starts with its reset flag (status bit 1)\n"
        "                          set; it stays set until ClrReset\n"
        "  --refuse ADDR:CMD[:CODE]  the device at ADDR refuses command CMD (hex): with\n"
        "                          error code CODE (hex), or as unknown without one\n"
        "  --stay-in-bootloader    every KLV05 starts in its bootloader (address 0x7F), as\n"
        "                          after an update that was broken off\n"
        "  --flash-dump FILE       at exit, write the flash of the first KLV05 as Intel HEX\n"
        "                          (only the 16-byte lines that are not erased)\n"
        "  --bl-stay-in-app        the program acknowledges the start of the bootloader but\n"
        "                          goes on running\n"
        "  --bl-reject-id          the bootloader answers every package identity (0x7D)\n"
        "                          with a data byte: not for this module\n"
        "  --bl-no-scramble        the bootloader does not know the scramble number (0x74\n"
        "                          sub-code 1); pages travel plain\n"
        "  --bl-no-fast            the bootloader does not know the fast speed (0x7E)\n"
        "  --bl-silent-erases N    the next N erase commands go unanswered (busy)\n"
        "  --bl-silent-after-pages N  after N page writes the bootloader answers no more\n"
        "                          page writes\n"
        "  --bl-hangup-after-pages N  the line hangs up at the page write after the Nth\n"
        "  --bl-hangup-on CMD      the line hangs up when the bootloader gets command CMD\n"
        "                          (decimal or 0x-prefixed, e.g. 0x73)\n"
        "  --bl-silent-from CMD    the bootloader answers nothing from command CMD on\n"
        "  --bl-id PROG            the bootloader reports program identifier PROG, written\n"
        "                          CC.PPPP.NN in decimal, instead of the KLV05's (01.0047.240):\n"
        "                          the bootloader of another product, which takes only that\n"
        "                          product's packages\n"
        "  --control FIFO          make the named pipe FIFO (mode 0600; it must not exist)\n"
        "                          and take commands from it, one a line, for the module at\n"
        "                          the first KLV05's address, as when modules are set up one\n"
        "                          after the other (removed again at exit):\n"
        "                            remove        unplug the module: nothing answers there;\n"
        "                                          it is kept aside with its flash\n"
        "                            insert [OPTS] plug in a new module: unique ID and serial\n"
        "                                          number of its own, flash erased, running\n"
        "                                          its program, reset flag set\n"
        "                            swap [OPTS]   both in one step\n"
        "                            reinsert      put back the module taken out last\n"
        "                                          (removed or swapped out), as it was\n"
        "                            dump FILE     write the module's flash as Intel HEX\n"
        "                                          (FILE without spaces)\n"
        "                          OPTS: --stay-in-bootloader, --no-serial (no serial number\n"
        "                          in the maker's data) and the --bl-... options, for that\n"
        "                          module alone; without them it is sound. Module N (the\n"
        "                          first is 0) has byte 14 of the unique ID set to N and the\n"
        "                          serial number 1000 + 100 * N + ADDR. Each command done is\n"
        "                          told on standard output ('control: ...'), an error on\n"
        "                          standard error. With --control, --flash-dump writes the\n"
        "                          module in its place at exit, or the one removed last.\n"
        "  -h, --help              this text\n"
        "  --version               the program's version\n"
        "\n"
        "ADDR is 0..127 and ID 0..65535, decimal or 0x-prefixed hexadecimal. A request to\n"
        "0xAA (broadcast) is executed by every device and never answered; a request to 0xAB\n"
        "is answered by the device added first. Answers carry the device's address with\n"
        "bit 7 set. A partly received frame of two bytes or more is dropped after 50 ms of\n"
        "silence, and a frame with a wrong checksum is searched again from its second byte.\n");
}

// Adds all devices first, then checks the addresses that faults name, and only then sets faults
// and flags. On failure it stops where it is and takes nothing back, so devices added up to then
// stay on the bus.
bool ApplyOptions(const SimOptions& options, Bus& bus, QString* error)
{
    // Returns false so that a caller can report and leave in one statement. A null error pointer
    // is allowed; the message is then dropped.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    for (const DeviceSpec& d : options.devices) {
        bool added;
        if (d.kind == DeviceSpec::Kind::Info) {
            added = bus.AddInfo(d.busAddress, d.id);
        } else {
            // Starts from the full default for this address and replaces only the identifier, so
            // the module differs from a plain one in nothing else.
            Klv05Config config = DefaultKlv05Config(d.busAddress);
            if (d.otherProgram) {
                config.ProgInfo.ID_Odbiorca = d.customer;
                config.ProgInfo.ID_Projekt = d.projekt;
                config.ProgInfo.ID_Program = d.program;
            }
            // The program and its bootloader carry separate identifiers: "/PROG" changes the first
            // for one module, --bl-id the second for every KLV05. With both given, the two may
            // differ in the same module.
            if (const auto& id = options.bootloaderId) {
                config.BtldrInfo.ID_Odbiorca = id->customer;
                config.BtldrInfo.ID_Projekt = id->projekt;
                config.BtldrInfo.ID_Program = id->program;
            }
            added = bus.AddKlv05(config);
        }
        if (!added)
            return fail(QStringLiteral("two devices at address %1").arg(d.busAddress));
    }
    // Runs after the loop above because a fault may stand before its device on the command line:
    // "--silent 5 --device klv05@5" is valid. The option's name is passed in only for the message.
    auto known = [&](const std::vector<uint8_t>& addresses, const char* option) {
        for (const uint8_t a : addresses) {
            if (!bus.HasDevice(a)) {
                if (error)
                    *error = QStringLiteral("%1 %2: no device at that address").arg(QLatin1String(option)).arg(a);
                return false;
            }
        }
        return true;
    };
    if (!known(options.silent, "--silent") || !known(options.errorFlag, "--error-flag")
        || !known(options.resetFlag, "--reset-flag"))
        return false;
    // Refuse reports an unknown address itself, so no check goes before it. Refusals ahead of the
    // failing one have already been handed to the bus by then.
    for (const SimOptions::Refusal& r : options.refusals)
        if (!bus.Refuse(r.busAddress, r.command, r.code))
            return fail(QStringLiteral("--refuse %1: no device at that address").arg(r.busAddress));
    for (const DeviceSpec& d : options.devices) {
        bus.With<Klv05Device>(d.busAddress, [&](Klv05Device& module) {
            // The faults go in before the bootloader is entered, so that a module starting there
            // has them from the outset. Each KLV05 is given the full set: "--bl-silent-erases 2"
            // is 2 for each module, not 2 shared among them.
            module.Bootloader().Faults() = options.bootloader;
            if (options.stayInBootloader)
                module.EnterBootloader();
        });
    }
    // The addresses in these three lists were found on the bus above, so nothing is checked again
    // here.
    for (const uint8_t a : options.silent)
        bus.SetSilent(a, true);
    for (const uint8_t a : options.errorFlag)
        bus.SetErrorFlag(a, true);
    for (const uint8_t a : options.resetFlag)
        bus.SetResetFlag(a, true);
    // These are set whether or not the option was given, so the defaults reach the bus too; a
    // speed of 0 is passed on as it is and means no limit. The two counts belong to the bus as a
    // whole, not to one device.
    bus.SetEcho(options.echo);
    bus.SetBaudRate(options.baud);
    bus.SetLineBaud(options.lineBaud);
    bus.SetBabble(options.babble);
    bus.SetBadCrc(options.badCrc);
    bus.SetWrongAddr(options.wrongAddr);
    return true;
}

// Without --flash-dump this succeeds at once and does not look for a module, so it may be called
// at every exit.
bool WriteFlashDump(const SimOptions& options, Bus& bus, QString* error)
{
    if (options.flashDump.isEmpty())
        return true;
    QString hex;
    bool found = false;
    for (const DeviceSpec& d : options.devices) {
        // Goes through the devices in command-line order and stops asking once one was found: with
        // info@2:5, klv05@4 and klv05@6 the dump is of the module at 4. It counts on With
        // returning false where no KLV05 answers to the address.
        if (!found)
            found = bus.With<Klv05Device>(d.busAddress, [&](Klv05Device& module) {
                hex = module.Bootloader().FlashAsIntelHex();
            });
    }
    // Reached when the devices are all of the info kind, for instance. The file has not been
    // touched at this point, so an earlier dump under that name stays.
    if (!found) {
        if (error)
            *error = QStringLiteral("no KLV05 on the bus");
        return false;
    }
    // Intel HEX is plain ASCII, so the Latin-1 conversion gives one byte for each character and
    // loses nothing. A write error is reported through the same pointer.
    return framework::WriteWholeFile(options.flashDump, hex.toLatin1(), error);
}

} // namespace klv05::sim
