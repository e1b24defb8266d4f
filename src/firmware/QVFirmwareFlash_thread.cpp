// The programming sequence: search, switch into the bootloader, identity, fast speed,
// start, erase, write, finish.

#include "firmware/QVFirmwareFlash_p.h"

#include "link/adris_link.h"
#include "protocol/builders.h"
#include "protocol/commands.h"
#include "protocol/firmware_shared.h"
#include "serial/Comms.h"
#include "threads/main_thread.h"
#include "threads/wait_serving.h"

#include <cmath>
#include <random>

namespace klv05::firmware {

using protocol::TPaczka;
using Ev = protocol::TQVAdrISEventSt;
namespace cmd = protocol::cmd;

namespace {

// How long the port is left closed while the program restarts into its bootloader, and
// the steps of the waits of the search.
constexpr uint32_t kRestartPauseMs = 1000;
constexpr uint32_t kStepMs = 50;
// Queries of the bootloader after a speed change.
constexpr int kSpeedQueries = 5;

std::array<uint8_t, 4> Le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

uint32_t MsSince(std::chrono::steady_clock::time_point t)
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t)
                                     .count());
}

// A program-information record from an answer (at least one data byte).
bool Decodes(Ev ev, const TPaczka& answer, protocol::TAdrISRec_ProgInfo& rec)
{
    return ev == Ev::aeAnswer && answer.DekodujRec_ProgInfo(rec);
}

} // namespace

TFlashThread::TFlashThread(TQVFirmwareFlash& owner, bool checkInfoMode, FlashSettings settings,
                           FlashPlan plan)
    : FOwner(owner), FCheckInfoMode(checkInfoMode), FSettings(std::move(settings)),
      FPlan(std::move(plan))
{
}

TFlashThread::~TFlashThread()
{
    if (FThread.joinable())
        FThread.join();
}

void TFlashThread::Start()
{
    FThread = std::thread([this] { Execute(); });
}

void TFlashThread::Terminate()
{
    FTerminated = true;
    FStopEv.Set();
}

void TFlashThread::WaitEnd() const
{
    // Synchronised handlers need the main thread's event loop while we wait there.
    threads::WaitServing(FEndedEv);
}

// Nothing leaves this thread: an exception (a page too long for a frame, an event
// handler that threw, no memory) ends the sequence with feTimeOut, the result of every
// failure without a more specific one. It is no refusal of the device, so it never ends
// as feDevError, whose code the engineer would take for the bootloader's. The end steps
// run each on its own, so a handler that throws there keeps neither the others from
// running nor the result from being reported.
void TFlashThread::Execute()
{
    try {
        Run();
    } catch (...) {
        FstsEnd = feTimeOut;
        FstsDevError = 0;
    }
    const auto guarded = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    guarded([this] {
        if (FPhaseOpen)
            EndPhase(false);
    });
    guarded([this] { CloseLineTroubles(); });
    guarded([this] {
        if (!FTerminated && FSettings.link)
            FSettings.link->SetTimeOut(FAdrIS_TimeOut_Old);
    });
    guarded([this] {
        if (!FCheckInfoMode && !FTerminated && FSettings.onFlashEnd) {
            const TFlashEndStatus status = Stopped() ? fePrzerwano : FstsEnd;
            const uint16_t devError = status == feDevError ? FstsDevError : 0;
            Fire([&] { FSettings.onFlashEnd(&FOwner, status, devError); });
        }
    });
    FEndedEv.Set();
}

void TFlashThread::Run()
{
    if (!FSettings.link) {
        FstsEnd = feTimeOut;
        return;
    }
    FAdrIS_TimeOut_Old = FSettings.link->TimeOut();
    if (!Connect())
        return;
    if (FCheckInfoMode) {
        FOwner.SetInfo(FAnswered, FRec, FRecOK);
        FstsEnd = feOK;
        return;
    }
    while (FAnswered == psProgram)
        if (!SwitchToBootloader() || !SearchRounds())
            return;
    Program();
}

// ---- Search ----

bool TFlashThread::Connect()
{
    FstsEnd = feTimeOut;
    FstsDevError = 0;
    FAskProgramFirst = FSettings.najpierwProg;
    BeginPhase(fsWaitConn);
    FStart = std::chrono::steady_clock::now();
    Pause(kStepMs);
    return SearchRounds();
}

