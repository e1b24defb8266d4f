#ifndef KLV05_SERIAL_PORT_LIST_H
#define KLV05_SERIAL_PORT_LIST_H

// What the system offers to open: the COM ports of the port map and the converters the
// converter library sees, in one list, and the converter library's version. The port
// settings dialog and `klv05ctl ports` list from here; nothing above this folder talks to
// the converter library itself.

#include "serial/port_types.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace klv05::serial {

// One port present. The COM fields or the converter fields hold according to Typ (tpCOM or
// tpUSB; the null port is always there and is no entry).
struct PortEntry
{
    TTypPortu Typ = tpCOM;
    // COM
    int Numer = 0;              // the COM number
    QString Path;               // the device node behind it
    TCPPortTyp ComTyp = ptInny; // by the node's name
    // converter
    QString SerialNumber;
    QString Description;
    bool Busy = false;       // opened elsewhere (another program, or a port of ours)
    uint32_t DeviceType = 0; // the library's chip number
};

// The ports of the kinds in `kinds`: the COM ports of the global port map by number (the
// adapters plugged in since the last look get their numbers first), then the converters in
// the library's order. A converter library that is missing or fails gives no converters.
// Kinds that are not asked for are not looked for.
std::vector<PortEntry> ListPorts(TDostTypyPortu kinds = dost_typy::tpCOM | dost_typy::tpUSB);

// The converter library's version (its three low bytes: major, minor, build); nothing when
// the library or its version call is missing.
std::optional<uint32_t> ConverterLibraryVersion();

} // namespace klv05::serial

#endif
