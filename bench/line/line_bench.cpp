// klv05-bench-line [--stores N] [--seed S] [--long-timeout MS] [RATE...]
// Stores a configuration, and previews one of its outputs, again and again through a line
// that damages bytes: a relay between the configurator's port and a simulated KLV05 (an
// RS-485 line with its echo) that flips a bit of, drops, doubles or holds back a byte, each
// fault at a quarter of RATE per byte (seeded, so a run can be repeated). Every store gets a
// configuration of its own, and the simulated flash is read after it: a store that said OK
// without a warning while the flash holds another record is a false OK, which only damage
// that keeps the frame's 8-bit sum can cause. The rates default to 0.001 0.003 0.01;
// --long-timeout is the programmer's time-out while it writes (the configurator's 10 s makes
// each lost page frame cost 10 s; 1000 by default). Not a test: it prints figures, per rate
//   preview: rate=R sent=N answered=N failed=N
//   store: rate=R line_frames=N warned_wrong=N failed_wrong=N hung=N
//   line: rate=R stores=N ok=N warned=N failed=N false_ok=N median_s=S max_s=S
// ok: OK without a warning; warned: OK with the line's warning (or the module not running
// its program); failed: any other status; hung: a store still running after two minutes
// (stopped, counted failed).

#include "line_relay.h"

#include "busmaster/QVAdrISServer.h"
#include "firmware/QVFirmwareFlash.h"
#include "framework/event_handler.h"
#include "ledmodule/klv05_device.h"
#include "ledmodule/klv05_session.h"
#include "ledmodule/module_store.h"
#include "ledmodule/simple_konfig.h"
#include "serial/port_map.h"
#include "sim/bus.h"
#include "sim/klv05_device.h"
#include "threads/wait_serving.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace klv05;
using ledmodule::TQVZentUrz_01_047_02_KLV05;
using ledmodule::TSimple_Konfig;

constexpr uint32_t kKonfigAddress = 0x08007C00;
constexpr uint32_t kStoreLimitMs = 120000;

struct RateFigures
{
    int previews = 0, answered = 0, previewFailed = 0;
    int stores = 0, ok = 0, warned = 0, failed = 0, falseOk = 0, warnedWrong = 0, failedWrong = 0, hung = 0;
    uint64_t lineFrames = 0;
    std::vector<double> seconds;
};

TSimple_Konfig RandomKonfig(std::mt19937& random)
{
    TSimple_Konfig k;
    k.Pattern_Max = uint8_t(1 + random() % 32);
    k.CzasDiv_100ms = uint16_t(random() % 1000);
    for (auto& led : k.Ledy) {
        led.cfg = uint8_t(random() & 0x0F) | ledmodule::kCfgUsed;
        led.Pattern = uint32_t(random());
        led.MaxJasnosc = uint8_t(random() % 101);
        led.CzasFadeDiv = uint16_t(random() % 500);
    }
    return k;
}

std::vector<uint8_t> FlashRecord(sim::Bus& bus)
{
    std::vector<uint8_t> out;
    bus.With<sim::Klv05Device>(1, [&](sim::Klv05Device& d) {
        const auto& image = d.Bootloader().Flash();
        const auto at = image.begin() + (kKonfigAddress - d.Bootloader().FlashBase());
        out.assign(at, at + TSimple_Konfig::kSize);
    });
    return out;
}

// The module in its program, or the KLV05's bootloader after a store that failed (then
// *inProgram is false); false when neither answers.
bool FindModule(ledmodule::Klv05Session& chain, protocol::TAdrISRec_ProgInfo* info, bool* inProgram)
{
    // The device object's status may still say OK of a module that a failed store left in
    // its bootloader: its program is asked.
    TQVZentUrz_01_047_02_KLV05& moduleDevice = chain.Device();
    threads::WaitServing([&] { return moduleDevice.UrzOK(); }, 3000);
    if (moduleDevice.UrzOK() && ledmodule::ModuleRunsItsProgram(moduleDevice, 1000)) {
        *info = moduleDevice.UrzProgInfo().Info;
        *inProgram = true;
        return true;
    }
    *inProgram = false;
    chain.Master().SetAdrIS(nullptr);
    chain.Master().WaitForExchangeEnd(threads::WaitForever);
    const bool found = chain.Programmer().CheckInfo() && chain.Programmer().ProgSts() == firmware::psBootloader;
    chain.Master().SetAdrIS(&chain.Link());
    if (!found)
        return false;
    *info = chain.Programmer().AdrISRec_ProgInfo();
    info->ID_Program = 2; // the KLV05's program, as its bootloader does not say
    return true;
}

