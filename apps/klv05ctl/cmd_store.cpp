// Commands that send a configuration to the KLV05 module as the configurator does, through
// the bus master and the module's device object:
//   preview FILE.klv OUTPUT   one output's record (OUTPUT 0..14) for immediate preview
//   store FILE.klv            the whole configuration into the module's flash through its
//                             bootloader, printing progress and then "Status operacji: TEXT"
// Common port options: see port_session.h; --wait MS is how long to wait for the module
// to be connected (default 5000), --wait-info MS how long the programmer looks for the
// module or its bootloader (default 10000, as the configurator).
// SIGINT or SIGTERM during a store stops it as the user's stop would ("Błąd: Przerowano").
// A module found only in its bootloader is stored into only when that bootloader is the
// KLV05's (recipient 1, project 47); the bootloader of another product gets nothing.
// After an OK, on stderr: a warning when the line damaged frames of the store (each was
// repeated, but the frame's 8-bit sum misses damage that keeps it), and one when the module
// does not run its program again.
// Exit status: 0 OK, 1 the module did not take it (or is not there, or another product's
// bootloader answers, or it does not run its program afterwards, or FILE.klv is not a
// settings file: larger than 1 MiB, not XML or without "Simple"), 2 bad arguments or a file
// that is missing or cannot be opened, 3 the port could not be opened.
// store --repeat [--report FILE.csv] stores into one module after the other (store_line.h);
// --report without --repeat appends the one module's line to the report after the store,
// which prints and exits as without it.

#include "cli.h"
#include "port_session.h"
#include "stop_signals.h"
#include "store_line.h"

#include "framework/event_handler.h"
#include "framework/file_io.h"
#include "ledmodule/klv05_session.h"
#include "ledmodule/klv_file.h"
#include "ledmodule/module_store.h"
#include "ledmodule/simple_konfig.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"

#include <QElapsedTimer>

