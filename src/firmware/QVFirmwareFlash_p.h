#ifndef KLV05_FIRMWARE_QVFIRMWAREFLASH_P_H
#define KLV05_FIRMWARE_QVFIRMWAREFLASH_P_H

// Module-internal: the programming thread and what it takes from the package.

#include "firmware/QVFirmwareFlash.h"

#include "link/adris_link.h"
#include "protocol/paczka.h"
#include "threads/QVEventList.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace klv05::link {
class TQVAdrIS;
}

namespace klv05::firmware {

// What a sequence sends, taken from the package when it starts, so that the package may
// be changed (or the component go) without touching a running sequence's data.
struct FlashPlan
{
    struct Page
    {
        uint32_t address = 0;
        std::vector<uint8_t> bytes;
    };
    struct DataSet
    {
        std::vector<std::pair<uint32_t, uint32_t>> erase; // merged ranges: address, length
        uint32_t marker1 = 0; // where the first marker text lies, 0 when absent
        uint32_t marker2 = 0; // where the second lies plus its length plus 1
        std::vector<Page> pages;
    };
    uint8_t customer = 0;
    uint16_t projekt = 0;
    std::array<uint8_t, 7> identity{}; // the data of the identity command
    uint32_t total = 0;                // bytes of all data sets
    std::vector<DataSet> sets;
};

FlashPlan PlanFrom(const Tpf_Firmware& fw);

// The component's settings and handlers as a sequence starts.
struct FlashSettings
{
    klv05::link::TQVAdrIS* link = nullptr;
    uint8_t busAddress = 0;
    uint8_t blAddress = 127;
    bool eventSynchronize = true;
    uint32_t waitInfoTimeOut = 10000;
    uint32_t waitEraseTimeOut = 10000;
    uint32_t progBaudRate = 115200;
    std::vector<uint32_t> blBaudRates;
    uint32_t blBaudFast = 0;
    bool najpierwProg = false;
    uint16_t timeOutLong = 10000;
    bool slaveOn = false;
    uint8_t slaveAddress = 0;
    uint8_t slaveGrupa = 0;
    TOnFlashStatusBegin onStatusBegin;
    TOnFlashStatusEnd onStatusEnd;
    TOnFlashWork_FlashWrite onFlashWrite;
    TOnFlashEnd onFlashEnd;
    TOnChangeBaudRate onChangeBaudRate;
};

class TFlashThread
{
public:
    TFlashThread(TQVFirmwareFlash& owner, bool checkInfoMode, FlashSettings settings, FlashPlan plan);
    // Joins; Terminate() first when the thread may still be running.
    ~TFlashThread();
    TFlashThread(const TFlashThread&) = delete;
    TFlashThread& operator=(const TFlashThread&) = delete;

    void Start();
    // The stop event: the sequence ends with fePrzerwano at its next check.
    void Stop() { FStopEv.Set(); }
    // From outside, for good: no more events, the link's time-out is left alone.
    void Terminate();
    bool Ended() const { return FEndedEv.IsSet(); }
    // Waits for the end; on the main thread serving its event loop meanwhile.
    void WaitEnd() const;

private:
    void Execute();
    // The sequence up to its result (FstsEnd). Each step below returns whether the
    // sequence goes on; when it does not, FstsEnd holds the result, or the stop event is
    // set (fePrzerwano). Answers a step found come back through `found`/`answered`.
    void Run();
    [[nodiscard]] bool Connect();
    [[nodiscard]] bool SearchRounds();
    // WaitInfoTimeOut (when not 0) has passed since the search (or the switch) began.
    bool TimeUp() const;
    [[nodiscard]] bool ProbeBootloader(uint32_t speed, bool& found);
    [[nodiscard]] bool AskProgram(bool& found);
    [[nodiscard]] bool SwitchToBootloader();
    void Program();
    [[nodiscard]] bool CheckIdentity();
    [[nodiscard]] bool FastSpeed();
    [[nodiscard]] bool StartProgramming();
    [[nodiscard]] bool Erase();
    [[nodiscard]] bool WriteData();
    [[nodiscard]] bool SessionParameter(uint8_t subCode, uint32_t value, uint8_t* scramble);
    [[nodiscard]] bool QueryBootloader(bool& answered);

    // A waiting send (tunnelled in slave mode); false when it was not sent.
    bool Send(const protocol::TPaczka& request, protocol::TQVAdrISEventSt& ev);
    // Sends; the sequence ends when it was not sent (feTimeOut), or with feDevError for a
    // refusal with an error code.
    [[nodiscard]] bool SendOrEnd(const protocol::TPaczka& request, protocol::TQVAdrISEventSt& ev);
    protocol::TPaczka BootloaderRequest(uint8_t command, std::span<const uint8_t> data) const;
    void ChangeSpeed(uint32_t speed);
    bool Stopped() const { return FStopEv.IsSet(); }
    // Waits `ms`, cut short by the stop event.
    void Pause(uint32_t ms) const;
    // Both set the result and return false, so a step ends with `return EndWith(...)`.
    bool EndWith(TFlashEndStatus status);
    bool EndWithDevError(uint8_t command);

    void BeginPhase(TFlashStatus phase);
    void EndPhase(bool ok);
    void Fire(const std::function<void()>& call);
    // The line's troubles from the first write-related command on (see LastLineTroubles);
    // CloseLineTroubles hands them to the component, once.
    void OpenLineTroubles();
    void CloseLineTroubles();

    TQVFirmwareFlash& FOwner;
    const bool FCheckInfoMode;
    const FlashSettings FSettings;
    const FlashPlan FPlan;
    threads::ManualResetEvent FStopEv;
    threads::ManualResetEvent FEndedEv;
    std::atomic<bool> FTerminated{false};
    TFlashEndStatus FstsEnd = feTimeOut;
    uint16_t FstsDevError = 0;
    uint16_t FAdrIS_TimeOut_Old = 0;

    TFlashStatus FPhase = fsWaitConn;
    bool FPhaseOpen = false; // begun and not yet reported ended
    bool FAskProgramFirst = false;
    bool FSwitched = false;  // the program was told to start its bootloader
    std::chrono::steady_clock::time_point FStart;
    uint32_t FBlSpeed = 0; // the speed the bootloader answered at, 0 until known
    protocol::TAdrISRec_ProgInfo FRec;
    bool FRecOK = false;
    TProgSts FAnswered = psBrak;
    uint32_t FWritten = 0;
    std::optional<klv05::link::TQVAdrIS::LineTroubles> FTroublesAtStart;

    std::unique_ptr<protocol::TPaczka> FAnswer = std::make_unique<protocol::TPaczka>();
    std::unique_ptr<protocol::TPaczka> FInner = std::make_unique<protocol::TPaczka>();
    std::unique_ptr<protocol::TPaczka> FOuterAnswer = std::make_unique<protocol::TPaczka>();
    std::thread FThread;
};

} // namespace klv05::firmware

#endif
