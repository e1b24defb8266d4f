// Commands that talk to devices through a port: list the ports, one exchange, a device's
// identity. Common options (before or after the command name): see port_session.h.
// Exit status: 0 OK, 1 an exchange gave another result, 2 bad arguments, 3 the port could
// not be opened (its error text on stderr).

#include "cli.h"
#include "port_session.h"
#include "record_texts.h"

#include "diagnostics/support_bundle.h"
#include "link/adris_link.h"
#include "protocol/builders.h"
#include "serial/Comms.h"
#include "serial/port_list.h"

#include <memory>

namespace klv05::ctl {
namespace {

using namespace klv05::protocol;

int RunSend(const ParsedArgs& a)
{
    const std::vector<uint8_t> bytes = ParseHexBytes(a.positional);
    if (bytes.size() < 2)
        throw UsageError(QStringLiteral("send needs ADDR and CMD"));
    CheckRequestDataCount(bytes.size() - 2, a.Has(QStringLiteral("--2b")));
    auto request = std::make_unique<TPaczka>();
    *request = PodajPaczke(bytes[0], bytes[1], std::span(bytes).subspan(2), true,
                           a.Has(QStringLiteral("--2b")) ? TTypPaczki::tp2b : TTypPaczki::tpNorm);
    auto session = OpenSession(SessionSettings(a), ledmodule::kPortAndLink);
    if (!session)
        return kExitNoPort;
    auto answer = std::make_unique<TPaczka>();
    const TQVAdrISEventSt ev = session->Link().NadajPaczke(*request, *answer);
    PrintLine(PodajTekstEventu(ev));
    PrintLine(answer->ToString());
    return ev == TQVAdrISEventSt::aeAnswer ? 0 : kExitFailed;
}

int RunInfo(const ParsedArgs& a)
{
    if (a.positional.size() != 1)
        throw UsageError(QStringLiteral("info needs one ADDR"));
    const uint8_t busAddress = ParseHexByte(a.positional[0]);
    auto session = OpenSession(SessionSettings(a), ledmodule::kPortAndLink);
    if (!session)
        return kExitNoPort;

    struct Query
    {
        const char* record; // name of the record text
        TPaczka (*build)(uint8_t);
    };
    const Query queries[] = {
        {"apiinfo", PodajPaczke_GetAPIInfo},  {"proginfo", PodajPaczke_GetProgInfo},
        {"devinfo", PodajPaczke_GetDevInfo},  {"userdata", PodajPaczke_GetUserData},
        {"mydata", PodajPaczke_GetAdrISmyData},
    };
    int status = 0;
    auto answer = std::make_unique<TPaczka>();
    for (const Query& q : queries) {
        const QString name = QString::fromLatin1(q.record);
        const TQVAdrISEventSt ev = session->Link().NadajPaczke(q.build(busAddress), *answer);
        if (ev == TQVAdrISEventSt::aeAnswer) {
            PrintLine(RecordText(name, *answer, ev));
        } else {
            PrintLine(QStringLiteral("%1: %2").arg(name, PodajTekstEventu(ev)));
            status = kExitFailed;
        }
    }
    return status;
}

int RunPorts(const ParsedArgs& a)
{
    if (!a.positional.isEmpty())
        throw UsageError(QStringLiteral("ports takes no arguments"));
    UseConfiguratorPortNumbers(); // the adapters keep the configurator's numbers
    // The support bundle lists them the same way.
    for (const QString& line : diagnostics::PortListLines(serial::ListPorts()))
        PrintLine(line);
    return 0;
}

const CommandRegistration kPorts{{QStringLiteral("ports"), QString(), RunPorts}};
const CommandRegistration kSend{
    {QStringLiteral("send"),
     QStringLiteral("--port PORT [--baud B] [--timeout MS] [--retrans N] [--echo on|off] [--2b] "
                    "ADDR CMD [DATA...]"),
     RunSend,
     {},
     {QStringLiteral("--2b")},
     PortOptions()}};
const CommandRegistration kInfo{
    {QStringLiteral("info"),
     QStringLiteral("--port PORT [--baud B] [--timeout MS] [--retrans N] [--echo on|off] ADDR"),
     RunInfo,
     {},
     {},
     PortOptions()}};

} // namespace
} // namespace klv05::ctl
