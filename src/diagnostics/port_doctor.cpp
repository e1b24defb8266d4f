/*
 * Works from the cheapest check to the slowest: the device node or converter first, then requests
 * sent at one speed after another. ExaminePort builds one Examination for a port; its Run resolves
 * the name, returns early when a check explains the fault, and probes only when none does.
 * Findings gather in one report in the order they are made, and go to the progress callback at the
 * same moment when one is set. ExaminePorts repeats this over the listed ports, and ReportLines
 * turns the finished reports into text.
 */
#include "diagnostics/port_doctor.h"

#include "diagnostics/port_checks.h"
#include "diagnostics/port_probe.h"

#include "protocol/builders.h"
#include "protocol/commands.h"
#include "protocol/records.h"
#include "serial/port_types.h"
#include "serial/port_descriptor.h"
#include "serial/port_list.h"
#include "serial/port_map.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace klv05::diagnostics {
namespace {

using namespace klv05::protocol;

// The port as the port component opens it, and the device node behind it where it has one.
struct Target
{
    // Given to ProbePort::Open even when a node is known; the node serves the checks and the
    // messages.
    QString descriptor;
    // Stays empty for anything but a path or a COM port, and that emptiness makes Run choose the
    // converter check.
    QString device;
};

Target Resolve(const QString& port)
{
    Target t;
    t.descriptor = serial::PortDescriptorFor(port);
    // A path is taken as typed, with no look into the port map, so the checks and messages name
    // the node the user gave.
    if (port.startsWith(u'/')) {
        t.device = port;
        return t;
    }
    const serial::TPortDescriptor d = serial::TPortDescriptor::Parse(t.descriptor);
    if (d.Typ == serial::tpCOM)
        t.device = serial::TComPortMap::Global().DevicePath(d.Numer);
    return t;
}

// Who answered a probe, and how.
struct Heard
{
    uint32_t baud = 0;
    bool bootloader = false;
    // Echo in the answering probe alone, unlike echoSeen in Probe, which gathers it over all
    // probes made.
    bool echo = false;
    std::unique_ptr<TPaczka> answer;
    int delayMs = -1;
};

// How long a probe at the configured speed waits for a late answer (a serial gateway on a
// slow network): answers later than this go unmeasured and the module seems silent.
constexpr uint16_t kLateAnswerMs = 600;

// Twice the delay seen, in steps of 50 ms: room for a network whose delay varies.
QString SlowText(int delayMs)
{
    // Adding 49 before the whole-number division rounds up to the next 50: a delay of 130 ms gives
    // 309 / 50 = 6, so 300, while 125 ms gives exactly 250. The cap of 10000 is reached from a
    // delay of 4976 ms.
    const int timeout = std::min(10000, (2 * delayMs + 49) / 50 * 50);
    return QStringLiteral("moduł odpowiada dopiero po %1 ms, później niż czas oczekiwania na odpowiedź: "
                          "ustaw „TimeOut [ms]” na %2 w „Serwis > Parametry AdrIS...” (klv05ctl --timeout %2)")
        .arg(delayMs)
        .arg(timeout);
}

QString SpeedList(const std::vector<uint32_t>& speeds)
{
    QStringList texts;
    for (const uint32_t s : speeds)
        texts << QString::number(s);
    return texts.join(QStringLiteral(", "));
}

QString EchoOnText()
{
    return QStringLiteral("linia odbija wysłane bajty (adapter RS-485), a odrzucanie echa jest "
                          "wyłączone: włącz „Odrzucaj echo” w „Serwis > Parametry AdrIS...” "
                          "(klv05ctl --echo on)");
}

QString EchoOffText()
{
    return QStringLiteral("linia nie odbija wysłanych bajtów, a odrzucanie echa jest włączone: "
                          "wyłącz „Odrzucaj echo” w „Serwis > Parametry AdrIS...” (klv05ctl --echo off)");
}

// The port as typed in a shell: "COM;3" would end the command at the semicolon.
QString ShellWord(const QString& text)
{
    // One character outside letters, digits and this set puts the whole word in single quotes.
    // COM;3 becomes 'COM;3', and a quote inside closes the string, adds an escaped quote and opens
    // it again: a'b becomes 'a'\''b'.
    static const QString plain = QStringLiteral("/._-+:=,@%");
    for (const QChar c : text)
        if (!c.isLetterOrNumber() && !plain.contains(c))
            return u'\'' + QString(text).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return text;
}

QString ProgramText(const TPaczka& answer)
{
    // A refusal is still a valid frame from the module, so the port counts as working; only its
    // data must not be decoded as program information.
    if ((answer.Komenda & kStsRefusal) != 0)
        return QStringLiteral("odmówił podania informacji o programie");
    TAdrISRec_ProgInfo info;
    answer.DekodujRec_ProgInfo(info);
    return info.ToString();
}

QString LoaderText(const TPaczka& answer)
{
    // An empty text lets the caller's sentence run on without brackets when the bootloader
    // refuses.
    if ((answer.Komenda & kStsRefusal) != 0)
        return QString();
    TAdrISRec_LdrInfo info;
    answer.DekodujRec_LdrInfo(info);
    return QStringLiteral(" (%1)").arg(info.Rec_Info.ToString());
}

// Holds references to the settings and both callbacks, so it must not outlive the call that made
// it; ExaminePort uses it as a temporary within one expression.
class Examination
{
public:
    Examination(const DoctorSettings& settings, const FindingProgress& progress, const StopAsked& stop)
        : S(settings), FProgress(progress), FStop(stop)
    {
    }

