#ifndef KLV05_DIAGNOSTICS_PORT_DOCTOR_H
#define KLV05_DIAGNOSTICS_PORT_DOCTOR_H

// The port doctor: finds why a port does not reach the module and names the fix, one
// finding per line, each starting with a stable keyword that scripts read:
//   missing     the device node does not exist (the serial devices that do exist are listed)
//   permission  this user may not open it (the owning group and the command to join it)
//   busy        another process holds it open (its name and process id)
//   silent      it opens but nothing answers at the configured speed (other speeds tried)
//   echo        the line echoes but echo discarding is off, or the reverse
//   not-adris   bytes come back but never a valid frame
//   bootloader  the module answers only at its bootloader's address (an interrupted store)
//   slow        the module answers, but later than the answer time-out (a serial gateway on a
//               slow network): the time-out to set
//   ok          the module answers, with its program text
// Used by `klv05ctl doctor` and the configurator's "Diagnoza portu..." window, which print
// the same lines. Runs in the calling thread (it takes seconds: call it from a worker in a
// window); the port it examines must not be held open by the caller.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace klv05::diagnostics {

enum class Cause { Missing, Permission, Busy, Silent, Echo, NotAdris, Bootloader, Ok, Slow };

// "missing", "permission", "busy", "silent", "echo", "not-adris", "bootloader", "ok", "slow".
QString CauseKeyword(Cause cause);

struct Finding
{
    Cause cause = Cause::Ok;
    QString text; // what was found and what to do, one line, without the keyword
};

// "keyword: text", the form every finding is printed in.
QString FindingLine(const Finding& finding);

// What the doctor checks against: the settings the configurator (or the command line) uses.
struct DoctorSettings
{
    QString port;               // a port as the configurator names it (COM;3, USB;...) or a
                                // device path; empty: every port of serial::ListPorts()
    uint32_t baudRate = 9600;   // the configured speed
    bool echoDiscard = true;    // the link's "discard the echo" setting
    uint8_t address = 1;        // the module's address
    uint8_t bootloaderAddress = 127;
    uint16_t timeoutMs = 100;   // answer time-out of one request
};

struct PortReport
{
    QString port;   // as given or listed
    QString device; // the device node it names, when it names one
    std::vector<Finding> findings;
    // The last finding is `ok`.
    bool Ok() const { return !findings.empty() && findings.back().cause == Cause::Ok; }
};

// Each finding is also handed to `progress` as it is made (a window shows it at once);
// `stop` returning true ends the examination after the probe under way.
using FindingProgress = std::function<void(const QString& port, const Finding& finding)>;
using StopAsked = std::function<bool()>;

PortReport ExaminePort(const DoctorSettings& settings, const FindingProgress& progress = {},
                       const StopAsked& stop = {});
// settings.port, or every listed port when it is empty.
std::vector<PortReport> ExaminePorts(const DoctorSettings& settings,
                                     const FindingProgress& progress = {},
                                     const StopAsked& stop = {});

// The whole report as printed: per port a heading line "port P (DEVICE)" and its findings.
QStringList ReportLines(const std::vector<PortReport>& reports);

// The device node a port names (a device path as it is, COMn through the port map); empty
// for a converter or the null port.
QString PortDevice(const QString& port);
// "port P (DEVICE)", or "port P" without a device or when P is the device.
QString PortHeading(const QString& port, const QString& device);

} // namespace klv05::diagnostics

#endif
