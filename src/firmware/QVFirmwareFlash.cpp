/*
 * Turns the loaded package and the component's properties into private copies, hands them to one
 * TFlashThread and keeps what that thread reports back. Start is the common path: Execute runs it
 * with a plan built by PlanFrom, CheckInfo with an empty one. FLock guards the thread slot, the
 * search result and the line troubles, which the sequence writes through SetInfo and
 * SetLineTroubles. Code that waits for the sequence must therefore release FLock first.
 */
#include "firmware/QVFirmwareFlash.h"

#include "firmware/QVFirmwareFlash_p.h"

#include "link/adris_link.h"
#include "protocol/firmware_shared.h"

#include <QStringList>

namespace klv05::firmware {

namespace fws = protocol::firmware;

FlashPlan PlanFrom(const Tpf_Firmware& fw)
{
    FlashPlan plan;
    const TProgInfo& p = fw.ProgInfo;
    plan.customer = p.ID_Odbiorca;
    plan.projekt = p.ID_Projekt;
    // The project number goes low byte first: 0x1234 is sent as 0x34, 0x12.
    plan.identity = {p.ID_Odbiorca,
                     static_cast<uint8_t>(p.ID_Projekt),
                     static_cast<uint8_t>(p.ID_Projekt >> 8),
                     p.ID_Program,
                     static_cast<uint8_t>(fw.LoadInfo.UpdateType),
                     p.HW_Wersja_MAIN,
                     p.HW_Wersja_POM};
    const auto marker = [](std::string_view text) {
        return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    for (int i = 0; i < fw.FlashDatas.Count(); ++i) {
        const TFlashData& data = fw.FlashDatas[i];
        FlashPlan::DataSet set;
        // Compacting works on a separate list because the erase ranges come merged, while the
        // pages below keep the package's own blocks.
        TBloki merged;
        merged.Assign(data.Bloki);
        merged.Kompaktuj();
        for (const TBlok& b : merged)
            set.erase.emplace_back(b.Adres, static_cast<uint32_t>(b.Dane.size()));
        set.marker1 = static_cast<uint32_t>(data.Bloki.ZnajdzWDanych(marker(fws::kMarker1)));
        set.marker2 = static_cast<uint32_t>(data.Bloki.ZnajdzWDanych(marker(fws::kMarker2))
                                            + fws::kMarker2.size() + 1);
        for (const TBlok& b : data.Bloki)
            set.pages.push_back({b.Adres, b.Dane});
        // The sum over all sets is announced in the start command and is the divisor of the
        // progress percentage.
        plan.total += data.Bloki.FlashSize();
        plan.sets.push_back(std::move(set));
    }
    return plan;
}

TQVFirmwareFlash::TQVFirmwareFlash(QObject* AOwner)
    : QObject(AOwner), FFW(std::make_unique<Tpf_Firmware>())
{
}

TQVFirmwareFlash::~TQVFirmwareFlash()
{
    TFlashThread* running = nullptr;
    {
        std::lock_guard lock(FLock);
        running = FThread.get();
        if (running)
            running->Terminate();
    }
    // Waits outside the lock: the ending sequence may still call SetLineTroubles, which takes
    // FLock, so holding it here would deadlock.
    if (running)
        running->WaitEnd();
    FThread.reset();
}

void TQVFirmwareFlash::Execute(bool WaitFor)
{
    Start(false, WaitFor);
}

bool TQVFirmwareFlash::CheckInfo()
{
    // Checked before ClearInfo, which would otherwise wipe the result of the sequence in progress.
    if (Running())
        return false;
    ClearInfo();
    return Start(true, true) && ProgSts() != psBrak;
}

bool TQVFirmwareFlash::Start(bool checkInfoMode, bool waitFor)
{
    std::unique_lock lock(FLock);
    if (FThread && !FThread->Ended())
        return false;
    // Joining under the lock is brief, since setting the ended event is the sequence's last step
    // and it needs FLock no more.
    FThread.reset(); // one that ended by itself
    // Assigned directly, because SetLineTroubles would lock the already held, non-recursive FLock.
    FLineTroubles = {};

    FlashSettings s;
    s.link = FAdrIS;
    s.busAddress = FAdres;
    s.blAddress = FBL_Adres;
    s.eventSynchronize = FEventSynchronize;
    s.waitInfoTimeOut = FWaitInfoTimeOut;
    s.waitEraseTimeOut = FWaitEraseTimeOut;
    s.progBaudRate = FProg_BaudRate;
    // "57600,abc,0" yields only 57600; an empty text yields no speeds.
    for (const QString& part : FBL_BaudRates.split(QLatin1Char(','))) {
        bool ok = false;
        const uint32_t speed = part.toUInt(&ok);
        if (ok && speed != 0)
            s.blBaudRates.push_back(speed);
    }
    s.blBaudFast = FBL_BaudFast;
    s.najpierwProg = FNajpierwProg;
    s.timeOutLong = FAdrIS_TimeOut_Long;
    s.slaveOn = FSlave_On;
    s.slaveAddress = FSlave_Adres;
    s.slaveGrupa = FSlave_Grupa;
    s.onStatusBegin = OnFlashStatusBegin;
    s.onStatusEnd = OnFlashStatusEnd;
    s.onFlashWrite = OnFlashWork_FlashWrite;
    s.onFlashEnd = OnFlashEnd;
    s.onChangeBaudRate = OnChangeBaudRate;

    // A check returns before the programming steps, so it needs no plan.
    FThread = std::make_unique<TFlashThread>(*this, checkInfoMode, std::move(s),
                                             checkInfoMode ? FlashPlan{} : PlanFrom(*FFW));
    TFlashThread* thread = FThread.get();
    thread->Start();
    if (!waitFor)
        return true;
    lock.unlock();
    thread->WaitEnd();
    lock.lock();
    // Another Start may have filled the slot while the lock was released; its thread must stay.
    if (FThread.get() == thread)
        FThread.reset();
    return true;
}

void TQVFirmwareFlash::Przerwij()
{
    // Holding the lock keeps the thread object from being freed between the test and Stop.
    std::lock_guard lock(FLock);
    if (FThread)
        FThread->Stop();
}

bool TQVFirmwareFlash::Running() const
{
    std::lock_guard lock(FLock);
    return FThread && !FThread->Ended();
}

void TQVFirmwareFlash::ClearInfo()
{
    SetInfo(psBrak, {}, false);
}

void TQVFirmwareFlash::SetInfo(TProgSts sts, const protocol::TAdrISRec_ProgInfo& rec, bool ok)
{
    // The three fields change under one lock, but the getters lock separately, so two getter calls
    // may straddle an update.
    std::lock_guard lock(FLock);
    FProgSts = sts;
    FProgInfo = rec;
    FProgInfoOK = ok;
}

void TQVFirmwareFlash::SetLineTroubles(LineTroubles troubles)
{
    std::lock_guard lock(FLock);
    FLineTroubles = troubles;
}

TQVFirmwareFlash::LineTroubles TQVFirmwareFlash::LastLineTroubles() const
{
    std::lock_guard lock(FLock);
    return FLineTroubles;
}

TProgSts TQVFirmwareFlash::ProgSts() const
{
    std::lock_guard lock(FLock);
    return FProgSts;
}

protocol::TAdrISRec_ProgInfo TQVFirmwareFlash::AdrISRec_ProgInfo() const
{
    std::lock_guard lock(FLock);
    return FProgInfo;
}

bool TQVFirmwareFlash::AdrISRec_ProgInfoOK() const
{
    std::lock_guard lock(FLock);
    return FProgInfoOK;
}

} // namespace klv05::firmware