// Until something answers: the bootloader at each of its speeds (unless the program is to
// be asked first), then the program. Ends the sequence when the time is up.
bool TFlashThread::SearchRounds()
{
    for (;;) {
        Pause(kStepMs);
        if (Stopped())
            return false;
        FRecOK = false;
        FAnswered = psBrak;
        bool found = false;
        if (!FAskProgramFirst) {
            if (FBlSpeed != 0 && !ProbeBootloader(FBlSpeed, found))
                return false;
            for (size_t i = 0; !found && i < FSettings.blBaudRates.size(); ++i)
                if (!ProbeBootloader(FSettings.blBaudRates[i], found))
                    return false;
            if (!found && !ProbeBootloader(FSettings.progBaudRate, found))
                return false;
            if (found)
                return true;
        }
        FAskProgramFirst = false;
        if (Stopped() || !AskProgram(found))
            return false;
        if (found)
            return true;
        if (TimeUp())
            return EndWith(feTimeOut);
    }
}

bool TFlashThread::TimeUp() const
{
    return FSettings.waitInfoTimeOut != 0 && MsSince(FStart) >= FSettings.waitInfoTimeOut;
}

bool TFlashThread::ProbeBootloader(uint32_t speed, bool& found)
{
    found = false;
    if (speed == 0)
        return true;
    FRecOK = false;
    ChangeSpeed(speed);
    Ev ev;
    if (!Send(BootloaderRequest(cmd::BlInfo, std::array<uint8_t, 1>{0}), ev))
        return EndWith(feTimeOut);
    if (!Decodes(ev, *FAnswer, FRec))
        return true;
    FRecOK = true;
    FAnswered = psBootloader;
    FBlSpeed = speed;
    found = true;
    return true;
}

bool TFlashThread::AskProgram(bool& found)
{
    found = false;
    ChangeSpeed(FSettings.progBaudRate);
    Ev ev;
    if (!Send(protocol::PodajPaczke_GetProgInfo(FSettings.busAddress), ev))
        return EndWith(feTimeOut);
    if (!Decodes(ev, *FAnswer, FRec))
        return true;
    FRecOK = true;
    FAnswered = psProgram;
    found = true;
    return true;
}

// The program restarts into its bootloader; the port is closed meanwhile and opened again.
// The time for finding the bootloader counts from the first switch: a program that keeps
// answering instead of its bootloader must not keep the search going for ever.
bool TFlashThread::SwitchToBootloader()
{
    if (FSwitched && TimeUp())
        return EndWith(feTimeOut);
    if (!(FPhaseOpen && FPhase == fsWaitGetInfoBL)) {
        EndPhase(true);
        BeginPhase(fsWaitGetInfoBL);
    }
    Ev ev;
    if (!Send(protocol::PodajPaczke(FSettings.busAddress, cmd::Guarded,
                                    protocol::firmware::kGuardStartBootloader),
              ev))
        return EndWith(feTimeOut);
    serial::TComPort* port = FSettings.link->Port();
    if (!port)
        return EndWith(feTimeOut);
    port->Close();
    Pause(kRestartPauseMs);
    port->Open(); // also after a stop: the port is the user's
    if (!FSwitched) {
        FStart = std::chrono::steady_clock::now();
        FSwitched = true;
    }
    while (!port->Connected()) {
        if (TimeUp())
            return EndWith(feTimeOut);
        if (Stopped())
            return false;
        Pause(kStepMs);
    }
    if (Stopped())
        return false;
    Pause(kStepMs);
    return true;
}

// ---- Programming ----

void TFlashThread::Program()
{
    FOwner.SetInfo(FAnswered, FRec, FRecOK);
    EndPhase(true);
    ChangeSpeed(FBlSpeed);
    OpenLineTroubles();
    if (!CheckIdentity())
        return;
    if (FSettings.blBaudFast != 0 && !FSettings.slaveOn && !FastSpeed())
        return;
    ChangeSpeed(FBlSpeed);
    FSettings.link->SetTimeOut(FSettings.timeOutLong);
    if (!StartProgramming() || !Erase() || !WriteData())
        return;
    EndPhase(true);
    FSettings.link->SetTimeOut(FAdrIS_TimeOut_Old);
    CloseLineTroubles();
    Ev ev;
    Send(BootloaderRequest(cmd::BlFinish, {}), ev); // the bootloader restarts; any result
    FstsEnd = feOK;
}

bool TFlashThread::CheckIdentity()
{
    if (FPlan.customer != FRec.ID_Odbiorca || FPlan.projekt != FRec.ID_Projekt)
        return EndWith(feZleID);
    Ev ev;
    if (!SendOrEnd(BootloaderRequest(cmd::BlIdentity, FPlan.identity), ev))
        return false;
    if (ev != Ev::aeAnswer || FAnswer->IleDanych != 0)
        return EndWith(feZleID);
    return true;
}

