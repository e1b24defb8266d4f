#ifndef KLV05_APPS_KLV05CTL_PORT_SESSION_H
#define KLV05_APPS_KLV05CTL_PORT_SESSION_H

// The common port options of the commands that talk to devices, and the open port with a
// link on it that they work with:
//   --port PORT      COM;3, USB;SERIAL;DESC, NULL; or a device path such as /dev/ttyUSB0
//   --baud B         speed (default 9600)
//   --timeout MS     answer timeout of one transmission (default 100)
//   --retrans N      retransmissions after the first transmission (default 5)
//   --echo on|off    discard the echo of an RS-485 adapter (default off)

#include "cli.h"

#include "link/adris_link.h"
#include "serial/Comms.h"

#include <memory>

namespace klv05::ctl {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoPort = 3;

extern const QSet<QString> kPortOptions;
// "--port PORT [--baud B] [--timeout MS] [--retrans N] [--echo on|off]"
QString PortUsage();

// A number option up to max; the fallback when it is not given. Throws UsageError.
uint32_t ParseNumber(const ParsedArgs& a, const QString& option, uint32_t fallback, uint32_t max);

// An open port with a link on it, set up from the common options. The link reports in the
// thread that ran the exchange (no event loop needs to run while a command waits).
struct Session
{
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<protocol::TQVAdrIS> link;
};

// The common options, read (the port as a descriptor, after the configurator's port
// numbers are known). Throws UsageError.
struct PortOptions
{
    QString portData;
    uint32_t baud = 9600;
    uint16_t timeout = 100;
    uint16_t retrans = 5;
    bool echo = false;
};
PortOptions ParsePortOptions(const ParsedArgs& a);

// Prints why the port did not open.
void PrintPortError(const serial::TComPort& port);

// Opens the port; prints the port's error text and returns nothing when it cannot.
std::unique_ptr<Session> OpenSession(const ParsedArgs& a);

// The COM numbers the configurator gave adapters, read (never written) from the settings
// file of a KLV05_Konfig installed beside this program, so that COMn names the same adapter
// in both; KLV05_PORTMAP still wins. Once per run; adapters are looked for afterwards.
void UseConfiguratorPortNumbers();

} // namespace klv05::ctl

#endif
