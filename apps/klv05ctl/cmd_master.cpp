// Commands that go through the bus master, as the configurator does: watch one module's
// status, search an address range for devices. Common port options: see port_session.h.
// Both run until their work is done or SIGINT/SIGTERM (which ends them within a second,
// cutting an exchange under way short), and exit 0 (2 for bad arguments, 3 when the port
// cannot be opened). Addresses are device addresses, 00..7F.

#include "cli.h"
#include "port_session.h"
#include "stop_signals.h"

#include "busmaster/QVAdrISServer.h"
#include "busmaster/device_base.h"
#include "framework/event_handler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

#include <memory>

namespace klv05::ctl {
namespace {

using busmaster::TQVAdrISServer;
using busmaster::TQVZentUrz;
using busmaster::TUrzSts;

// The KLV05 module's family member as the configurator knows it: by its program identifier.
class Klv05Module : public TQVZentUrz
{
public:
    using TQVZentUrz::TQVZentUrz;

protected:
    busmaster::TProgID GetProgID() override { return {1, 47, 2}; }
};

// Lines come as things happen, also into a pipe.
QString StatusName(TUrzSts s)
{
    switch (s) {
    case TUrzSts::usBrak:
        return QStringLiteral("usBrak");
    case TUrzSts::usOK:
        return QStringLiteral("usOK");
    case TUrzSts::usBadID:
        return QStringLiteral("usBadID");
    case TUrzSts::usReadSettings:
        return QStringLiteral("usReadSettings");
    }
    return QString();
}

int RunWatch(const ParsedArgs& a)
{
    if (a.positional.size() != 1)
        throw UsageError(QStringLiteral("watch needs one ADDR"));
    const uint8_t busAddress = ParseHexByte(a.positional[0]);
    if (busAddress > 0x7F)
        throw UsageError(QStringLiteral("ADDR is 00..7F"));
    const uint32_t seconds = ParseNumber(a, QStringLiteral("--seconds"), 0, 1000000);
    // Up to the master: the watched address gets a device object of its own below, and the
    // KLV05's device object would add its program checks to the bus.
    auto session = OpenSession(SessionSettings(a), ledmodule::kUpToMaster);
    if (!session)
        return kExitNoPort;
    TQVAdrISServer& master = session->Master();

    QElapsedTimer clock;
    clock.start();
    Klv05Module urz;
    TUrzSts shown = TUrzSts::usBrak;
    urz.OnUrzStsChange = framework::Handler([&](TUrzSts s) {
        if (s == shown)
            return; // the same status again (a re-identified device)
        shown = s;
        QString line = QStringLiteral("%1 %2").arg(clock.elapsed() / 1000.0, 0, 'f', 3).arg(StatusName(s));
        bool known = false;
        const auto pi = master.Sts_PodajProgInfo(busAddress, known);
        if (known && s != TUrzSts::usBrak)
            line += u' ' + pi.ToString_Short();
        PrintLineNow(line);
    });
    urz.SetAdres(busAddress);
    urz.SetAdrISServer(&master);

    StopSignals stop([] { QCoreApplication::quit(); });
    if (seconds > 0)
        QTimer::singleShot(std::chrono::seconds(seconds), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    urz.OnUrzStsChange = nullptr;
    return 0;
}

QString AddressHex(int busAddress)
{
    return QStringLiteral("%1H").arg(busAddress, 2, 16, QLatin1Char('0')).toUpper();
}

int RunSearch(const ParsedArgs& a)
{
    if (a.positional.size() != 0 && a.positional.size() != 2)
        throw UsageError(QStringLiteral("search takes no addresses or MIN and MAX"));
    // Devices sit at 00..7F; above are the broadcast and wildcard addresses and nothing
    // else (the link's own range is 00..7F as well).
    uint8_t min = 0, max = 0x7F;
    if (a.positional.size() == 2) {
        min = ParseHexByte(a.positional[0]);
        max = ParseHexByte(a.positional[1]);
        if (min > 0x7F || max > 0x7F)
            throw UsageError(QStringLiteral("MIN and MAX are 00..7F"));
        if (max < min)
            throw UsageError(QStringLiteral("MAX is below MIN"));
    }
    ledmodule::Klv05SessionSettings settings = SessionSettings(a);
    settings.link.MinAdres = min;
    settings.link.MaxAdres = max;
    auto session = OpenSession(settings, ledmodule::kUpToMaster);
    if (!session)
        return kExitNoPort;
    TQVAdrISServer& master = session->Master();
    master.SetOnSzukAdresSpr(
        framework::Handler([](uint8_t busAddress, bool present, const busmaster::TAdrISRec_Info& info) {
            if (present)
                PrintLineNow(QStringLiteral("%1 %2").arg(AddressHex(busAddress), info.ToString()));
        }));
    master.SetOnSzukKoniec(framework::Handler([](const busmaster::TSzukUrzList& list, bool) {
        QStringList found;
        for (int busAddress = 0; busAddress < 256; ++busAddress)
            if (list[busAddress].Jest)
                found << AddressHex(busAddress);
        PrintLineNow(found.isEmpty() ? QStringLiteral("brak") : found.join(QStringLiteral(", ")));
        QCoreApplication::quit();
    }));
    // The search ends with the result of the query under way; the link cuts that exchange
    // short (a silent address would otherwise take the timeout times every retransmission).
    StopSignals stop([&] {
        master.Szukanie_Przerwij();
        session->Link().ZakonczWszystko();
    });
    master.Szukanie_Start();
    if (master.SearchRunning())
        QCoreApplication::exec();
    return 0;
}

const CommandRegistration kWatch{{QStringLiteral("watch"), PortUsage() + QStringLiteral(" ADDR [--seconds S]"),
                                  RunWatch, {}, {}, PortOptions() << QStringLiteral("--seconds")}};
const CommandRegistration kSearch{
    {QStringLiteral("search"), PortUsage() + QStringLiteral(" [MIN MAX]"), RunSearch, {}, {}, PortOptions()}};

} // namespace
} // namespace klv05::ctl
