// klv05-bench-monitor: what the protocol monitor costs the link. Not a test: it prints
// figures, the last line
//   monitor: exch/s=N exch_s_without=N ratio=R lines=N rss_mb=N
// A sender thread drives waiting exchanges (the module's program information) as fast as
// the link goes against the simulated module on a pty in this process, for a fixed time,
// first without and then with the monitor window open (offscreen); the main thread serves
// its event loop meanwhile, as in the program. exch/s: exchanges per second with the window;
// ratio: with / without; lines: the window's lines after the run; rss_mb: resident memory at
// the end. Before it, the memory a line takes: 100,000 lines taken into a window, counted
// by the allocator.
//
// Arguments: [seconds per run, default 5] [emulated baud rate, default 0 = as fast as the
// pty goes]

#include "bench_stats.h"
#include "demo_module.h"
#include "startup.h"

#include "link/adris_link.h"
#include "link/window_hooks.h"
#include "monitor/monitor_line.h"
#include "protocol/builders.h"
#include "serial/Comms.h"
#include "storage/QVDataStorageXML.h"
#include "ui/QVAdrISDebugForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <thread>

namespace {

using namespace klv05;

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

// Exchanges per second over `seconds`, sent from a worker while the main thread serves.
double Run(link::TQVAdrIS& link, double seconds, uint64_t& failures)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<uint64_t> done{0}, bad{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        auto answer = std::make_unique<protocol::TPaczka>();
        const protocol::TPaczka req = protocol::PodajPaczke_GetProgInfo(1);
        while (!stop.load()) {
            if (link.NadajPaczke(req, *answer) == protocol::TQVAdrISEventSt::aeAnswer)
                done.fetch_add(1);
            else
                bad.fetch_add(1);
        }
        finished = true;
    });
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    const uint64_t counted = done.load();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last exchange may need the main thread to finish.
    while (!finished.load()) {
        QEventLoop wait;
        QTimer::singleShot(5, &wait, &QEventLoop::quit);
        wait.exec();
    }
    sender.join();
    failures = bad.load();
    return double(counted) / elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    konfig::IdentifyProgram();
    QApplication app(argc, argv);
    konfig::PrepareApplication(app);
    QTemporaryDir dir;
    konfig::UseThrowawaySettings(dir);
    const double seconds = argc > 1 ? std::max(0.5, QByteArray(argv[1]).toDouble()) : 5.0;
    const uint32_t baud = argc > 2 ? QByteArray(argv[2]).toUInt() : 0;

    // Memory of a line: request and answer lines of the module's program information.
    {
        ui::TQVAdrISDebugForm form;
        auto req = std::make_unique<protocol::TPaczka>(protocol::PodajPaczke_GetProgInfo(1));
        auto ans = std::make_unique<protocol::TPaczka>();
        ans->Adres = 0x81;
        ans->IleDanych = 34;
        ans->UstawCrc();
        link::TAdrISDebugRec rec;
        rec.NazwaUrz = QStringLiteral("KLV05");
        constexpr int kLines = 100'000;
        const size_t before = HeapInUse();
        const double rssBefore = bench::ResidentMb();
        for (int i = 0; i < kLines; ++i) {
            rec.Kierunek = i % 2 ? 0 : 1;
            rec.Paczka = i % 2 ? ans.get() : req.get();
            form.PrzyjmijWpis(monitor::RecordEntry(rec, monitor::NowUs()));
        }
        const size_t after = HeapInUse();
        std::printf("memory: bytes_per_line=%.0f lines=%d rss_growth_mb=%.1f\n",
                    double(after - before) / kLines, kLines, bench::ResidentMb() - rssBefore);
    }

    konfig::TDemoModule demo;
    if (!konfig::StartDemoOrSay(demo, baud, "klv05-bench-monitor"))
        return 1;
    serial::TComPort port;
    port.SetPortData(demo.PortData());
    port.SetAutoReconnect(false);
    port.Open();
    if (!port.Connected()) {
        std::fprintf(stderr, "klv05-bench-monitor: %s\n", port.LastErrTekst().toUtf8().constData());
        return 1;
    }
    link::TQVAdrIS link;
    link.setObjectName(QStringLiteral("QVAdrIS1"));
    link.SetAdrEvSynch(false);
    link.SetEcho_Odrzuc(true);
    link.SetPort(&port);

    uint64_t badWithout = 0, badWith = 0, badHook = 0;
    const double without = Run(link, seconds, badWithout);
    // The hand-over alone: a hook that does nothing, so the window's own share shows.
    link.Debug_Attach([](const link::TAdrISDebugRec&) {});
    const double hookOnly = Run(link, seconds, badHook);
    link.Debug_Zamknij();
    std::printf("hand-over only: exch/s=%.0f ratio=%.2f\n", hookOnly, without > 0 ? hookOnly / without : 0.0);

    link::WindowHooks hooks = link::WindowHooks::Installed();
    hooks.ShowDebug = &ui::TQVAdrISDebugForm::Pokaz;
    link::WindowHooks::Install(hooks);
    link.Debug_Pokaz();
    ui::TQVAdrISDebugForm* form = ui::TQVAdrISDebugForm::LinkWindow(link);
    if (!form || !QTest::qWaitForWindowExposed(form)) {
        std::fprintf(stderr, "klv05-bench-monitor: the monitor did not open\n");
        return 1;
    }
    form->cbUstNewest->setChecked(true);
    const double with = Run(link, seconds, badWith);
    const int lines = form->Model()->Ile();
    std::printf("exchanges failed: without=%llu with=%llu (baud %u, %.1f s each)\n",
                static_cast<unsigned long long>(badWithout), static_cast<unsigned long long>(badWith), baud,
                seconds);
    std::printf("monitor: exch/s=%.0f exch_s_without=%.0f ratio=%.2f lines=%d rss_mb=%.0f\n", with, without,
                without > 0 ? with / without : 0.0, lines, bench::ResidentMb());
    form->close();
    return 0;
}
