#include "port_session.h"

#include "serial/port_descriptor.h"
#include "serial/port_map.h"
#include "storage/QVDataStorageXML.h"
#include "storage/port_assignments.h"
#include "storage/settings_file.h"

#include <QCoreApplication>

#include <cstdio>
#include <mutex>

namespace klv05::ctl {

using namespace klv05::protocol;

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

QString PortUsage()
{
    return QStringLiteral("--port PORT [--baud B] [--timeout MS] [--retrans N] [--echo on|off]");
}

void UseConfiguratorPortNumbers()
{
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        storage::TQVDataStorageXml_WspolnyXML settings;
        settings.AutoZapis = false;
        settings.SetNazwaPliku(storage::SettingsFilePathFor(
            QCoreApplication::applicationDirPath() + QStringLiteral("/KLV05_Konfig"),
            qEnvironmentVariable("XDG_CONFIG_HOME")));
        auto& map = serial::TComPortMap::Global();
        map.LoadAssignments(storage::ReadPortAssignments(settings));
        map.Refresh();
    });
}

PortOptions ParsePortOptions(const ParsedArgs& a)
{
    if (!a.values.contains(QStringLiteral("--port")))
        throw UsageError(QStringLiteral("--port PORT is needed"));
    PortOptions o;
    o.baud = ParseNumber(a, QStringLiteral("--baud"), 9600, 0xFFFFFFFFu);
    o.timeout = static_cast<uint16_t>(ParseNumber(a, QStringLiteral("--timeout"), 100, 0xFFFF));
    o.retrans = static_cast<uint16_t>(ParseNumber(a, QStringLiteral("--retrans"), 5, 0xFFFF));
    o.echo = ParseChoice(QStringLiteral("--echo"), a.Value(QStringLiteral("--echo"), QStringLiteral("off")),
                         {QStringLiteral("on"), QStringLiteral("off")}) == QLatin1String("on");
    UseConfiguratorPortNumbers();
    o.portData = serial::PortDescriptorFor(a.Value(QStringLiteral("--port")));
    return o;
}

void PrintPortError(const serial::TComPort& port)
{
    QString text = port.LastErrTekst();
    if (!port.LastErrorDetail().isEmpty())
        text += QStringLiteral(": ") + port.LastErrorDetail();
    std::fprintf(stderr, "klv05ctl: %s\n", text.toUtf8().constData());
}

// Opens the port; prints the port's error text and returns nothing when it cannot.
std::unique_ptr<Session> OpenSession(const ParsedArgs& a)
{
    const PortOptions o = ParsePortOptions(a);
    auto s = std::make_unique<Session>();
    s->port = std::make_unique<serial::TComPort>();
    s->port->SetAutoReconnect(false);
    s->port->SetEventSynchronize({}); // no event loop runs while we wait for answers
    s->port->SetPortData(o.portData);
    s->port->SetBaudRate(o.baud);
    s->port->Open();
    if (!s->port->Connected()) {
        PrintPortError(*s->port);
        return nullptr;
    }
    s->link = std::make_unique<TQVAdrIS>();
    s->link->SetAdrEvSynch(false);
    s->link->SetTimeOut(o.timeout);
    s->link->SetRetrans(o.retrans);
    s->link->SetEcho_Odrzuc(o.echo);
    s->link->SetPort(s->port.get());
    return s;
}

} // namespace klv05::ctl
