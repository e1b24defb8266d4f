#ifndef KLV05_APPS_KLV05CTL_PORT_SESSION_H
#define KLV05_APPS_KLV05CTL_PORT_SESSION_H

// The common port options of the commands that talk to devices, and the part of the
// configurator's chain (a Klv05Session) that they work with:
//   --port PORT      COM;3, USB;SERIAL;DESC, NULL; or a device path such as /dev/ttyUSB0
//   --baud B         speed (default 9600)
//   --timeout MS     answer timeout of one transmission (default 100)
//   --retrans N      retransmissions after the first transmission (default 5)
//   --echo on|off    discard the echo of an RS-485 adapter (default off)

#include "cli.h"

#include "diagnostics/port_doctor.h"
#include "ledmodule/klv05_session.h"
#include "serial/Comms.h"

#include <memory>

namespace klv05::ctl {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoPort = 3;

// A function, not a global: the commands' registrations, in other sources, read it while
// globals are being initialised.
QStringList PortOptions();
// "--port PORT [--baud B] [--timeout MS] [--retrans N] [--echo on|off]"
QString PortUsage();

// A number option up to max; the fallback when it is not given. Throws UsageError.
uint32_t ParseNumber(const ParsedArgs& a, const QString& option, uint32_t fallback, uint32_t max);

// --baud: a speed of 1 or more (the fallback when not given). Throws UsageError.
uint32_t ParseBaud(const ParsedArgs& a, uint32_t fallback);

// The configurator's chain settings (ledmodule/klv05_session.h) with the common options on
// top (the port as a descriptor, read after the configurator's port numbers are known; the
// table's speed, time-out and retransmissions where the options give none). The port reports
// in the threads that run the exchanges (no event loop needs to run while a command waits)
// and does not come back on its own; no window shows a search. Throws UsageError.
ledmodule::Klv05SessionSettings SessionSettings(const ParsedArgs& a);

// What the port doctor checks against: the port the options name (none: every listed port)
// and the configurator's own settings (its table) where --baud, --echo and --timeout give
// none; its echo discarding is on, unlike the other commands' --echo default. Throws
// UsageError.
diagnostics::DoctorSettings DoctorSettingsFrom(const ParsedArgs& a);

// Prints why the port did not open.
void PrintPortError(const serial::TComPort& port);

// The parts of the chain a command needs, with the port open; prints the port's error text
// and returns nothing when it cannot be opened.
std::unique_ptr<ledmodule::Klv05Session> OpenSession(const ledmodule::Klv05SessionSettings& settings,
                                                     ledmodule::Klv05SessionParts parts);

// The COM numbers the configurator gave adapters, read (never written) from the settings
// file of a KLV05_Konfig installed beside this program, so that COMn names the same adapter
// in both; KLV05_PORTMAP still wins. Once per run; adapters are looked for afterwards.
void UseConfiguratorPortNumbers();

} // namespace klv05::ctl

#endif
