// store --repeat: the same configuration into one module after the other, as a workshop sets
// up a batch. For each module: wait until one answers (in its program, or waiting in its
// bootloader), store, check that it runs its program again, append one line to the report,
// then wait until it is taken out (nothing answers, or another unique ID does) and go on.
// A module already stored in this run is reported and skipped. SIGINT or SIGTERM end the
// run: at once while it waits, after the module under way otherwise.

#include "store_line.h"
#include "stop_signals.h"

#include "port_session.h"

#include "framework/event_handler.h"
#include "ledmodule/module_store.h"
#include "protocol/builders.h"
#include "threads/wait_serving.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace klv05::ctl {

using ledmodule::Klv05Session;
using ledmodule::TQVZentUrz_01_047_02_KLV05;
using protocol::TAdrISRec_ProgInfo;

namespace {

// The KLV05's program identifier, as its device object asks for it.
constexpr uint8_t kLineCustomer = 1;
constexpr uint16_t kLineProjekt = 47;
constexpr uint8_t kLineProgram = 2;

// How long one turn of looking for a module lasts while the line waits (a look for its
// bootloader, reads of its program): short, so that a stop is seen soon and a module that
// comes in its program is not kept waiting by a look for a bootloader.
constexpr uint32_t kLookTurnMs = 1000;
// A module counts as taken out once its program has not answered for this long (the master
// needs a few failed polls to say so) and no bootloader answers.
constexpr int64_t kAbsentMs = 500;

void Complain(const QString& text)
{
    std::fprintf(stderr, "klv05ctl: %s\n", text.toUtf8().constData());
}

QString SerialText(const ModuleIdentity& m)
{
    return m.serial ? QString::number(*m.serial) : QStringLiteral("none");
}

// One read of program, unique ID and maker's data through the device object (refused by
// the master while it has not identified the module).
std::optional<ModuleIdentity> ReadIdentityOnce(TQVZentUrz_01_047_02_KLV05& moduleDevice)
{
    const uint8_t busAddress = moduleDevice.Adres();
    ModuleIdentity m;
    protocol::TPaczka in;
    protocol::TQVAdrISEventSt sts = protocol::TQVAdrISEventSt::aePrzerwano;
    if (!moduleDevice.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetProgInfo(busAddress), 0, false, &in, &sts)
        || !in.DekodujRec_ProgInfo(m.program))
        return std::nullopt;
    if (!moduleDevice.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetDevInfo(busAddress), 0, false, &in, &sts)
        || !in.DekodujRec_DevInfo(m.device))
        return std::nullopt;
    // A module without the maker's data answers "unknown": it has no serial number.
    protocol::TAdrISRec_AdrIS_MyData my;
    if (moduleDevice.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetAdrISmyData(busAddress), 0, false, &in, &sts)
        && in.DekodujRec_myData(my))
        m.serial = MakersSerial(my);
    else if (sts != protocol::TQVAdrISEventSt::aeAnswer && sts != protocol::TQVAdrISEventSt::aeNieZnam)
        return std::nullopt;
    return m;
}

// What answers in the bootloader's place.
struct BootloaderLook
{
    enum Kind { Nothing, Klv05, Other } kind = Nothing;
    TAdrISRec_ProgInfo info;
    QString why;
};

BootloaderLook LookForBootloader(Klv05Session& chain)
{
    firmware::TQVFirmwareFlash& qvff = chain.Programmer();
    chain.Master().SetAdrIS(nullptr);
    chain.Master().WaitForExchangeEnd(threads::WaitForever);
    const bool found = qvff.CheckInfo() && qvff.ProgSts() == firmware::psBootloader;
    chain.Master().SetAdrIS(&chain.Link());
    BootloaderLook look;
    if (!found) {
        look.why = QStringLiteral("no KLV05 module answers at address 1");
        return look;
    }
    look.info = qvff.AdrISRec_ProgInfo();
    if (look.info.ID_Odbiorca != kLineCustomer || look.info.ID_Projekt != kLineProjekt) {
        look.kind = BootloaderLook::Other;
        look.why = QStringLiteral("the bootloader at address %1 is not a KLV05's (program %2): nothing stored")
                       .arg(int(qvff.BL_Adres()))
                       .arg(look.info.IDToString());
        return look;
    }
    look.kind = BootloaderLook::Klv05;
    look.info.ID_Program = kLineProgram;
    return look;
}

