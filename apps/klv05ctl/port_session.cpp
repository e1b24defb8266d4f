/*
 * Turns the port options that commands share into settings, for a Klv05Session or for the port
 * doctor, and opens the session. SessionSettings and DoctorSettingsFrom both start from a default
 * Klv05SessionSettings and lay the given options over it. They check the numbers and the echo
 * choice first, so a usage error is thrown before the configurator's settings file is read.
 * OpenSession then takes the finished settings; a port that does not open is reported on stderr
 * and as a null pointer, not as an exception.
 */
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

QStringList PortOptions()
{
    return {QStringLiteral("--port"), QStringLiteral("--baud"), QStringLiteral("--timeout"),
            QStringLiteral("--retrans"), QStringLiteral("--echo")};
}

uint32_t ParseNumber(const ParsedArgs& a, const QString& option, uint32_t fallback, uint32_t max)
{
    // Only a missing option takes the fallback, which is not checked against max. An option given
    // with empty text goes on to toUInt, fails there and is a usage error.
    if (!a.values.contains(option))
        return fallback;
    bool ok = false;
    const uint32_t v = a.Value(option).toUInt(&ok);
    // toUInt reads decimal and clears ok for signs below zero, stray text and values over 32 bits.
    // With max 0xFFFF, 65535 passes and 65536 throws, which keeps the callers' casts to uint16_t
    // lossless.
    if (!ok || v > max)
        throw UsageError(QStringLiteral("%1 takes a number up to %2").arg(option).arg(max));
    return v;
}

uint32_t ParseBaud(const ParsedArgs& a, uint32_t fallback)
{
    // A tty set to 0 baud hangs up the line instead of talking at any speed.
    const uint32_t baud = ParseNumber(a, QStringLiteral("--baud"), fallback, 0xFFFFFFFFu);
    // Tested after the fallback is applied, so a fallback of 0 is refused as well.
    if (baud == 0)
        throw UsageError(QStringLiteral("--baud takes a speed above 0"));
    return baud;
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
        // Built from this executable's directory, so the directory the command is started in makes
        // no difference.
        settings.SetNazwaPliku(storage::SettingsFilePathFor(
            QCoreApplication::applicationDirPath() + QStringLiteral("/KLV05_Konfig"),
            qEnvironmentVariable("XDG_CONFIG_HOME")));
        auto& map = serial::TComPortMap::Global();
        map.LoadAssignments(storage::ReadPortAssignments(settings));
        map.Refresh();
    });
}

diagnostics::DoctorSettings DoctorSettingsFrom(const ParsedArgs& a)
{
    // The configurator keeps no speed or echo setting of its own in its settings file, only
    // the port: its table is what it works with.
    const ledmodule::Klv05SessionSettings table;
    diagnostics::DoctorSettings s;
    s.baudRate = ParseBaud(a, table.port.BaudRate);
    s.timeoutMs = static_cast<uint16_t>(ParseNumber(a, QStringLiteral("--timeout"), table.link.TimeOut, 0xFFFF));
    // The table's setting is put into words so that the default and a typed value pass through the
    // same check and the same comparison with "on".
    s.echoDiscard = ParseChoice(QStringLiteral("--echo"),
                                a.Value(QStringLiteral("--echo"),
                                        table.link.Echo_Odrzuc ? QStringLiteral("on") : QStringLiteral("off")),
                                {QStringLiteral("on"), QStringLiteral("off")}) == QLatin1String("on");
    s.address = table.device.Adres;
    s.bootloaderAddress = table.programmer.BL_Adres;
    UseConfiguratorPortNumbers();
    s.port = a.Value(QStringLiteral("--port"));
    return s;
}

void PrintPortError(const serial::TComPort& port)
{
    QString text = port.LastErrTekst();
    if (!port.LastErrorDetail().isEmpty())
        text += QStringLiteral(": ") + port.LastErrorDetail();
    std::fprintf(stderr, "klv05ctl: %s\n", text.toUtf8().constData());
}

ledmodule::Klv05SessionSettings SessionSettings(const ParsedArgs& a)
{
    if (!a.values.contains(QStringLiteral("--port")))
        throw UsageError(QStringLiteral("--port PORT is needed"));
    ledmodule::Klv05SessionSettings s;
    s.port.BaudRate = ParseBaud(a, s.port.BaudRate);
    s.link.TimeOut = static_cast<uint16_t>(ParseNumber(a, QStringLiteral("--timeout"), s.link.TimeOut, 0xFFFF));
    s.link.Retrans = static_cast<uint16_t>(ParseNumber(a, QStringLiteral("--retrans"), s.link.Retrans, 0xFFFF));
    s.link.Echo_Odrzuc = ParseChoice(QStringLiteral("--echo"), a.Value(QStringLiteral("--echo"), QStringLiteral("off")),
                                     {QStringLiteral("on"), QStringLiteral("off")}) == QLatin1String("on");
    UseConfiguratorPortNumbers();
    s.port.PortData = serial::PortDescriptorFor(a.Value(QStringLiteral("--port")));
    s.port.AutoReconnect = false;
    s.port.EventSynchronize = {};
    s.master.Szukanie_PokazForme = false;
    return s;
}

std::unique_ptr<ledmodule::Klv05Session> OpenSession(const ledmodule::Klv05SessionSettings& settings,
                                                     ledmodule::Klv05SessionParts parts)
{
    auto session = std::make_unique<ledmodule::Klv05Session>(settings, nullptr, parts);
    if (!session->Open()) {
        // The error text lives in the session's port, so it is printed before the return destroys
        // the session.
        PrintPortError(session->Port());
        return nullptr;
    }
    return session;
}

} // namespace klv05::ctl
