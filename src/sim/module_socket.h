#ifndef KLV05_SIM_MODULE_SOCKET_H
#define KLV05_SIM_MODULE_SOCKET_H

#include "sim/klv05_device.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace klv05::sim {

class Bus;
class Device;

// The place of one KLV05 on a simulated bus, into which modules are put and out of which
// they are taken, as on a bench where modules are set up one after the other. It is driven
// by text commands, one a line (klv05-sim --control):
//
//   remove            the module is unplugged: nothing answers at its address any more;
//                     it is kept aside with its flash
//   insert [OPTS]     a new module: unique ID and serial number of its own, flash erased,
//                     running its program, reset flag set as after power-up
//   swap [OPTS]       both in one step: no request finds the place empty
//   reinsert          the module taken out last (removed or swapped out) goes back, as it
//                     was, reset flag set
//   dump FILE         the flash of the module in the place as Intel HEX (as --flash-dump);
//                     words are separated by white space, so FILE has none
//
// OPTS are for the new module alone: --stay-in-bootloader, the --bl-... faults of the
// command line, and --no-serial (its maker's data carry no serial number). The module
// numbered N (the first one, from the command line, is 0) has the unique ID of the first
// with byte 14 set to N, and the serial number 1000 + 100 * N + its address.
class ModuleSocket
{
public:
    // The module at `adres` (already on the bus) is the one in the place.
    ModuleSocket(Bus& bus, uint8_t busAddress);
    ~ModuleSocket();
    ModuleSocket(const ModuleSocket&) = delete;
    ModuleSocket& operator=(const ModuleSocket&) = delete;

    // Runs one command line. Returns what was done, for the one who typed it; on an error
    // nothing changed and *error says why.
    std::optional<QString> Execute(const QString& line, QString* error);

    // The flash of the module in the place, or of the one taken out last, as Intel HEX;
    // nothing without either.
    std::optional<QString> FlashHex() const;

    static constexpr unsigned kMaxModules = 256;

private:
    std::optional<QString> Insert(const QStringList& options, bool swap, QString* error);
    std::unique_ptr<Klv05Device> NewModule(const QStringList& options, QString* error);

    Bus& FBus;
    uint8_t FAdres;
    unsigned FNumber = 1; // of the next new module
    std::vector<std::unique_ptr<Device>> FTakenOut; // the last one at the back
};

// What the module numbered `number` reports (see ModuleSocket).
Klv05Config NumberedKlv05Config(uint8_t busAddress, unsigned number);

} // namespace klv05::sim

#endif