bool TFlashThread::FastSpeed()
{
    BeginPhase(fsBaudFast);
    Ev ev;
    if (!SendOrEnd(BootloaderRequest(cmd::BlBaudFast, Le32(FSettings.blBaudFast)), ev))
        return false;
    if (ev == Ev::aeAnswer) {
        const uint32_t before = FBlSpeed;
        ChangeSpeed(FSettings.blBaudFast);
        bool answered = false;
        if (!QueryBootloader(answered))
            return false;
        if (answered) {
            FBlSpeed = FSettings.blBaudFast;
        } else {
            ChangeSpeed(before);
            if (!QueryBootloader(answered))
                return false;
            if (!answered)
                return EndWith(feTimeOut);
        }
    } else if (ev != Ev::aeNieZnam) {
        return EndWith(feTimeOut);
    }
    EndPhase(true);
    return true;
}

bool TFlashThread::QueryBootloader(bool& answered)
{
    answered = false;
    protocol::TAdrISRec_ProgInfo rec;
    for (int i = 0; i < kSpeedQueries; ++i) {
        if (i > 0)
            Pause(kStepMs);
        if (Stopped())
            return false;
        Ev ev;
        if (!Send(BootloaderRequest(cmd::BlInfo, std::array<uint8_t, 1>{0}), ev))
            return EndWith(feTimeOut);
        if (Decodes(ev, *FAnswer, rec)) {
            answered = true;
            return true;
        }
    }
    return true;
}

bool TFlashThread::StartProgramming()
{
    Ev ev;
    if (!SendOrEnd(BootloaderRequest(cmd::BlStart, Le32(FPlan.total)), ev))
        return false;
    if (ev != Ev::aeAnswer && ev != Ev::aeNieZnam)
        return EndWith(feTimeOut);
    return true;
}

// Each merged range is asked again while the bootloader does not answer (it may still be
// busy erasing), up to WaitEraseTimeOut from its first request.
bool TFlashThread::Erase()
{
    BeginPhase(fsErase);
    for (const FlashPlan::DataSet& set : FPlan.sets) {
        for (const auto& [address, length] : set.erase) {
            if (Stopped())
                return false;
            std::array<uint8_t, 8> data{};
            const auto a = Le32(address);
            const auto n = Le32(length);
            std::copy(a.begin(), a.end(), data.begin());
            std::copy(n.begin(), n.end(), data.begin() + 4);
            const auto first = std::chrono::steady_clock::now();
            for (;;) {
                Ev ev;
                if (!SendOrEnd(BootloaderRequest(cmd::BlErase, data), ev))
                    return false;
                if (ev == Ev::aeAnswer || ev == Ev::aeNieZnam)
                    break;
                if (MsSince(first) > FSettings.waitEraseTimeOut)
                    return EndWith(feTimeOut);
            }
        }
    }
    EndPhase(true);
    return true;
}

bool TFlashThread::WriteData()
{
    BeginPhase(fsSendFlash);
    std::random_device seed;
    std::mt19937 random(seed());
    std::vector<uint8_t> data;
    for (const FlashPlan::DataSet& set : FPlan.sets) {
        uint8_t scramble = 0;
        if (!SessionParameter(cmd::BlSessionMarker1, set.marker1, nullptr) ||
            !SessionParameter(cmd::BlSessionScramble, random() & 0x7FFFFFFFu, &scramble) ||
            !SessionParameter(cmd::BlSessionMarker2, set.marker2, nullptr))
            return false;
        for (const FlashPlan::Page& page : set.pages) {
            if (Stopped())
                return false;
            const auto a = Le32(page.address);
            data.assign(a.begin(), a.end());
            for (const uint8_t b : page.bytes)
                data.push_back(b ^ scramble);
            Ev ev;
            if (!SendOrEnd(BootloaderRequest(cmd::BlWritePage, data), ev))
                return false;
            if (ev != Ev::aeAnswer)
                return EndWith(feTimeOut);
            FWritten += static_cast<uint32_t>(page.bytes.size());
            if (FSettings.onFlashWrite) {
                const int percent = FPlan.total == 0
                                        ? 0
                                        : int(std::lround(double(FWritten) / FPlan.total * 100.0));
                Fire([&] { FSettings.onFlashWrite(&FOwner, percent); });
            }
        }
    }
    return true;
}