void Preview(TQVZentUrz_01_047_02_KLV05& moduleDevice, const TSimple_Konfig& k, uint8_t nr, RateFigures& f)
{
    std::atomic<int> result{-1};
    moduleDevice.FOnAdrisEvent = [&](busmaster::TQVCustomAdrISClient*, protocol::TQVAdrISEventSt ev, const protocol::TPaczka&,
                              const protocol::TPaczka& out, int32_t) {
        if (out.Komenda == TQVZentUrz_01_047_02_KLV05::kLedCommand)
            result = int(ev);
    };
    ++f.previews;
    if (moduleDevice.WyslijLED(nr, k.Ledy[nr]))
        threads::WaitServing([&] { return result.load() >= 0; }, 20000);
    moduleDevice.FOnAdrisEvent = nullptr;
    if (result.load() != int(protocol::TQVAdrISEventSt::aeAnswer))
        std::fprintf(stderr, "preview %d: %s\n", f.previews,
                     result.load() < 0 ? "no result" : qPrintable(protocol::PodajTekstEventu(protocol::TQVAdrISEventSt(result.load()))));
    if (result.load() == int(protocol::TQVAdrISEventSt::aeAnswer))
        ++f.answered;
    else
        ++f.previewFailed;
}

void StoreOnce(ledmodule::Klv05Session& chain, sim::Bus& bus, const TSimple_Konfig& k,
               const protocol::TAdrISRec_ProgInfo& info, RateFigures& f)
{
    firmware::TQVFirmwareFlash& qvff = chain.Programmer();
    std::atomic<int> status{-1};
    std::atomic<uint16_t> devError{0};
    qvff.OnFlashEnd = framework::Handler([&](firmware::TFlashEndStatus s, uint16_t e) {
        status = int(s);
        devError = e;
    });
    const QByteArray record = TQVZentUrz_01_047_02_KLV05::RecordForModule(k);
    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        chain.Store(record, info);
        done = true;
    });
    const bool inTime = threads::WaitServing([&] { return done.load(); }, kStoreLimitMs);
    if (!inTime) {
        ++f.hung;
        qvff.Przerwij();
        threads::WaitServing([&] { return done.load(); });
    }
    worker.join();
    qvff.OnFlashEnd = nullptr;
    f.seconds.push_back(double(clock.elapsed()) / 1000.0);
    ++f.stores;

    const uint32_t frames = qvff.LastLineTroubles().Frames();
    f.lineFrames += frames;
    const bool saidOk = inTime && status.load() == int(firmware::feOK);
    const bool running = saidOk && ledmodule::ModuleRunsItsProgram(chain.Device(), qvff.WaitInfoTimeOut());
    const std::vector<uint8_t> flash = FlashRecord(bus);
    const bool right = flash.size() == std::size_t(record.size())
                       && std::equal(flash.begin(), flash.end(), reinterpret_cast<const uint8_t*>(record.constData()));
    // Each store on stderr, for a look at what went wrong.
    std::fprintf(stderr, "store %d: %s, line frames %u%s%s\n", f.stores,
                 qPrintable(ledmodule::StatusText(firmware::TFlashEndStatus(std::max(0, status.load())), devError)),
                 frames, saidOk && !running ? ", program not running" : "", right ? "" : ", flash holds another record");
    if (!saidOk) {
        ++f.failed;
        f.failedWrong += !right;
    } else if (frames > 0 || !running) {
        ++f.warned;
        f.warnedWrong += !right;
    } else {
        ++f.ok;
        f.falseOk += !right;
    }
}

