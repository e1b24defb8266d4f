// klv05ctl monitor: the bus traffic as the protocol monitor shows it, one line per first
// transmission, retransmission and end of exchange, for a terminal, a pipe or a file; with
// --pcap also a capture for Wireshark (tools/wireshark/adris.lua decodes it).
//
// Given addresses are watched through the bus master as the configurator watches its
// module (the master's polling); without addresses the link only listens to its own
// exchanges, which are none: the port is held open and nothing is printed after the header.
// Runs until --seconds have passed, SIGINT/SIGTERM, or the reader of its lines goes away;
// the exchange under way is cut short and its end line written, then the port is closed
// and the capture is complete. Exit status 0, 2 for bad arguments, 3 when the port cannot
// be opened, 1 when the capture file cannot be written.

#include "cli.h"
#include "monitor_output.h"
#include "port_session.h"
#include "stop_signals.h"

#include "busmaster/QVAdrISServer.h"
#include "threads/wait_serving.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace klv05::ctl {
namespace {

// How long the end of an exchange cut short may take to come through.
constexpr uint32_t kEndOfExchangeMs = 2000;

void PrintMonitorError(const QString& text)
{
    std::fprintf(stderr, "klv05ctl: monitor: %s\n", text.toUtf8().constData());
}

// A device address, 00..7F in hexadecimal as every command takes it, "0x" allowed.
uint8_t ParseDeviceAddress(const QString& token)
{
    static const QRegularExpression form(QStringLiteral("^(0[xX])?[0-9A-Fa-f]{1,2}$"));
    uint value = 0x100;
    if (form.match(token).hasMatch())
        value = ParseHexByte(token);
    if (value > 0x7F)
        throw UsageError(QStringLiteral("\"%1\" is not a device address (hexadecimal 00..7F)")
                             .arg(token));
    return static_cast<uint8_t>(value);
}

// While it lives, a reader that goes away (`| head`, a Wireshark on a FIFO that was closed)
// makes writes fail instead of killing the command, so it still ends in order: the port
// closed, the capture complete.
class BrokenPipeAsError
{
public:
    BrokenPipeAsError()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &FBefore);
    }
    ~BrokenPipeAsError() { ::sigaction(SIGPIPE, &FBefore, nullptr); }
    BrokenPipeAsError(const BrokenPipeAsError&) = delete;
    BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

private:
    struct sigaction FBefore = {};
};

int RunMonitor(const ParsedArgs& a)
{
    std::vector<uint8_t> addresses;
    for (const QString& token : a.positional) {
        const uint8_t busAddress = ParseDeviceAddress(token);
        if (std::find(addresses.begin(), addresses.end(), busAddress) == addresses.end())
            addresses.push_back(busAddress);
    }
    const uint32_t seconds = ParseNumber(a, QStringLiteral("--seconds"), 0, 1000000);
    const QString pcapPath = a.Value(QStringLiteral("--pcap"));
    if (a.values.contains(QStringLiteral("--pcap")) && pcapPath.isEmpty())
        throw UsageError(QStringLiteral("--pcap needs a file name"));
    const ledmodule::Klv05SessionSettings settings = SessionSettings(a);

    // What the link's records reach outlives the session, whatever way the command ends.
    std::unique_ptr<QFile> capture = pcapPath.isEmpty() ? nullptr : std::make_unique<QFile>(pcapPath);
    MonitorOutput output(PrintLineNow, capture.get());
    int status = 0;
    const auto captureFailed = [&] {
        PrintMonitorError(QStringLiteral("%1: %2").arg(pcapPath, capture->errorString()));
        status = kExitFailed;
    };
    // A first transmission or a retransmission whose end has not come yet.
    bool underWay = false;

    // Without addresses nobody asks anything: the master would only stand idle.
    auto session = OpenSession(settings, addresses.empty() ? ledmodule::kPortAndLink : ledmodule::kUpToMaster);
    if (!session)
        return kExitNoPort;
    link::TQVAdrIS& link = session->Link();
    // Unbuffered: each record goes to the file in one write as it comes.
    if (capture && !capture->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        captureFailed();
        return status;
    }
    const BrokenPipeAsError brokenPipe;
    if (!output.Start()) {
        captureFailed();
        return status;
    }
    if (std::ferror(stdout))
        return 0; // nobody reads the lines

    link.Debug_Attach([&](const link::TAdrISDebugRec& rec) {
        underWay = rec.Kierunek != 0;
        if (!output.Take(rec) && status == 0) {
            captureFailed();
            QCoreApplication::quit();
        } else if (std::ferror(stdout)) {
            // The reader of the lines is gone: nothing more to say, so end as if stopped.
            QCoreApplication::quit();
        }
    });
    for (const uint8_t busAddress : addresses)
        session->Master().Sts_OdpytujUrz(busAddress, true);

    {
        StopSignals stop([] { QCoreApplication::quit(); });
        if (seconds > 0)
            QTimer::singleShot(std::chrono::seconds(seconds), [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }

    for (const uint8_t busAddress : addresses)
        session->Master().Sts_OdpytujUrz(busAddress, false);
    link.ZakonczWszystko();
    threads::WaitServing([&] { return !underWay; }, kEndOfExchangeMs);
    link.Debug_Zamknij();
    session.reset();
    if (capture)
        capture->close();
    return status;
}

const CommandRegistration kMonitor{
    {QStringLiteral("monitor"), PortUsage() + QStringLiteral(" [--seconds S] [--pcap FILE] [ADDR...]"), RunMonitor,
     QStringLiteral(
         "Prints the bus traffic as the protocol monitor shows it: the column header, then one line\n"
         "per first transmission (Tx), retransmission (TxR) and end of exchange (Rx), flushed line by line.\n"
         "ADDR: device addresses to watch through the bus master's polling, hexadecimal 00..7F as\n"
         "for the other commands (0x allowed).\n"
         "Without ADDR it only listens: the port and the link are open but nothing is sent, so nothing\n"
         "is printed after the header (the link shows only its own exchanges).\n"
         "--seconds S: end after S seconds (default: run until Ctrl-C or SIGTERM).\n"
         "--pcap FILE: also write each entry to FILE as a pcap capture (link type USER0), flushed per\n"
         "record; Wireshark decodes it with tools/wireshark/adris.lua."),
     {},
     PortOptions() << QStringLiteral("--seconds") << QStringLiteral("--pcap")}};

} // namespace
} // namespace klv05::ctl