#include <atomic>
#include <csignal>
#include <exception>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace klv05::ctl {
namespace {

using ledmodule::Klv05Session;
using ledmodule::TQVZentUrz_01_047_02_KLV05;
using ledmodule::TSimple_Konfig;

// Built on first use, as the port options are: read by the registrations below while
// globals are being initialised.
QStringList StoreOptions()
{
    return PortOptions() << QStringLiteral("--wait") << QStringLiteral("--wait-info");
}

QStringList StoreOnlyOptions()
{
    return StoreOptions() << QStringLiteral("--report");
}

int Fail(const QString& text)
{
    std::fprintf(stderr, "klv05ctl: %s\n", text.toUtf8().constData());
    return kExitFailed;
}

// Reads the file; a missing or unopenable file throws UsageError naming it, a file that is
// not a settings file (too large, not XML, no "Simple") gives nothing, with one line on
// stderr.
std::optional<TSimple_Konfig> ReadKlv(const QString& path)
{
    const ledmodule::KlvFileRead read = ledmodule::ReadKlvFile(path);
    if (read.error == ledmodule::KlvFileError::NoSuchFile)
        throw UsageError(QStringLiteral("no such file: %1").arg(framework::PrintableFileName(path)));
    if (read.error == ledmodule::KlvFileError::CannotOpen)
        throw UsageError(QStringLiteral("%1: %2").arg(framework::PrintableFileName(path), read.Reason()));
    if (!read) {
        Fail(QStringLiteral("%1: %2").arg(framework::PrintableFileName(path), read.Reason()));
        return std::nullopt;
    }
    return read.konfig;
}

// The configurator's whole chain on the port the options name, opened; nothing (the port's
// error on stderr) when the port cannot be opened.
std::unique_ptr<Klv05Session> OpenChain(const ParsedArgs& a, uint32_t waitInfo)
{
    ledmodule::Klv05SessionSettings settings = SessionSettings(a);
    settings.programmer.WaitInfoTimeOut = waitInfo;
    return OpenSession(settings, ledmodule::kWholeChain);
}

// Waits for the module; false (with the reason on stderr) when it is not a connected KLV05.
bool WaitConnected(TQVZentUrz_01_047_02_KLV05& moduleDevice, uint32_t ms)
{
    threads::WaitServing(
        [&] { return moduleDevice.UrzSts() == busmaster::TUrzSts::usOK || moduleDevice.UrzSts() == busmaster::TUrzSts::usBadID; },
        ms);
    if (moduleDevice.UrzSts() == busmaster::TUrzSts::usBadID) {
        Fail(QStringLiteral("the module at address 1 is not a KLV05 (program %1)")
                 .arg(moduleDevice.UrzProgInfo().Info.IDToString()));
        return false;
    }
    return moduleDevice.UrzOK();
}

uint32_t WaitOption(const ParsedArgs& a)
{
    return ParseNumber(a, QStringLiteral("--wait"), 5000, 600000);
}

int RunPreview(const ParsedArgs& a)
{
    if (a.positional.size() != 2)
        throw UsageError(QStringLiteral("preview needs FILE.klv and OUTPUT"));
    bool ok = false;
    const uint nr = a.positional[1].toUInt(&ok);
    if (!ok || nr >= uint(TSimple_Konfig::kLedCount))
        throw UsageError(QStringLiteral("OUTPUT is 0..14"));
    const std::optional<TSimple_Konfig> konfig = ReadKlv(a.positional[0]);
    if (!konfig)
        return kExitFailed;
    const uint32_t wait = WaitOption(a);
    const auto chain = OpenChain(a, ledmodule::Klv05SessionSettings::Programmer{}.WaitInfoTimeOut);
    if (!chain)
        return kExitNoPort;
    TQVZentUrz_01_047_02_KLV05& moduleDevice = chain->Device();
    if (!WaitConnected(moduleDevice, wait))
        return moduleDevice.UrzSts() == busmaster::TUrzSts::usBadID
                   ? kExitFailed
                   : Fail(QStringLiteral("no KLV05 module answers at address 1"));

    std::atomic<bool> answered{false};
    std::atomic<protocol::TQVAdrISEventSt> result{protocol::TQVAdrISEventSt::aePrzerwano};
    moduleDevice.FOnAdrisEvent = [&](busmaster::TQVCustomAdrISClient*, protocol::TQVAdrISEventSt ev,
                                     const protocol::TPaczka&, const protocol::TPaczka& out, int32_t) {
        if (out.Komenda == TQVZentUrz_01_047_02_KLV05::kLedCommand) {
            result = ev;
            answered = true;
        }
    };
    if (!moduleDevice.WyslijLED(uint8_t(nr), konfig->Ledy[nr]))
        return Fail(QStringLiteral("the master did not take the request"));
    threads::WaitServing([&] { return answered.load(); }, 60000);
    moduleDevice.FOnAdrisEvent = nullptr;
    PrintLineNow(QStringLiteral("LED %1: %2").arg(nr).arg(protocol::PodajTekstEventu(result.load())));
    return result.load() == protocol::TQVAdrISEventSt::aeAnswer ? 0 : kExitFailed;
}

int RunStore(const ParsedArgs& a)
{
    if (a.positional.size() != 1)
        throw UsageError(QStringLiteral("store needs FILE.klv"));
    const std::optional<TSimple_Konfig> read = ReadKlv(a.positional[0]);
    if (!read)
        return kExitFailed;
    const TSimple_Konfig& konfig = *read;
    const uint32_t wait = WaitOption(a);
    const uint32_t waitInfo = ParseNumber(a, QStringLiteral("--wait-info"),
                                          ledmodule::Klv05SessionSettings::Programmer{}.WaitInfoTimeOut, 0xFFFFFFFFu);
    if (a.Has(QStringLiteral("--repeat")))
        return RunStoreRepeat(a, konfig, wait, waitInfo);
    StoreReport report;
    const QString reportPath = a.Value(QStringLiteral("--report"));
    if (QString why; !reportPath.isEmpty() && !report.Open(reportPath, &why))
        throw UsageError(QStringLiteral("%1: %2").arg(reportPath, why));
    const auto chain = OpenChain(a, waitInfo);
    if (!chain)
        return kExitNoPort;
    TQVZentUrz_01_047_02_KLV05& moduleDevice = chain->Device();
    firmware::TQVFirmwareFlash& qvff = chain->Programmer();

    protocol::TAdrISRec_ProgInfo info;
    std::optional<ModuleIdentity> before;
    if (WaitConnected(moduleDevice, wait)) {
        info = moduleDevice.UrzProgInfo().Info;
        if (report.IsOpen()) {
            const busmaster::TUrzProgInfo found = moduleDevice.UrzProgInfo();
            before = ModuleIdentity{info, found.InfoDev, std::nullopt};
            if (found.MyDataOK)
                before->serial = MakersSerial(found.MyData);
        }
    } else {
        if (moduleDevice.UrzSts() == busmaster::TUrzSts::usBadID)
            return kExitFailed;
        // A module left in its bootloader by a store that was broken off: its bootloader
        // tells recipient, project and hardware; the program number is the KLV05's.
        QString why;
        const auto found = FindKlv05Bootloader(*chain, &why);
        if (!found)
            return Fail(why);
        info = *found;
        PrintLineNow(QStringLiteral("Moduł czeka w programie ładującym: %1").arg(info.ToString_Short()));
    }

    const StopFlag stopOnSignal;
    PrintLineNow(QStringLiteral("Wysyłanie nastaw..."));
    firmware::TFlashEndStatus status = firmware::feTimeOut;
    qvff.OnFlashWork_FlashWrite =
        framework::Handler([](int percent) { PrintLineNow(QStringLiteral("%1%").arg(percent)); });
    uint16_t error = 0;
    qvff.OnFlashEnd = framework::Handler([&](firmware::TFlashEndStatus s, uint16_t devError) {
        status = s;
        error = devError;
        PrintLineNow(ledmodule::OperationStatusText(s, devError));
    });
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> done{false};
    const QByteArray record = TQVZentUrz_01_047_02_KLV05::RecordForModule(konfig);
    // An exception in the worker would end the program without a word; main() says it.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            chain->Store(record, info);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    threads::WaitServing([&] {
        if (StopFlag::Raised()) // until the programmer runs and takes it
            qvff.Przerwij();
        return done.load();
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    // What the status text cannot say: a line that damaged frames of the store, a module that
    // does not run its program again.
    const uint32_t damaged = qvff.LastLineTroubles().Frames();
    std::optional<ModuleIdentity> after;
    QString result = ledmodule::StatusText(status, error);
    if (status == firmware::feOK) {
        if (damaged > 0)
            PrintWarning(ledmodule::LineTroubleText(damaged));
        after = WaitForProgram(*chain, waitInfo);
        if (!after) {
            PrintWarning(ledmodule::NotRunningAfterStoreText());
            result = QStringLiteral("stored, but the module does not run its program");
        }
    }
    if (report.IsOpen()) {
        // The report's line: the module as it runs its program again, else as it was found.
        const ModuleIdentity* module = after ? &*after : before ? &*before : nullptr;
        QString why;
        if (!report.Append(module, result, double(clock.elapsed()) / 1000.0, damaged, &why))
            Fail(QStringLiteral("the report cannot be written: %1").arg(why));
    }
    return status == firmware::feOK && after ? 0 : kExitFailed;
}

const QString kStoreUsage = QStringLiteral(" [--wait MS] [--wait-info MS] [--repeat] [--report FILE.csv]");

const CommandRegistration kPreview{
    {QStringLiteral("preview"), PortUsage() + QStringLiteral(" [--wait MS] FILE.klv OUTPUT"), RunPreview, {}, {},
     StoreOptions()}};
const CommandRegistration kStore{
    {QStringLiteral("store"), PortUsage() + kStoreUsage + QStringLiteral(" FILE.klv"), RunStore,
     QStringLiteral(
         "Stores the configuration in the module at address 1 through its bootloader (also a module\n"
         "found waiting in its bootloader), printing progress and then \"Status operacji: TEXT\".\n"
         "--repeat: one module after the other. Waits for a module as long as it takes, stores, checks\n"
         "that it runs its program again, asks to replace it (\"Replace the module.\") and waits until\n"
         "it is gone (nothing answers, or another unique ID does). A module already stored in this run\n"
         "is skipped. Ctrl-C or SIGTERM end it: at once while it waits, else after the module under\n"
         "way. Exit status 0 when every module stored was OK, 1 when one failed. Each turn of the wait\n"
         "gives the program --wait MS, then looks for a module waiting in its bootloader; --wait-info MS\n"
         "also bounds the check after the store.\n"
         "--report FILE.csv: appends one line per module (with --repeat; without it the one store's\n"
         "line): time, unique_id, serial, program, result, seconds, line_errors (frames of the store\n"
         "that the line damaged or lost), after a header line when the file is new or empty; each\n"
         "line is written through to the disk at once.\n"
         "After \"Status operacji: OK\", a warning on stderr when the line damaged frames of the store,\n"
         "and one (with exit status 1) when the module does not run its program again."),
     {QStringLiteral("--repeat")},
     StoreOnlyOptions()}};

} // namespace
} // namespace klv05::ctl