// The programmer's search, short and stopped by a stop signal, for the line's waits.
class ShortLook
{
public:
    explicit ShortLook(Klv05Session& chain) : FChain(chain), FTimer(new QTimer)
    {
        QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
            if (FLooking && StopFlag::Raised())
                FChain.Programmer().Przerwij();
        });
        FTimer->start(20);
    }
    BootloaderLook Look(uint32_t ms)
    {
        firmware::TQVFirmwareFlash& qvff = FChain.Programmer();
        const uint32_t keep = qvff.WaitInfoTimeOut();
        qvff.SetWaitInfoTimeOut(ms);
        FLooking = true;
        BootloaderLook look = LookForBootloader(FChain);
        FLooking = false;
        qvff.SetWaitInfoTimeOut(keep);
        return look;
    }

private:
    Klv05Session& FChain;
    std::unique_ptr<QTimer> FTimer;
    bool FLooking = false;
};

struct FoundModule
{
    enum Kind { Stopped, InProgram, InBootloader } kind = Stopped;
    ModuleIdentity identity;      // InProgram
    TAdrISRec_ProgInfo bootloader; // InBootloader
};

class StoreLine
{
public:
    StoreLine(Klv05Session& chain, const QByteArray& record, uint32_t wait, uint32_t waitInfo)
        : FChain(chain), FRecord(record), FWait(wait), FWaitInfo(waitInfo), FLook(chain)
    {
    }

    int Run(StoreReport* report);

private:
    FoundModule WaitForModule();
    void WaitUntilGone(const std::optional<protocol::TAdrISRec_DevInfo>& device);
    // Also the frames of the store that the line damaged, in *damaged.
    bool Store(const TAdrISRec_ProgInfo& info, QString* result, uint32_t* damaged);
    void Report(StoreReport* report, const ModuleIdentity* module, const QString& result, double seconds,
                std::optional<uint32_t> damaged);
    uint32_t TurnMs() const { return FWaitInfo == 0 ? kLookTurnMs : std::min(FWaitInfo, kLookTurnMs); }

    Klv05Session& FChain;
    QByteArray FRecord;
    uint32_t FWait;
    uint32_t FWaitInfo;
    ShortLook FLook;
    bool FReportFailed = false;
};

FoundModule StoreLine::WaitForModule()
{
    busmaster::TQVAdrISServer& master = FChain.Master();
    const uint8_t busAddress = FChain.Device().Adres();
    QString lastNote;
    auto note = [&](const QString& text) {
        if (text != lastNote)
            PrintLineNow(text);
        lastNote = text;
    };
    for (;;) {
        // The master's own view: the device object keeps its last status while the master
        // reads a module's records again after a reset.
        threads::WaitServing([&] { return StopFlag::Raised() || master.Sts_UrzOK(busAddress); }, FWait);
        if (StopFlag::Raised())
            return {};
        if (master.Sts_UrzOK(busAddress)) {
            // In short turns, so that a stop is seen between them.
            const auto identity = WaitForProgram(FChain, TurnMs());
            if (!identity)
                continue;
            const TAdrISRec_ProgInfo& p = identity->program;
            if (p.ID_Odbiorca != kLineCustomer || p.ID_Projekt != kLineProjekt || p.ID_Program != kLineProgram) {
                note(QStringLiteral("The module at address 1 is not a KLV05 (program %1): replace it.").arg(p.IDToString()));
                WaitUntilGone(identity->device);
                continue;
            }
            FoundModule found;
            found.kind = FoundModule::InProgram;
            found.identity = *identity;
            return found;
        }
        const BootloaderLook look = FLook.Look(TurnMs());
        if (StopFlag::Raised())
            return {};
        if (look.kind == BootloaderLook::Klv05) {
            FoundModule found;
            found.kind = FoundModule::InBootloader;
            found.bootloader = look.info;
            return found;
        }
        if (look.kind == BootloaderLook::Other)
            note(look.why + QStringLiteral(": replace the module."));
    }
}

void StoreLine::WaitUntilGone(const std::optional<protocol::TAdrISRec_DevInfo>& device)
{
    busmaster::TQVAdrISServer& master = FChain.Master();
    TQVZentUrz_01_047_02_KLV05& moduleDevice = FChain.Device();
    const uint8_t busAddress = moduleDevice.Adres();
    QElapsedTimer absent;
    while (!StopFlag::Raised()) {
        if (master.Sts_JestUrzadzenie(busAddress)) {
            // A module found in its bootloader and not running its program after the store:
            // a program that answers now is the next module's (or this one started again).
            if (!device)
                return;
            absent.invalidate();
            // A module swapped faster than the master sees one go answers its polls as the
            // old one did: only its unique ID tells.
            protocol::TPaczka in;
            protocol::TAdrISRec_DevInfo now;
            if (moduleDevice.WyslijPaczkeICzekaj(protocol::PodajPaczke_GetDevInfo(busAddress), 0, false, &in, nullptr)
                && in.DekodujRec_DevInfo(now) && now != *device)
                return;
            threads::WaitServing([] { return StopFlag::Raised(); }, 200);
            continue;
        }
        if (!absent.isValid())
            absent.start();
        if (absent.elapsed() < kAbsentMs) {
            threads::WaitServing([] { return StopFlag::Raised(); }, 50);
            continue;
        }
        // The program is silent: gone, unless the module waits in its bootloader (a store
        // that failed leaves it there).
        if (FLook.Look(TurnMs()).kind == BootloaderLook::Nothing)
            return;
        threads::WaitServing([] { return StopFlag::Raised(); }, TurnMs());
    }
}