bool RunRate(double rate, int stores, uint64_t seed, uint16_t longTimeout, RateFigures& f)
{
    sim::Bus bus;
    if (!bus.AddKlv05(1))
        return false;
    bus.SetEcho(true); // an RS-485 adapter, as the configurator expects
    sim::SimError error = sim::SimError::Ok;
    const QString pty = bus.Start(&error);
    if (pty.isEmpty()) {
        std::fprintf(stderr, "klv05-bench-line: the simulator did not start: %s\n", qPrintable(sim::toString(error)));
        return false;
    }
    test::LineFaults faults;
    faults.flipRate = faults.dropRate = faults.doubleRate = faults.stallRate = rate / 4;
    faults.seed = seed;
    test::LineRelay relay(pty, faults);
    if (relay.HostPath().isEmpty()) {
        std::fprintf(stderr, "klv05-bench-line: %s\n", qPrintable(relay.Error()));
        return false;
    }
    serial::TComPortMap::Global().SetOverrides(QStringLiteral("97=%1").arg(relay.HostPath()));
    ledmodule::Klv05SessionSettings settings; // the configurator's
    settings.port.PortData = QStringLiteral("COM;97");
    settings.programmer.AdrIS_TimeOut_Long = longTimeout;
    ledmodule::Klv05Session chain(settings);
    if (!chain.Open()) {
        std::fprintf(stderr, "klv05-bench-line: %s\n", qPrintable(chain.Port().LastErrTekst()));
        return false;
    }
    std::mt19937 random{uint32_t(seed)};
    for (int i = 0; i < stores; ++i) {
        const TSimple_Konfig k = RandomKonfig(random);
        protocol::TAdrISRec_ProgInfo info;
        bool inProgram = false;
        if (!FindModule(chain, &info, &inProgram)) {
            ++f.stores;
            ++f.failed;
            continue;
        }
        if (inProgram)
            Preview(chain.Device(), k, uint8_t(i % TSimple_Konfig::kLedCount), f);
        StoreOnce(chain, bus, k, info, f);
    }
    return true;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int stores = 20;
    uint64_t seed = 1;
    uint16_t longTimeout = 1000;
    std::vector<double> rates;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QStringLiteral("--stores") && i + 1 < args.size())
            stores = args[++i].toInt(&ok);
        else if (args[i] == QStringLiteral("--seed") && i + 1 < args.size())
            seed = args[++i].toULongLong(&ok);
        else if (args[i] == QStringLiteral("--long-timeout") && i + 1 < args.size())
            longTimeout = args[++i].toUShort(&ok);
        else
            rates.push_back(args[i].toDouble(&ok));
        if (!ok || stores <= 0 || longTimeout == 0 || (!rates.empty() && (rates.back() < 0 || rates.back() >= 1))) {
            std::fprintf(stderr, "usage: klv05-bench-line [--stores N] [--seed S] [--long-timeout MS] [RATE...]"
                                 "   (RATE 0..1 per byte)\n");
            return 2;
        }
    }
    if (rates.empty())
        rates = {0.001, 0.003, 0.01};

    for (const double rate : rates) {
        RateFigures f;
        if (!RunRate(rate, stores, seed, longTimeout, f))
            return 1;
        const double most = f.seconds.empty() ? 0 : *std::max_element(f.seconds.begin(), f.seconds.end());
        std::printf("preview: rate=%g sent=%d answered=%d failed=%d\n", rate, f.previews, f.answered, f.previewFailed);
        std::printf("store: rate=%g line_frames=%llu warned_wrong=%d failed_wrong=%d hung=%d\n", rate,
                    (unsigned long long)f.lineFrames, f.warnedWrong, f.failedWrong, f.hung);
        std::printf("line: rate=%g stores=%d ok=%d warned=%d failed=%d false_ok=%d median_s=%.2f max_s=%.2f\n", rate,
                    f.stores, f.ok, f.warned, f.failed, f.falseOk, Median(f.seconds), most);
        std::fflush(stdout);
    }
    return 0;
}
