// klv05-bench-link [--exchanges N]
// Times GetProgInfo exchanges of our link against klv05-sim (a separate process on a pty),
// at full speed (sent with waiting, and once more without waiting, results taken from the
// link's event) and with the simulator holding the line at 115200 baud, and the same number
// of exchanges of a Modbus RTU master reading 8 holding registers from a slave process.
// The last line holds the figures; the ratios compare both stacks within this one run.

#include "bench_stats.h"
#include "sim_process.h"
#include "peer_modbus.h"

#include "link/adris_link.h"
#include "protocol/builders.h"
#include "protocol/frame_codec.h"
#include "serial/Comms.h"
#include "serial/port_map.h"

#include <QCoreApplication>
#include <QProcess>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

using namespace klv05;

constexpr uint32_t kWireBaud = 115200;
// A port write lasts the bytes' time on the line at the port's speed. At full speed the
// simulator takes bytes as fast as they come, and the port is set to a speed (a pty takes
// any) at which a frame's line time is below a microsecond, so only the stacks are timed.
constexpr uint32_t kFullSpeedBaud = 100'000'000;

using bench::SimProcess;

// How the exchanges are sent: with waiting (firmware programming; an idle link runs them
// in the sending thread), or without waiting and taking each result from OnAdrisEvent (the
// bus master; the link's worker thread runs them).
enum class SendMode { Waiting, Events };

// Our link: one run of `n` GetProgInfo exchanges, the port at `portBaud`, against a
// simulator that holds the line at `simBaud` (0: not at all).
bench::RunFigures RunLink(int n, uint32_t portBaud, uint32_t simBaud, SendMode mode,
                          size_t& wireBytes, QString& error)
{
    QStringList args;
    if (simBaud != 0)
        args << QStringLiteral("--baud") << QString::number(simBaud);
    SimProcess sim;
    if (!sim.Start(args)) {
        error = QStringLiteral("klv05-sim did not start");
        return {};
    }
    auto& map = serial::TComPortMap::Global();
    map.SetOverrides(QStringLiteral("99=%1").arg(sim.pty));
    // The bare port and link on purpose, not the configurator's chain: the link alone is timed.
    serial::TComPort port;
    port.SetPortData(QStringLiteral("COM;99"));
    port.SetBaudRate(portBaud);
    port.SetAutoReconnect(false);
    port.Open();
    if (!port.Connected()) {
        error = port.LastErrTekst();
        return {};
    }
    klv05::link::TQVAdrIS link;
    link.SetAdrEvSynch(false);
    link.SetPort(&port);
    const protocol::TPaczka request = protocol::PodajPaczke_GetProgInfo(1);
    auto answer = std::make_unique<protocol::TPaczka>();
    // One exchange outside the timing, to size the frames and warm up.
    if (link.NadajPaczke(request, *answer) != protocol::TQVAdrISEventSt::aeAnswer) {
        error = QStringLiteral("no answer from the simulator");
        return {};
    }
    wireBytes = protocol::EncodeFrame(request, false).size() + answer->IleDanych + 4u;
    if (mode == SendMode::Waiting)
        return bench::TimeExchanges(n, [&] {
            return link.NadajPaczke(request, *answer) == protocol::TQVAdrISEventSt::aeAnswer;
        });

    std::mutex lock;
    std::condition_variable delivered;
    uint64_t results = 0;
    protocol::TQVAdrISEventSt last = protocol::TQVAdrISEventSt::aePrzerwano;
    link.SetOnAdrisEvent([&](QObject*, protocol::TQVAdrISEventSt ev, const protocol::TPaczka&) {
        {
            std::lock_guard guard(lock);
            last = ev;
            ++results;
        }
        delivered.notify_one();
    });
    return bench::TimeExchanges(n, [&] {
        std::unique_lock guard(lock);
        const uint64_t want = results + 1;
        guard.unlock();
        if (!link.Nadaj(request, QString()))
            return false;
        guard.lock();
        delivered.wait(guard, [&] { return results >= want; });
        return last == protocol::TQVAdrISEventSt::aeAnswer;
    });
}

void Print(const char* name, const bench::RunFigures& f)
{
    std::printf("%-18s n=%zu fail=%d exch/s=%.0f p50_us=%lld p99_us=%lld cpu_us=%lld\n", name,
                f.latencyUs.size(), f.failures, f.ExchangesPerSecond(),
                (long long)f.Percentile(50), (long long)f.Percentile(99),
                (long long)f.CpuPerExchangeUs());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int n = 2000;
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(QStringLiteral("--exchanges"));
    if (at > 0 && at + 1 < args.size())
        n = args[at + 1].toInt();
    if (n <= 0) {
        std::fprintf(stderr, "usage: klv05-bench-link [--exchanges N]\n");
        return 2;
    }

    QString error;
    size_t wireBytes = 0;
    const bench::RunFigures fast =
        RunLink(n, kFullSpeedBaud, 0, SendMode::Waiting, wireBytes, error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "link at full speed: %s\n", qPrintable(error));
        return 1;
    }
    Print("link full speed", fast);
    const bench::RunFigures events =
        RunLink(n, kFullSpeedBaud, 0, SendMode::Events, wireBytes, error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "link through events: %s\n", qPrintable(error));
        return 1;
    }
    Print("link via events", events);
    const bench::RunFigures slow =
        RunLink(n, kWireBaud, kWireBaud, SendMode::Waiting, wireBytes, error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "link at %u baud: %s\n", kWireBaud, qPrintable(error));
        return 1;
    }
    Print("link 115200 baud", slow);
    std::string peerError;
    const bench::RunFigures peer = bench::RunModbusPeer(n, peerError);
    if (!peerError.empty()) {
        std::fprintf(stderr, "modbus peer: %s\n", peerError.c_str());
        return 1;
    }
    Print("modbus rtu peer", peer);

    // 10 bit times per byte, request and answer.
    const double wireUs = double(wireBytes) * 10.0 * 1e6 / kWireBaud;
    const double wireRatio = double(slow.Percentile(50)) / wireUs;
    const double peerRatio = double(fast.Percentile(50)) / double(std::max<int64_t>(1, peer.Percentile(50)));
    std::printf("wire: %zu bytes per exchange = %.0f us at %u baud; peer cpu_us=%lld\n", wireBytes,
                wireUs, kWireBaud, (long long)peer.CpuPerExchangeUs());
    std::printf("link: exch/s=%.0f p50_us=%lld p99_us=%lld cpu_us=%lld wire_ratio_115200=%.2f "
                "peer_p50_us=%lld peer_ratio=%.2f\n",
                fast.ExchangesPerSecond(), (long long)fast.Percentile(50),
                (long long)fast.Percentile(99), (long long)fast.CpuPerExchangeUs(), wireRatio,
                (long long)peer.Percentile(50), peerRatio);
    return fast.failures + events.failures + slow.failures + peer.failures == 0 ? 0 : 1;
}
