#ifndef KLV05_SIM_OPTIONS_H
#define KLV05_SIM_OPTIONS_H

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace klv05::sim {

class Bus;

// What the klv05-sim command line asks for. The command line is an interface that tests
// and tools rely on; keep it stable:
//
//   klv05-sim [--device klv05@ADDR[/PROG] | --device info@ADDR:ID]... [--echo] [--baud B]
//             [--log FILE] [--silent ADDR] [--bad-crc N] [--wrong-addr N]
//             [--error-flag ADDR] [--reset-flag ADDR]
//
// ADDR and ID are decimal or 0x-prefixed hexadecimal; every option may also be written
// --name=value. The meaning of each option is in HelpText().
struct DeviceSpec
{
    enum class Kind { Klv05, Info };
    Kind kind = Kind::Klv05;
    uint8_t adres = 1;
    uint16_t id = 0; // Info only: the type identifier its identity record carries
    // Klv05 only: another program identifier (customer, project, program), for a module
    // that the configurator must refuse.
    bool otherProgram = false;
    uint8_t odbiorca = 0;
    uint16_t projekt = 0;
    uint8_t program = 0;
};

struct SimOptions
{
    std::vector<DeviceSpec> devices; // never empty after parsing: one KLV05 at 1 by default
    bool echo = false;
    uint32_t baud = 0; // 0: bytes take no time
    QString logFile;
    std::vector<uint8_t> silent;
    unsigned badCrc = 0;
    unsigned wrongAddr = 0;
    std::vector<uint8_t> errorFlag;
    std::vector<uint8_t> resetFlag;
    bool help = false;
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

} // namespace klv05::sim

#endif
