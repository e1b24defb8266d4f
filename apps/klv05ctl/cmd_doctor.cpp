// The port doctor: why a port does not reach the module, and the fix, one finding a line.
// Exit status: 0 when the port's last finding is `ok` (with several ports: when any port's
// is), 1 otherwise, 2 bad arguments.

#include "cli.h"
#include "port_session.h"

#include "diagnostics/port_doctor.h"
#include "ledmodule/klv05_session.h"

namespace klv05::ctl {
namespace {

int RunDoctor(const ParsedArgs& a)
{
    if (!a.positional.isEmpty())
        throw UsageError(QStringLiteral("doctor takes no arguments"));
    const std::vector<diagnostics::PortReport> reports = diagnostics::ExaminePorts(DoctorSettingsFrom(a));
    for (const QString& line : diagnostics::ReportLines(reports))
        PrintLine(line);
    for (const diagnostics::PortReport& r : reports)
        if (r.Ok())
            return 0;
    return kExitFailed;
}

const CommandRegistration kDoctor{
    {QStringLiteral("doctor"), QStringLiteral("[--port PORT] [--baud B] [--echo on|off] [--timeout MS]"),
     RunDoctor,
     QStringLiteral(
         "Examines the port (every port listed by `ports` without --port) and prints why it does\n"
         "not reach the module, one finding a line as \"keyword: text\"; keywords: missing,\n"
         "permission, busy, silent, echo, not-adris, bootloader, slow (answers later than the\n"
         "time-out, with the time-out to set), ok. The speed, echo and time-out are the\n"
         "configurator's (9600, echo discarding on, 100 ms) unless given; other speeds are tried.\n"
         "Exit status 0 when the last finding is ok (with several ports: when any port ends in\n"
         "ok), 1 otherwise, 2 bad arguments."),
     {},
     {QStringLiteral("--port"), QStringLiteral("--baud"), QStringLiteral("--echo"), QStringLiteral("--timeout")}}};

} // namespace
} // namespace klv05::ctl
