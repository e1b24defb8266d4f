// klv05-bench-master [--exchanges N] [--idle-seconds S] [--window W]
// The bus master against klv05-sim (a separate process on a pty), in one run:
//   - client packets answered through the master at full speed (delivery pause 0, answers
//     in the delivery threads, each answer sending the next packet, W packets on their way
//     at any time, 8 by default so the queue never runs dry), and the same number of
//     waiting sends straight on the link with the master detached. With only one or two
//     packets on their way every exchange waits for two thread wake-ups (the delivery
//     thread's and the link worker's), which a waiting send on the link does not have;
//   - the CPU time of this process while it idles S seconds (default 10) with one watched
//     address and the port closed, and again with one module connected and polled.
// The last line holds the figures.

#include "bench_stats.h"
#include "sim_process.h"

#include "busmaster/QVAdrISServer.h"
#include "busmaster/QVCustomAdrISClient.h"
#include "busmaster/device_base.h"
#include "ledmodule/klv05_session.h"
#include "link/adris_link.h"
#include "protocol/builders.h"
#include "serial/port_map.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace klv05;
using Clock = std::chrono::steady_clock;

using bench::SimProcess;

class Modul : public busmaster::TQVZentUrz
{
public:
    using TQVZentUrz::TQVZentUrz;

protected:
    busmaster::TProgID GetProgID() override { return {1, 47, 2}; }
};

// Serves the event loop until done() or the timeout.
bool Serve(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Process CPU in percent of one core over `seconds` of an idle event loop.
double IdleCpuPercent(int seconds)
{
    const int64_t cpu0 = bench::ProcessCpuUs();
    const auto t0 = Clock::now();
    QTimer::singleShot(std::chrono::seconds(seconds), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    const double wallUs = double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
    return double(bench::ProcessCpuUs() - cpu0) * 100.0 / wallUs;
}

// Client packets through the master, `window` of them queued at any time; exchanges per second.
double ThroughMaster(busmaster::TQVAdrISServer& master, int n, int window, int& failures)
{
    busmaster::TQVCustomAdrISClient client;
    client.SetAdrEvSynch(false);
    client.SetAdrISServer(&master);
    const protocol::TPaczka request = protocol::PodajPaczke_GetProgInfo(1);
    std::atomic<int> sent{0}, answered{0}, bad{0};
    auto send = [&] {
        const int i = sent.fetch_add(1);
        if (i < n)
            client.WyslijPaczkeEx(request, i, 0, 0, false, busmaster::TCzekajNaWykonanieOnAns::tcAuto, false, false);
    };
    client.FOnAdrisEvent = [&](busmaster::TQVCustomAdrISClient*, protocol::TQVAdrISEventSt ev,
                               const protocol::TPaczka& in, const protocol::TPaczka&, int32_t) {
        if (ev != protocol::TQVAdrISEventSt::aeAnswer || in.IleDanych != 34)
            ++bad;
        ++answered;
        send();
    };
    const auto t0 = Clock::now();
    for (int i = 0; i < window; ++i)
        send();
    Serve([&] { return answered.load() >= n; }, std::chrono::seconds(120));
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    failures += bad.load() + (n - answered.load());
    client.FOnAdrisEvent = nullptr;
    client.SetAdrISServer(nullptr);
    return double(answered.load()) / s;
}

// Waiting sends straight on the link, from a thread of their own; exchanges per second.
double Direct(klv05::link::TQVAdrIS& link, int n, int& failures)
{
    const protocol::TPaczka request = protocol::PodajPaczke_GetProgInfo(1);
    std::atomic<bool> done{false};
    double rate = 0;
    std::thread sender([&] {
        auto answer = std::make_unique<protocol::TPaczka>();
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            if (link.NadajPaczke(request, *answer) != protocol::TQVAdrISEventSt::aeAnswer)
                ++failures;
        rate = n / std::chrono::duration<double>(Clock::now() - t0).count();
        done = true;
    });
    Serve([&] { return done.load(); }, std::chrono::seconds(120));
    sender.join();
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int n = 3000;
    int idleSeconds = 10;
    int window = 8;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--exchanges"))
            n = args[++i].toInt();
        else if (args[i] == QLatin1String("--idle-seconds"))
            idleSeconds = args[++i].toInt();
        else if (args[i] == QLatin1String("--window"))
            window = args[++i].toInt();
    }
    if (n <= 0 || idleSeconds <= 0 || window <= 0) {
        std::fprintf(stderr, "usage: klv05-bench-master [--exchanges N] [--idle-seconds S] [--window W]\n");
        return 2;
    }

    SimProcess sim;
    if (!sim.Start({QStringLiteral("--device"), QStringLiteral("klv05@1")})) {
        std::fprintf(stderr, "klv05-bench-master: klv05-sim did not start\n");
        return 1;
    }
    serial::TComPortMap::Global().SetOverrides(QStringLiteral("98=%1").arg(sim.pty));
    // The configurator's chain up to the master; the module gets a plain device object below
    // (the KLV05's would add its program checks to what is timed).
    ledmodule::Klv05SessionSettings settings;
    settings.port.PortData = QStringLiteral("COM;98");
    settings.port.BaudRate = 115200; // the speed these figures have always been taken at
    settings.port.AutoReconnect = false;
    settings.link.Echo_Odrzuc = false; // the simulator does not echo
    ledmodule::Klv05Session session(settings, nullptr, ledmodule::kUpToMaster);
    if (!session.Open()) {
        std::fprintf(stderr, "klv05-bench-master: %s\n", qPrintable(session.Port().LastErrTekst()));
        return 1;
    }
    klv05::link::TQVAdrIS& link = session.Link();
    busmaster::TQVAdrISServer& master = session.Master();

    // The module present, as a device object would make it.
    Modul moduleDevice;
    moduleDevice.SetAdres(1);
    moduleDevice.SetAdrISServer(&master);
    if (!Serve([&] { return moduleDevice.UrzOK(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "klv05-bench-master: the module did not connect\n");
        return 1;
    }

    int failures = 0;
    ThroughMaster(master, n / 10, window, failures); // warm-up
    failures = 0;
    const double viaMaster = ThroughMaster(master, n, window, failures);

    master.SetAdrIS(nullptr);
    master.WaitForExchangeEnd(5000);
    // Straight on the link on purpose: the ratio's reference path, without the master.
    Direct(link, n / 10, failures); // warm-up
    failures = 0;
    const double direct = Direct(link, n, failures);
    master.SetAdrIS(&link);
    std::printf("through the master: %.0f exchanges/s, straight on the link: %.0f exchanges/s, %d failed\n",
                viaMaster, direct, failures);

    // Idle: the module connected and polled.
    Serve([&] { return moduleDevice.UrzOK(); }, std::chrono::seconds(10));
    const double polled = IdleCpuPercent(idleSeconds);
    std::printf("idle, module polled: %.3f %% of one core\n", polled);

    // Idle: the port closed, the address still watched.
    session.Port().Close();
    Serve([&] { return moduleDevice.UrzSts() == busmaster::TUrzSts::usBrak; }, std::chrono::seconds(10));
    const double closed = IdleCpuPercent(idleSeconds);
    std::printf("idle, port closed: %.3f %% of one core\n", closed);

    std::printf("master: exch/s=%.0f direct_exch/s=%.0f ratio=%.2f idle_cpu_closed_pct=%.3f idle_cpu_polled_pct=%.3f\n",
                viaMaster, direct, viaMaster > 0 ? direct / viaMaster : 0.0, closed, polled);
    return failures == 0 ? 0 : 1;
}