bool StoreLine::Store(const TAdrISRec_ProgInfo& info, QString* result, uint32_t* damaged)
{
    firmware::TQVFirmwareFlash& qvff = FChain.Programmer();
    PrintLineNow(QStringLiteral("Wysyłanie nastaw..."));
    firmware::TFlashEndStatus status = firmware::feTimeOut;
    uint16_t error = 0;
    qvff.OnFlashWork_FlashWrite = framework::Handler([](int percent) { PrintLineNow(QStringLiteral("%1%").arg(percent)); });
    qvff.OnFlashEnd = framework::Handler([&](firmware::TFlashEndStatus s, uint16_t devError) {
        status = s;
        error = devError;
        PrintLineNow(ledmodule::OperationStatusText(s, devError));
    });
    std::atomic<bool> done{false};
    // An exception in the worker would end the program without a word; main() says it.
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            FChain.Store(FRecord, info);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    // A stop asked for meanwhile waits for the end of this module.
    threads::WaitServing([&] { return done.load(); });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
    qvff.OnFlashWork_FlashWrite = nullptr;
    qvff.OnFlashEnd = nullptr;
    *result = ledmodule::StatusText(status, error);
    *damaged = qvff.LastLineTroubles().Frames();
    if (status == firmware::feOK && *damaged > 0)
        PrintWarning(ledmodule::LineTroubleText(*damaged));
    return status == firmware::feOK;
}

void StoreLine::Report(StoreReport* report, const ModuleIdentity* module, const QString& result, double seconds,
                       std::optional<uint32_t> damaged)
{
    QString why;
    if (report && !report->Append(module, result, seconds, damaged, &why)) {
        Complain(QStringLiteral("the report cannot be written: %1").arg(why));
        FReportFailed = true;
    }
}

int StoreLine::Run(StoreReport* report)
{
    const StopFlag stopOnSignal;
    QSet<QByteArray> stored;
    auto key = [](const protocol::TAdrISRec_DevInfo& d) {
        return QByteArray(reinterpret_cast<const char*>(d.uID.data()), qsizetype(d.uID.size()));
    };
    unsigned ok = 0;
    unsigned failed = 0;
    unsigned skipped = 0;
    while (!StopFlag::Raised() && !FReportFailed) {
        PrintLineNow(QStringLiteral("Waiting for a module..."));
        const FoundModule found = WaitForModule();
        if (found.kind == FoundModule::Stopped)
            break;
        QElapsedTimer clock;
        clock.start();
        TAdrISRec_ProgInfo info;
        std::optional<protocol::TAdrISRec_DevInfo> device;
        if (found.kind == FoundModule::InProgram) {
            const ModuleIdentity& m = found.identity;
            device = m.device;
            PrintLineNow(QStringLiteral("Module %1, serial %2: %3")
                    .arg(m.device.ToString(false), SerialText(m), m.program.ToString_Short()));
            if (stored.contains(key(m.device))) {
                const QString result = QStringLiteral("skipped: already stored in this run");
                PrintLineNow(QStringLiteral("Already stored in this run: skipped."));
                Report(report, &m, result, 0.0, std::nullopt);
                ++skipped;
                PrintLineNow(QStringLiteral("Replace the module."));
                WaitUntilGone(device);
                continue;
            }
            info = m.program;
        } else {
            info = found.bootloader;
            PrintLineNow(QStringLiteral("Moduł czeka w programie ładującym: %1").arg(info.ToString_Short()));
        }

        QString result;
        uint32_t damaged = 0;
        bool good = Store(info, &result, &damaged);
        std::optional<ModuleIdentity> after;
        if (good) {
            after = WaitForProgram(FChain, FWaitInfo);
            if (after) {
                device = after->device;
                PrintLineNow(QStringLiteral("Program running: %1").arg(after->program.ToString_Short()));
            } else {
                good = false;
                result = QStringLiteral("stored, but the module does not run its program");
            }
        }
        const ModuleIdentity* module = after ? &*after : found.kind == FoundModule::InProgram ? &found.identity : nullptr;
        Report(report, module, result, double(clock.elapsed()) / 1000.0, damaged);
        if (good) {
            stored.insert(key(*device));
            ++ok;
        } else {
            ++failed;
        }
        PrintLineNow(QStringLiteral("Result: %1").arg(result));
        if (StopFlag::Raised() || FReportFailed)
            break;
        PrintLineNow(QStringLiteral("Replace the module."));
        WaitUntilGone(device);
    }
    PrintLineNow(QStringLiteral("Stopped: %1 stored, %2 failed, %3 skipped").arg(ok).arg(failed).arg(skipped));
    return failed > 0 || FReportFailed ? kExitFailed : 0;
}

} // namespace