    // Good for one call per object, since each return moves FReport out and leaves the member
    // without its contents.
    PortReport Run()
    {
        FReport.port = S.port;
        const Target target = Resolve(S.port);
        FReport.device = target.device;
        // Exactly one of the two checks runs, chosen by whether a node is known. Probing comes
        // last because it opens the port itself and could not tell a missing node from a held one
        // as precisely.
        if (!target.device.isEmpty() && !CheckDevice(target.device))
            return std::move(FReport);
        if (target.device.isEmpty() && !CheckConverter(target.descriptor))
            return std::move(FReport);
        Probe(target);
        return std::move(FReport);
    }

private:
    void Add(Cause cause, const QString& text)
    {
        // The report is stored first, then its last element is lent to the callback. That
        // reference holds only during the call, since a later push_back may move the findings.
        FReport.findings.push_back({cause, text});
        if (FProgress)
            FProgress(FReport.port, FReport.findings.back());
    }
    // Asked between probes, not inside one, so a stop takes effect once the current wait has
    // ended. An unset callback means never stopped.
    bool Stopped() const { return FStop && FStop(); }

    // Node, permission, holders; false when one of them explains the fault.
    bool CheckDevice(const QString& device)
    {
        const NodeCheck node = CheckNode(device);
        switch (node.access) {
        case NodeAccess::Missing: {
            const Finding f = MissingFinding(device, SerialDevicesPresent());
            Add(f.cause, f.text);
            return false;
        }
        case NodeAccess::Denied: {
            const Finding f = PermissionFindingFor(device);
            Add(f.cause, f.text);
            return false;
        }
        case NodeAccess::NotSerial:
            Add(Cause::Missing, QStringLiteral("%1 nie jest portem szeregowym; dostępne porty: %2")
                                    .arg(device, SerialDevicesPresent().join(QStringLiteral(", "))));
            return false;
        // Exclusive, Locked and Failed are left for after the search for holders, because a
        // process name and number tell the user more than the bare error does.
        default:
            break;
        }
        // Runs even when the node opened without trouble: a program may hold it without a lock,
        // and its reads would take bytes from the probes.
        const std::vector<Holder> holders = FindHolders(device);
        for (const Holder& h : holders) {
            const Finding f = HolderFinding(h, device, UsbIdsOf(device));
            Add(f.cause, f.text);
        }
        if (!holders.empty())
            return false;
        // Reached only when no holder was found, for instance when the descriptors of the other
        // process are not readable by this user; the message then cannot name the program.
        if (node.access == NodeAccess::Exclusive || node.access == NodeAccess::Locked) {
            Add(Cause::Busy, QStringLiteral("port %1 jest zajęty przez inny program (np. drugi "
                                            "konfigurator lub klv05ctl); zamknij go")
                                 .arg(device));
            return false;
        }
        if (node.access == NodeAccess::Failed) {
            Add(Cause::Missing, QStringLiteral("nie można otworzyć %1: %2")
                                    .arg(device, QString::fromLocal8Bit(strerror(node.sysError))));
            return false;
        }
        return true;
    }

