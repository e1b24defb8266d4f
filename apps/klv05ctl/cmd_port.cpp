// Commands that talk to devices through a port: list the ports, one exchange, a device's
// identity. Common options (before or after the command name):
//   --port PORT      COM;3, USB;SERIAL;DESC, NULL; or a device path such as /dev/ttyUSB0
//   --baud B         speed (default 9600)
//   --timeout MS     answer timeout of one transmission (default 100)
//   --retrans N      retransmissions after the first transmission (default 5)
//   --echo on|off    discard the echo of an RS-485 adapter (default off)
// Exit status: 0 OK, 1 an exchange gave another result, 2 bad arguments, 3 the port could
// not be opened (its error text on stderr).

#include "cli.h"
#include "record_texts.h"

#include "link/adris_link.h"
#include "protocol/builders.h"
#include "serial/Comms.h"
#include "serial/D2XXUnit_qv.h"
#include "serial/port_map.h"

#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace klv05::ctl {
namespace {

using namespace klv05::protocol;

constexpr int kExitFailed = 1;
constexpr int kExitNoPort = 3;

const QSet<QString> kPortOptions = {QStringLiteral("--port"), QStringLiteral("--baud"),
                                    QStringLiteral("--timeout"), QStringLiteral("--retrans"),
                                    QStringLiteral("--echo")};

uint32_t ParseNumber(const ParsedArgs& a, const QString& option, uint32_t fallback, uint32_t max)
{
    if (!a.values.contains(option))
        return fallback;
    bool ok = false;
    const uint32_t v = a.Value(option).toUInt(&ok);
    if (!ok || v > max)
        throw UsageError(QStringLiteral("%1 takes a number up to %2").arg(option).arg(max));
    return v;
}

// A device path gets a COM number of the port map (its own one, or the highest free one),
// since the port component is addressed by descriptor.
QString DescriptorFor(const QString& port)
{
    if (!port.startsWith(u'/'))
        return port;
    auto& map = serial::TComPortMap::Global();
    int numer = map.NumerOf(port);
    if (numer == 0) {
        // The highest number whose device node does not exist is free.
        numer = 255;
        while (numer > 1 && QFileInfo::exists(map.DevicePath(numer)))
            --numer;
        QString overrides = map.Overrides();
        if (!overrides.isEmpty())
            overrides += u',';
        map.SetOverrides(overrides + QStringLiteral("%1=%2").arg(numer).arg(port));
    }
    return QStringLiteral("COM;%1").arg(numer);
}

// An open port with a link on it, set up from the common options.
struct Session
{
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<TQVAdrIS> link;
};

// Opens the port; prints the port's error text and returns nothing when it cannot.
std::unique_ptr<Session> OpenSession(const ParsedArgs& a)
{
    if (!a.values.contains(QStringLiteral("--port")))
        throw UsageError(QStringLiteral("--port PORT is needed"));
    const uint32_t baud = ParseNumber(a, QStringLiteral("--baud"), 9600, 0xFFFFFFFFu);
    const uint32_t timeout = ParseNumber(a, QStringLiteral("--timeout"), 100, 0xFFFF);
    const uint32_t retrans = ParseNumber(a, QStringLiteral("--retrans"), 5, 0xFFFF);
    const QString echo = ParseChoice(QStringLiteral("--echo"),
                                     a.Value(QStringLiteral("--echo"), QStringLiteral("off")),
                                     {QStringLiteral("on"), QStringLiteral("off")});

    auto s = std::make_unique<Session>();
    s->port = std::make_unique<serial::TComPort>();
    s->port->SetAutoReconnect(false);
    s->port->SetEventSynchronize({}); // no event loop runs while we wait for answers
    s->port->SetPortData(DescriptorFor(a.Value(QStringLiteral("--port"))));
    s->port->SetBaudRate(baud);
    s->port->Open();
    if (!s->port->Connected()) {
        QString text = s->port->LastErrTekst();
        if (!s->port->LastErrorDetail().isEmpty())
            text += QStringLiteral(": ") + s->port->LastErrorDetail();
        std::fprintf(stderr, "klv05ctl: %s\n", text.toUtf8().constData());
        return nullptr;
    }
    s->link = std::make_unique<TQVAdrIS>();
    s->link->SetAdrEvSynch(false);
    s->link->SetTimeOut(static_cast<uint16_t>(timeout));
    s->link->SetRetrans(static_cast<uint16_t>(retrans));
    s->link->SetEcho_Odrzuc(echo == QLatin1String("on"));
    s->link->SetPort(s->port.get());
    return s;
}

int RunSend(const QStringList& args)
{
    const ParsedArgs a = ParseArgs(args, {QStringLiteral("--2b")}, kPortOptions);
    const std::vector<uint8_t> bytes = ParseHexBytes(a.positional);
    if (bytes.size() < 2)
        throw UsageError(QStringLiteral("send needs ADDR and CMD"));
    if (bytes.size() - 2 > 0xFFFF)
        throw UsageError(QStringLiteral("a request carries at most 65535 data bytes"));
    auto request = std::make_unique<TPaczka>();
    *request = PodajPaczke(bytes[0], bytes[1], std::span(bytes).subspan(2), true,
                           a.Has(QStringLiteral("--2b")) ? TTypPaczki::tp2b : TTypPaczki::tpNorm);
    auto session = OpenSession(a);
    if (!session)
        return kExitNoPort;
    auto answer = std::make_unique<TPaczka>();
    const TQVAdrISEventSt ev = session->link->NadajPaczke(*request, *answer);
    PrintLine(PodajTekstEventu(ev));
    PrintLine(answer->ToString());
    return ev == TQVAdrISEventSt::aeAnswer ? 0 : kExitFailed;
}

int RunInfo(const QStringList& args)
{
    const ParsedArgs a = ParseArgs(args, {}, kPortOptions);
    if (a.positional.size() != 1)
        throw UsageError(QStringLiteral("info needs one ADDR"));
    const uint8_t adres = ParseHexByte(a.positional[0]);
    auto session = OpenSession(a);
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
        const TQVAdrISEventSt ev = session->link->NadajPaczke(q.build(adres), *answer);
        if (ev == TQVAdrISEventSt::aeAnswer) {
            PrintLine(RecordText(name, *answer, ev));
        } else {
            PrintLine(QStringLiteral("%1: %2").arg(name, PodajTekstEventu(ev)));
            status = kExitFailed;
        }
    }
    return status;
}