std::optional<uint32_t> MakersSerial(const protocol::TAdrISRec_AdrIS_MyData& data)
{
    if (data.Serial == 0 || data.Serial == 0xFFFFFFFFu)
        return std::nullopt;
    return data.Serial;
}

std::optional<TAdrISRec_ProgInfo> FindKlv05Bootloader(Klv05Session& chain, QString* why)
{
    const BootloaderLook look = LookForBootloader(chain);
    if (look.kind != BootloaderLook::Klv05) {
        if (why)
            *why = look.why;
        return std::nullopt;
    }
    return look.info;
}

std::optional<ModuleIdentity> WaitForProgram(Klv05Session& chain, uint32_t ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (auto m = ReadIdentityOnce(chain.Device()))
            return m;
        if (ms != 0 && clock.elapsed() >= ms)
            return std::nullopt;
        threads::WaitServing([] { return false; }, 100);
    }
}

QString StoreReport::Field(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool StoreReport::Open(const QString& path, QString* why)
{
    // A report edited by hand may end without a line end: the next line starts on its own.
    bool lineEndFirst = false;
    if (QFile earlier(path); earlier.size() > 0 && earlier.open(QIODevice::ReadOnly)) {
        char last = '\n';
        lineEndFirst = earlier.seek(earlier.size() - 1) && earlier.getChar(&last) && last != '\n';
    }
    FFile.setFileName(path);
    // A pipe or a terminal takes the lines as they come; only a file is appended to.
    const QFileInfo target(path);
    const bool file = !target.exists() || target.isFile();
    if (!FFile.open(file ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly)) {
        *why = FFile.errorString();
        return false;
    }
    if (FFile.size() == 0)
        return Write(QStringLiteral("time,unique_id,serial,program,result,seconds,line_errors"), why);
    if (lineEndFirst && FFile.write("\r\n") != 2) {
        *why = FFile.errorString();
        return false;
    }
    return true;
}

bool StoreReport::Append(const ModuleIdentity* module, const QString& result, double seconds,
                         std::optional<uint32_t> lineErrors, QString* why)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList fields{
        now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate),
        module ? module->device.ToString(false) : QString(),
        module && module->serial ? QString::number(*module->serial) : QString(),
        module ? module->program.ToString_Short() : QString(),
        result,
        QString::number(seconds, 'f', 1),
        lineErrors ? QString::number(*lineErrors) : QString(),
    };
    QStringList line;
    for (const QString& f : fields)
        line << Field(f);
    return Write(line.join(QLatin1Char(',')), why);
}

bool StoreReport::Write(const QString& line, QString* why)
{
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (FFile.write(bytes) != bytes.size() || !FFile.flush()) {
        *why = FFile.errorString();
        return false;
    }
    // Through to the disk; a report on a pipe or a terminal has no disk to go to.
    if (::fsync(FFile.handle()) != 0 && errno != EINVAL) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

int RunStoreRepeat(const ParsedArgs& a, const ledmodule::TSimple_Konfig& konfig, uint32_t wait, uint32_t waitInfo)
{
    StoreReport report;
    const QString reportPath = a.Value(QStringLiteral("--report"));
    QString why;
    if (!reportPath.isEmpty() && !report.Open(reportPath, &why))
        throw UsageError(QStringLiteral("%1: %2").arg(reportPath, why));
    ledmodule::Klv05SessionSettings settings = SessionSettings(a);
    settings.programmer.WaitInfoTimeOut = waitInfo;
    const auto chain = OpenSession(settings, ledmodule::kWholeChain);
    if (!chain)
        return kExitNoPort;
    StoreLine line(*chain, TQVZentUrz_01_047_02_KLV05::RecordForModule(konfig), wait, waitInfo);
    return line.Run(reportPath.isEmpty() ? nullptr : &report);
}

} // namespace klv05::ctl
