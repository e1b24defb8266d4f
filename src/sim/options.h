#ifndef KLV05_SIM_OPTIONS_H
#define KLV05_SIM_OPTIONS_H

#include "sim/klv05_bootloader.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace klv05::sim {

class Bus;

// What the klv05-sim command line asks for. The command line is an interface that tests
// and tools rely on; keep it stable:
//
//   klv05-sim [--device klv05@ADDR[/PROG] | --device info@ADDR:ID]... [--echo] [--baud B]
//             [--line-baud B] [--babble] [--log FILE] [--silent ADDR] [--bad-crc N] [--wrong-addr N]
//             [--error-flag ADDR] [--reset-flag ADDR]
//             [--refuse ADDR:CMD[:CODE]] [--stay-in-bootloader] [--flash-dump FILE]
//             [--bl-stay-in-app] [--bl-reject-id] [--bl-no-scramble] [--bl-no-fast]
//             [--bl-silent-erases N] [--bl-silent-after-pages N] [--bl-hangup-after-pages N]
//             [--bl-hangup-on CMD] [--bl-silent-from CMD] [--bl-id PROG]
//             [--control FIFO] [-h | --help] [--version]
//
// --control FIFO makes a named pipe through which the module at the first KLV05's address
// is taken out, put in and swapped while the simulator runs (sim/module_socket.h).
//
// ADDR and ID are decimal or 0x-prefixed hexadecimal; every option may also be written
// --name=value. The meaning of each option is in HelpText(). -h/--help and --version are
// answered whatever else the line holds.
struct DeviceSpec
{
    enum class Kind { Klv05, Info };
    Kind kind = Kind::Klv05;
    uint8_t busAddress = 1;
    uint16_t id = 0; // Info only: the type identifier its identity record carries
    // Klv05 only: another program identifier (customer, project, program), for a module
    // that the configurator must refuse.
    bool otherProgram = false;
    uint8_t customer = 0;
    uint16_t projekt = 0;
    uint8_t program = 0;
};

struct SimOptions
{
    std::vector<DeviceSpec> devices; // never empty after parsing: one KLV05 at 1 by default
    bool echo = false;
    uint32_t baud = 0; // 0: bytes take no time
    uint32_t lineBaud = 0; // 0: the devices understand the pty at any speed
    bool babble = false;   // every request answered with bytes that never form a frame
    QString logFile;
    std::vector<uint8_t> silent;
    unsigned badCrc = 0;
    unsigned wrongAddr = 0;
    std::vector<uint8_t> errorFlag;
    std::vector<uint8_t> resetFlag;
    bool help = false;
    bool version = false;
    // Commands a device refuses: with an error code, or as unknown without one.
    struct Refusal
    {
        uint8_t busAddress = 0;
        uint8_t command = 0;
        std::optional<uint8_t> code;
    };
    std::vector<Refusal> refusals;
    // Every KLV05 on the bus: starts in its bootloader, and its bootloader's faults.
    bool stayInBootloader = false;
    BootloaderFaults bootloader;
    // Every KLV05's bootloader reports this program identifier instead of the KLV05's: a
    // bootloader of another product, which takes only packages for that product.
    struct ProgramId
    {
        uint8_t customer = 0;
        uint16_t projekt = 0;
        uint8_t program = 0;
    };
    std::optional<ProgramId> bootloaderId;
    QString flashDump; // the first KLV05's flash as Intel HEX, written at exit
    // A named pipe of commands that unplug, insert and swap the first KLV05 (empty: none).
    QString controlFifo;
};

struct ParsedArguments
{
    bool ok = false;
    QString error; // one line, for standard error
    SimOptions options;
};

// `args` without the program name.
ParsedArguments ParseArguments(const QStringList& args);

QString HelpText();

// Adds the devices and sets echo, speed and faults on a bus that is not started yet. The
// log file is the caller's (it may fail to open). Returns false with a message when two
// devices share an address or a fault names an address with no device.
bool ApplyOptions(const SimOptions& options, Bus& bus, QString* error);

// Writes the flash of the first KLV05 as Intel HEX to options.flashDump (nothing to do
// without one). The file is written beside and renamed into place.
bool WriteFlashDump(const SimOptions& options, Bus& bus, QString* error);

} // namespace klv05::sim

#endif