int RunPorts(const QStringList& args)
{
    const ParsedArgs a = ParseArgs(args, {}, {});
    if (!a.positional.isEmpty())
        throw UsageError(QStringLiteral("ports takes no arguments"));
    auto& map = serial::TComPortMap::Global();
    map.Refresh();
    for (const auto& e : map.Entries())
        PrintLine(QStringLiteral("COM\tCOM%1\t%2").arg(e.Numer).arg(e.Path));
    const auto library = serial::d2xx::CurrentLibrary();
    uint32_t count = 0;
    std::vector<serial::d2xx::DeviceInfo> converters;
    if (library && library->CreateDeviceInfoList(count) == serial::d2xx::kOk && count > 0 &&
        library->GetDeviceInfoList(converters) == serial::d2xx::kOk) {
        for (const auto& c : converters)
            PrintLine(QStringLiteral("USB\tUSB [%1]\t%2").arg(c.Description, c.SerialNumber));
    }
    PrintLine(QStringLiteral("NULL\tNULL\t-"));
    return 0;
}

const CommandRegistration kPorts{{QStringLiteral("ports"), QString(), RunPorts}};
const CommandRegistration kSend{
    {QStringLiteral("send"),
     QStringLiteral("--port PORT [--baud B] [--timeout MS] [--retrans N] [--echo on|off] [--2b] "
                    "ADDR CMD [DATA...]"),
     RunSend}};
const CommandRegistration kInfo{
    {QStringLiteral("info"),
     QStringLiteral("--port PORT [--baud B] [--timeout MS] [--retrans N] [--echo on|off] ADDR"),
     RunInfo}};

} // namespace
} // namespace klv05::ctl