    // A converter reached through its library: is it plugged in, is it free.
    bool CheckConverter(const QString& descriptor)
    {
        const serial::TPortDescriptor d = serial::TPortDescriptor::Parse(descriptor);
        // Other kinds have nothing to look up here, so they pass on to Probe, where a failed open
        // reports the reason.
        if (d.Typ != serial::tpUSB)
            return true;
        QStringList present;
        for (const serial::PortEntry& p : serial::ListPorts(serial::dost_typy::tpUSB)) {
            // Only the serial number decides; a differing description does not matter. Both
            // outcomes of a match return, so after the loop the list holds every converter seen
            // and none of them is the one asked for.
            if (p.SerialNumber == d.SerNr) {
                if (!p.Busy)
                    return true;
                Add(Cause::Busy, QStringLiteral("konwerter USB %1 (%2) jest otwarty przez inny program; "
                                                "zamknij go")
                                     .arg(d.SerNr, p.Description));
                return false;
            }
            present << QStringLiteral("USB;%1;%2").arg(p.SerialNumber, p.Description);
        }
        const QString there = present.isEmpty() ? QStringLiteral("nie widać żadnego konwertera: sprawdź "
                                                                 "kabel USB i bibliotekę konwertera")
                                                : QStringLiteral("podłączone konwertery: %1")
                                                      .arg(present.join(QStringLiteral(", ")));
        Add(Cause::Missing, QStringLiteral("nie ma konwertera USB o numerze %1; %2").arg(d.SerNr, there));
        return false;
    }

