// klv05ctl support-bundle: one archive for the maker's support with everything about this
// installation (diagnostics/support_bundle.h): version and build, system, the configurator's
// settings (redacted), the ports, the port doctor's report, the link's counters after a
// short check through the port, and a monitor capture given with --capture.
//
// The port is --port, or the configurator's own when its settings file names one. A part
// that cannot be gathered is noted in the archive's manifest and the archive is still
// written. Exit status 0 when the archive was written, 1 when it could not be (one line on
// stderr naming the file and the reason), 2 for bad arguments.

#include "cli.h"
#include "port_session.h"

#include "diagnostics/support_bundle.h"
#include "protocol/builders.h"
#include "storage/settings_file.h"

#include <QCoreApplication>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>

namespace klv05::ctl {
namespace {

using namespace klv05::protocol;

// The short check that gives the link's counters: the module's identity, asked a few times.
diagnostics::BundlePart CheckThroughLink(const ledmodule::Klv05SessionSettings& settings, const QString& port)
{
    ledmodule::Klv05Session session(settings, nullptr, ledmodule::kPortAndLink);
    if (!session.Open()) {
        QString text = session.Port().LastErrTekst();
        if (!session.Port().LastErrorDetail().isEmpty())
            text += QStringLiteral(": ") + session.Port().LastErrorDetail();
        return diagnostics::BundlePart::Missing(
            QStringLiteral("the port %1 could not be opened for a check: %2").arg(port, text));
    }
    const uint8_t busAddress = settings.device.Adres;
    struct Request
    {
        const char* name; // as klv05ctl info names the record
        TPaczka (*build)(uint8_t);
    };
    const Request requests[] = {{"apiinfo", PodajPaczke_GetAPIInfo},
                                {"proginfo", PodajPaczke_GetProgInfo},
                                {"devinfo", PodajPaczke_GetDevInfo}};
    QStringList notes{QStringLiteral("a check through %1 at %2 baud: %3 identity requests to address %4")
                          .arg(port)
                          .arg(settings.port.BaudRate)
                          .arg(int(std::size(requests)))
                          .arg(int(busAddress))};
    auto answer = std::make_unique<TPaczka>();
    for (const Request& r : requests) {
        const TQVAdrISEventSt ev = session.Link().NadajPaczke(r.build(busAddress), *answer);
        notes << QStringLiteral("  %1: %2").arg(QLatin1String(r.name), PodajTekstEventu(ev));
    }
    return diagnostics::BundlePart::Lines(diagnostics::LinkStatisticsLines(diagnostics::CountersOf(session.Link()), notes));
}

int RunSupportBundle(const ParsedArgs& given)
{
    ParsedArgs a = given; // the configurator's port where none is given
    if (a.positional.size() != 1)
        throw UsageError(QStringLiteral("support-bundle needs one FILE.tar.gz"));
    const QString target = a.positional.front();

    UseConfiguratorPortNumbers();
    const QString settingsPath = storage::SettingsFilePathFor(
        QCoreApplication::applicationDirPath() + QStringLiteral("/KLV05_Konfig"), qEnvironmentVariable("XDG_CONFIG_HOME"));
    if (!a.values.contains(QStringLiteral("--port"))) {
        const QString configured = diagnostics::ConfiguredPort(settingsPath);
        if (!configured.isEmpty())
            a.values.insert(QStringLiteral("--port"), configured);
    }
    const QString port = a.Value(QStringLiteral("--port"));
    // The options are checked before anything takes time.
    ParseBaud(a, 9600);
    std::optional<ledmodule::Klv05SessionSettings> session;
    if (!port.isEmpty()) {
        session = SessionSettings(a);
    } else {
        ParseChoice(QStringLiteral("--echo"), a.Value(QStringLiteral("--echo"), QStringLiteral("off")),
                    {QStringLiteral("on"), QStringLiteral("off")});
        ParseNumber(a, QStringLiteral("--retrans"), 0, 0xFFFF);
    }

    diagnostics::SupportBundle bundle;
    bundle.program = QStringLiteral("klv05ctl");
    bundle.created = QDateTime::currentDateTime();
    bundle.version = diagnostics::VersionPart(bundle.program);
    bundle.system = diagnostics::SystemPart();
    bundle.settings = diagnostics::SettingsPart(settingsPath, &bundle.settingsRedactions);
    bundle.ports = diagnostics::PortsPart();

    // The doctor's report is the one `klv05ctl doctor` prints with the same options (its
    // echo default is the configurator's; the check below is `info`'s, off).
    bundle.doctor = diagnostics::DoctorPart(DoctorSettingsFrom(a));

    bundle.linkStatistics =
        session ? CheckThroughLink(*session, port)
                : diagnostics::BundlePart::Missing(
                      QStringLiteral("no link runs here and no port was given (--port) or configured"));
    bundle.capture = a.values.contains(QStringLiteral("--capture"))
                         ? diagnostics::CapturePart(a.Value(QStringLiteral("--capture")))
                         : diagnostics::BundlePart::Missing(QStringLiteral("no capture given (--capture FILE.pcap)"));

    QString error;
    if (!diagnostics::WriteSupportBundle(target, bundle, &error)) {
        std::fprintf(stderr, "klv05ctl: support-bundle: cannot write %s: %s\n", target.toUtf8().constData(),
                     error.toUtf8().constData());
        return kExitFailed;
    }
    PrintLine(QStringLiteral("written: %1").arg(target));
    for (const diagnostics::BundleEntry& e : diagnostics::BundleEntries()) {
        const diagnostics::BundlePart& part = bundle.*(e.part);
        if (!part.Present())
            PrintLine(QStringLiteral("left out: %1: %2").arg(e.name, part.missing));
    }
    return 0;
}

const CommandRegistration kSupportBundle{
    {QStringLiteral("support-bundle"),
     QStringLiteral("[--port PORT] [--baud B] [--timeout MS] [--retrans N] [--echo on|off] [--capture FILE.pcap] "
                    "FILE.tar.gz"),
     RunSupportBundle,
     QStringLiteral(
         "Writes one gzipped tar archive for the maker's support: version and build, system and Qt,\n"
         "the configurator's settings (passwords and credentials in addresses removed), the ports,\n"
         "the port doctor's report, the link's counters after a few identity requests to the module,\n"
         "the capture given with --capture, and a manifest of what is in it and what was left out.\n"
         "Without --port the configurator's port is used. Exit status 0 written, 1 not written."),
     {},
     PortOptions() << QStringLiteral("--capture")}};

} // namespace
} // namespace klv05::ctl
