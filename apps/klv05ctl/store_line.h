#ifndef KLV05_APPS_KLV05CTL_STORE_LINE_H
#define KLV05_APPS_KLV05CTL_STORE_LINE_H

// `klv05ctl store --repeat`: one configuration into many modules, one after the other, with
// a report of one CSV line per module; and the pieces `store` shares with it.

#include "cli.h"

#include "ledmodule/klv05_session.h"
#include "ledmodule/simple_konfig.h"
#include "protocol/records.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>

namespace klv05::ctl {

// What a module told about itself, read from it just now.
struct ModuleIdentity
{
    protocol::TAdrISRec_ProgInfo program;
    protocol::TAdrISRec_DevInfo device;     // the unique ID
    std::optional<uint32_t> serial;         // the maker's data, when read and set
};

// The serial number in the maker's data; nothing when it is not set: all ones (erased) or
// 0 (the empty record the master keeps for a module that has no maker's data).
std::optional<uint32_t> MakersSerial(const protocol::TAdrISRec_AdrIS_MyData& data);

// The KLV05 waiting in its bootloader, looked for through the programmer with the master
// detached (a store broken off leaves it there). Its record with the KLV05's program
// number; nothing with the reason in *why when nothing answers or the bootloader is
// another product's (whose own check would pass any package: ours is the only one).
std::optional<protocol::TAdrISRec_ProgInfo> FindKlv05Bootloader(ledmodule::Klv05Session& chain, QString* why);

// Reads the module's program, unique ID and maker's data through its device object, again
// and again until it answers or `ms` is over (0: no limit, as the programmer's search);
// nothing when it did not answer.
std::optional<ModuleIdentity> WaitForProgram(ledmodule::Klv05Session& chain, uint32_t ms);

// The report: a CSV file of one line per module, each written through to the disk at once.
class StoreReport
{
public:
    // Opens FILE for appending, with the header line first when it is new or empty;
    // false with the reason in *why.
    bool Open(const QString& path, QString* why);
    // time, unique ID, serial number, program, result, seconds, line errors (frames of the
    // store that the line damaged; empty for a module not stored). false with the reason.
    bool Append(const ModuleIdentity* module, const QString& result, double seconds,
                std::optional<uint32_t> lineErrors, QString* why);
    bool IsOpen() const { return FFile.isOpen(); }

    // One field as CSV has it: quoted when it holds a comma, a quote or a line end.
    static QString Field(const QString& text);

private:
    bool Write(const QString& line, QString* why);
    QFile FFile;
};

// The repeated store (`store --repeat`), after the arguments were read.
int RunStoreRepeat(const ParsedArgs& a, const ledmodule::TSimple_Konfig& konfig, uint32_t wait, uint32_t waitInfo);

} // namespace klv05::ctl

#endif