    void Probe(const Target& target)
    {
        // The configured speed goes first and is not tried twice. With 19200 set the order is
        // 19200, 9600, 38400, 57600, 115200; with 4800 set there are six speeds.
        std::vector<uint32_t> speeds{S.baudRate};
        for (const uint32_t s : {9600u, 19200u, 38400u, 57600u, 115200u})
            if (s != S.baudRate)
                speeds.push_back(s);

        const TPaczka program = PodajPaczke_GetProgInfo(S.address);
        const uint8_t zero[] = {0x00};
        const TPaczka loader = PodajPaczke(S.bootloaderAddress, cmd::LdrGetInfo, zero, true,
                                           TTypPaczki::tp2b, TTypOdp::toNorm);
        bool echoSeen = false;
        bool garbageSeen = false;
        std::optional<Heard> heard;
        ProbePort port;
        // With the default 9600 b/s and 100 ms, a silent line costs two waits of 600 ms and then
        // eight of 100 ms, about 2 s plus the opening of the port. The first answer ends the
        // search, so slower and faster speeds after it stay untried.
        for (const uint32_t baud : speeds) {
            if (Stopped())
                return;
            // A failed open ends the whole examination, and what earlier speeds showed about echo
            // or stray bytes is not reported.
            if (!port.Open(target.descriptor, baud)) {
                Add(Cause::Busy, QStringLiteral("nie można otworzyć portu %1: %2")
                                     .arg(target.device.isEmpty() ? S.port : target.device, port.Error()));
                return;
            }
            // At the configured speed a late answer is waited for, and its delay measured.
            const uint16_t late = baud == S.baudRate ? kLateAnswerMs : 0;
            // The module's own address is asked before the bootloader's, so a bootloader finding
            // means that the normal address stayed silent at that speed.
            Reply app = port.Probe(program, S.timeoutMs, late);
            echoSeen |= app.echo;
            garbageSeen |= app.otherBytes;
            if (app.Answered()) {
                heard = Heard{baud, false, app.echo, std::move(app.answer), app.delayMs};
                break;
            }
            // Returning here adds no verdict, so the report may come back with no findings, and
            // Ok() is then false.
            if (Stopped())
                return;
            Reply boot = port.Probe(loader, S.timeoutMs, late);
            echoSeen |= boot.echo;
            garbageSeen |= boot.otherBytes;
            if (boot.Answered()) {
                heard = Heard{baud, true, boot.echo, std::move(boot.answer), boot.delayMs};
                break;
            }
            port.Close();
        }
        port.Close();

        if (!heard) {
            // Without an answer only the presence of an echo is reported. Its absence is no
            // evidence against the setting, as nothing may have reached the line; with discarding
            // on, the echo is just mentioned in the silent text.
            if (echoSeen && !S.echoDiscard)
                Add(Cause::Echo, EchoOnText());
            // Stray bytes at a single speed are enough to choose this verdict over silence.
            if (garbageSeen)
                Add(Cause::NotAdris,
                    QStringLiteral("przychodzą bajty, ale żadna poprawna ramka AdrIS (próbowane "
                                   "szybkości: %1 b/s): to nie moduł KLV05 albo inna parzystość "
                                   "lub szybkość; sprawdź, co jest podłączone do portu")
                        .arg(SpeedList(speeds)));
            else
                Add(Cause::Silent,
                    QStringLiteral("nic nie odpowiada pod adresem %1 ani pod adresem bootloadera %2 "
                                   "(próbowane szybkości: %3 b/s%4): sprawdź zasilanie modułu, "
                                   "przewody magistrali (A/B) i adres modułu")
                        .arg(S.address)
                        .arg(S.bootloaderAddress)
                        .arg(SpeedList(speeds),
                             echoSeen ? QStringLiteral("; linia odbija echo") : QString()));
            return;
        }
        // The findings from here on add up: a module heard at 19200 with 9600 set and the echo
        // setting wrong yields both an echo and a silent line, and no ok.
        if (heard->echo != S.echoDiscard)
            Add(Cause::Echo, (heard->echo ? EchoOnText() : EchoOffText()) +
                                 QStringLiteral("; %1 odpowiada przy %2 b/s")
                                     .arg(heard->bootloader ? QStringLiteral("bootloader modułu")
                                                            : QStringLiteral("moduł"))
                                     .arg(heard->baud));
        if (heard->baud != S.baudRate)
            Add(Cause::Silent,
                QStringLiteral("nic nie odpowiada przy %1 b/s; %2 odpowiada przy %3 b/s: ustaw "
                               "szybkość %3 w „Ustawienia > Port” (klv05ctl --baud %3)")
                    .arg(S.baudRate)
                    .arg(heard->bootloader ? QStringLiteral("bootloader modułu")
                                           : QStringLiteral("moduł"))
                    .arg(heard->baud));
        // With a time-out of 100 ms an answer after 130 ms is slow, one after exactly 100 ms is
        // not. Away from the configured speed no late wait is added, but bytes still arriving can
        // stretch the wait past the time-out.
        const bool slow = heard->delayMs > int(S.timeoutMs);
        if (slow)
            Add(Cause::Slow, SlowText(heard->delayMs));
        if (heard->bootloader) {
            // The last two texts go in through one arg call, so a percent sign followed by a digit
            // in the loader's text is not taken for a placeholder.
            Add(Cause::Bootloader,
                QStringLiteral("moduł odpowiada tylko pod adresem bootloadera %1%2: zapis nastaw "
                               "został przerwany; dokończ go: „Zapisz nastawy w moduliku” w "
                               "konfiguratorze albo klv05ctl --port %3 store FILE.klv")
                    .arg(S.bootloaderAddress)
                    .arg(LoaderText(*heard->answer), ShellWord(S.port)));
            return;
        }
        // Repeats the opposite of the three conditions above, so ok stands alone in its report and
        // PortReport::Ok() can look at the last finding only.
        if (heard->echo == S.echoDiscard && heard->baud == S.baudRate && !slow)
            Add(Cause::Ok, QStringLiteral("moduł pod adresem %1 odpowiada przy %2 b/s: %3")
                               .arg(S.address)
                               .arg(heard->baud)
                               .arg(ProgramText(*heard->answer)));
    }