// The scramble number's answer decides the session's scramble byte: the bootloader derives
// the same byte from it, or does not know it and takes the pages plain.
bool TFlashThread::SessionParameter(uint8_t subCode, uint32_t value, uint8_t* scramble)
{
    std::array<uint8_t, 5> data{subCode};
    const auto v = Le32(value);
    std::copy(v.begin(), v.end(), data.begin() + 1);
    Ev ev;
    if (!SendOrEnd(BootloaderRequest(cmd::BlSession, data), ev))
        return false;
    if (ev != Ev::aeAnswer && ev != Ev::aeNieZnam)
        return EndWith(feTimeOut);
    if (scramble)
        *scramble = ev == Ev::aeAnswer ? protocol::firmware::ScrambleByte(value) : 0;
    return true;
}

// ---- Exchanges ----

TPaczka TFlashThread::BootloaderRequest(uint8_t command, std::span<const uint8_t> data) const
{
    // The information record comes back with a 1-byte length field.
    return protocol::PodajPaczke(FSettings.blAddress, command, data, true, protocol::TTypPaczki::tp2b,
                                 command == cmd::BlInfo ? protocol::TTypOdp::toNorm
                                                        : protocol::TTypOdp::toAuto);
}

// In slave mode the request travels inside the gateway's tunnel command; the gateway sits
// at Adres, the device behind it answers its program's commands at Slave_Adres. The inner
// checksum is computed after readdressing, so the device behind the gateway accepts it.
bool TFlashThread::Send(const TPaczka& request, Ev& ev)
{
    ev = Ev::aePrzerwano;
    klv05::link::TQVAdrIS& link = *FSettings.link;
    if (!FSettings.slaveOn) {
        if (!link.NadajPaczke(request, true, FAnswer.get(), &ev, QString()))
            return false;
        return ev != Ev::aePrzerwano;
    }
    FInner->AssignUsed(request);
    if (FInner->Adres == FSettings.busAddress)
        FInner->Adres = FSettings.slaveAddress;
    FInner->UstawCrc();
    const auto outer = std::make_unique<TPaczka>(
        protocol::SLAVE_KodujPaczke(FSettings.busAddress, FSettings.slaveAddress, FSettings.slaveGrupa, *FInner));
    if (!link.NadajPaczke(*outer, true, FOuterAnswer.get(), &ev, QString()))
        return false;
    if (ev == Ev::aeAnswer)
        protocol::SLAVE_DekodujPaczke(*FOuterAnswer, *FAnswer, ev,
                                      FInner->typ == protocol::TTypPaczki::tp2b);
    else
        FAnswer->AssignUsed(*FOuterAnswer);
    return ev != Ev::aePrzerwano;
}

bool TFlashThread::SendOrEnd(const TPaczka& request, Ev& ev)
{
    if (!Send(request, ev))
        return EndWith(feTimeOut);
    if (ev == Ev::aeError)
        return EndWithDevError(request.Komenda);
    return true;
}

void TFlashThread::ChangeSpeed(uint32_t speed)
{
    if (speed == 0 || FSettings.slaveOn || !FSettings.onChangeBaudRate)
        return;
    Fire([&] { FSettings.onChangeBaudRate(&FOwner, int(speed)); });
}

void TFlashThread::Pause(uint32_t ms) const
{
    FStopEv.Wait(ms);
}

bool TFlashThread::EndWith(TFlashEndStatus status)
{
    FstsEnd = status;
    return false;
}

bool TFlashThread::EndWithDevError(uint8_t command)
{
    FstsDevError = static_cast<uint16_t>(command << 8 | FAnswer->ErrorCode());
    return EndWith(feDevError);
}

// ---- Events ----

void TFlashThread::BeginPhase(TFlashStatus phase)
{
    FPhase = phase;
    FPhaseOpen = true;
    if (!FCheckInfoMode && FSettings.onStatusBegin)
        Fire([&] { FSettings.onStatusBegin(&FOwner, phase); });
}

void TFlashThread::EndPhase(bool ok)
{
    if (!FPhaseOpen)
        return;
    FPhaseOpen = false;
    if (!FCheckInfoMode && FSettings.onStatusEnd)
        Fire([&] { FSettings.onStatusEnd(&FOwner, FPhase, ok); });
}

void TFlashThread::OpenLineTroubles()
{
    FTroublesAtStart = FSettings.link->Troubles();
}

void TFlashThread::CloseLineTroubles()
{
    if (!FTroublesAtStart)
        return;
    const klv05::link::TQVAdrIS::LineTroubles now = FSettings.link->Troubles();
    FOwner.SetLineTroubles({now.timedOut - FTroublesAtStart->timedOut, now.damaged - FTroublesAtStart->damaged});
    FTroublesAtStart.reset();
}

void TFlashThread::Fire(const std::function<void()>& call)
{
    if (FTerminated)
        return;
    if (FSettings.eventSynchronize)
        threads::ForceMainThread(call);
    else
        call();
}

} // namespace klv05::firmware