    const DoctorSettings& S;
    const FindingProgress& FProgress;
    const StopAsked& FStop;
    PortReport FReport;
};

} // namespace

QString CauseKeyword(Cause cause)
{
    switch (cause) {
    case Cause::Missing:
        return QStringLiteral("missing");
    case Cause::Permission:
        return QStringLiteral("permission");
    case Cause::Busy:
        return QStringLiteral("busy");
    case Cause::Silent:
        return QStringLiteral("silent");
    case Cause::Echo:
        return QStringLiteral("echo");
    case Cause::NotAdris:
        return QStringLiteral("not-adris");
    case Cause::Bootloader:
        return QStringLiteral("bootloader");
    case Cause::Ok:
        return QStringLiteral("ok");
    case Cause::Slow:
        return QStringLiteral("slow");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

QString FindingLine(const Finding& finding)
{
    return CauseKeyword(finding.cause) + QStringLiteral(": ") + finding.text;
}

PortReport ExaminePort(const DoctorSettings& settings, const FindingProgress& progress,
                       const StopAsked& stop)
{
    return Examination(settings, progress, stop).Run();
}

std::vector<PortReport> ExaminePorts(const DoctorSettings& settings, const FindingProgress& progress,
                                     const StopAsked& stop)
{
    if (!settings.port.isEmpty())
        return {ExaminePort(settings, progress, stop)};
    std::vector<PortReport> reports;
    for (const serial::PortEntry& p : serial::ListPorts()) {
        if (stop && stop())
            break;
        // A copy per port, since only the port name differs. The name is written as text that
        // Resolve parses again, for instance COM;3 for number 3, so listed and typed ports take
        // the same path.
        DoctorSettings one = settings;
        one.port = p.Typ == serial::tpCOM
                       ? QStringLiteral("COM;%1").arg(p.Numer)
                       : serial::TPortDescriptor{serial::tpUSB, 0, p.SerialNumber, p.Description}.Text();
        reports.push_back(ExaminePort(one, progress, stop));
    }
    if (reports.empty()) {
        // Port and device stay empty here, which makes ReportLines leave out the heading. The
        // callback is called directly because no Examination made this finding.
        PortReport none;
        none.findings.push_back(MissingFinding(QString(), SerialDevicesPresent()));
        if (progress)
            progress(none.port, none.findings.back());
        reports.push_back(std::move(none));
    }
    return reports;
}

QStringList ReportLines(const std::vector<PortReport>& reports)
{
    QStringList lines;
    for (const PortReport& r : reports) {
        if (!r.port.isEmpty())
            lines << PortHeading(r.port, r.device);
        for (const Finding& f : r.findings)
            lines << FindingLine(f);
    }
    return lines;
}

QString PortDevice(const QString& port)
{
    // Shares Resolve with the examination, so a caller sees the same node that the checks use.
    return Resolve(port).device;
}

QString PortHeading(const QString& port, const QString& device)
{
    return device.isEmpty() || device == port ? QStringLiteral("port %1").arg(port)
                                              : QStringLiteral("port %1 (%2)").arg(port, device);
}

} // namespace klv05::diagnostics
