#ifndef KLV05_SIM_KLV05_DEVICE_H
#define KLV05_SIM_KLV05_DEVICE_H

#include "sim/device.h"
#include "sim/klv05_bootloader.h"

#include "protocol/records.h"

#include <QByteArray>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace klv05::sim {

// What a simulated KLV05 module reports about itself and holds from the start.
struct Klv05Config
{
    uint8_t Adres = 1;
    uint16_t ApiVersion = 2;
    // Identity block and assembly time. The type identifier is 0: the master knows the
    // module by its program identifier instead.
    protocol::TAdrISRec_Info Info;
    protocol::TAdrISRec_Info2 Info2;
    protocol::TAdrISRec_ProgInfo ProgInfo;  // 01/0047/02 "KLV05"
    protocol::TAdrISRec_ProgInfo BtldrInfo; // its bootloader, same customer and project
    protocol::TAdrISRec_DevInfo DevInfo;    // unique ID, different for each address
    protocol::TAdrISRec_UserData UserData;
    protocol::TAdrISRec_AdrIS_MyData MyData;
    std::array<uint8_t, 16> ProgOKData{};
    uint8_t Distrib = 1;      // 0 debug, 1 release
    bool ProgramSound = true; // the answer to the program check
    // Initial settings area of the EEPROM (header on page 0, data from page 1); empty
    // leaves the EEPROM erased (0xFF), which reads as "no settings".
    QByteArray Settings;
    // The module's flash memory, which its bootloader programs (erased at power-up), and
    // the page its bootloader writes: one whole page per write, counted from FlashBase.
    uint32_t FlashBase = 0x08000000;
    uint32_t FlashSize = 128 * 1024;
    uint16_t FlashPageSize = 256;
    // The module starts in its bootloader, as after an update that was broken off.
    bool StartInBootloader = false;
    // An older program that does not know the program check (answers it as unknown).
    bool ProgramCheckUnknown = false;
};

Klv05Config DefaultKlv05Config(uint8_t busAddress);

// The KLV05 LED module's application program. Besides the family's identity records it
// has the program check (0xA0 sub-code 4), the LED preview (command 1: output number and
// the output's 14-byte record), a 4 KiB EEPROM reached by 16-byte pages (0xE2) or byte
// addresses (0xE3), a real-time clock (0xA1), writable user and maker data, and the guarded
// command 0xEE (reset, EI mode, start of the bootloader).
//
// The start-bootloader request is acknowledged by the program; then the module restarts
// into its bootloader (klv05_bootloader.h), which answers at kBootloaderAddress while the
// program is silent, until the bootloader's finish restarts the program (reset flag set).
class Klv05Device : public Device
{
public:
    static constexpr int kLedCount = 15;
    static constexpr std::size_t kLedSize = 14;
    static constexpr std::size_t kEepromSize = 4096;
    static constexpr std::size_t kPageSize = 16;
    using LedRecord = std::array<uint8_t, kLedSize>;

    explicit Klv05Device(const Klv05Config& config);

    const Klv05Config& Config() const { return FConfig; }
    void SetProgramSound(bool sound) { FConfig.ProgramSound = sound; }

    // The last LED record previewed on output nr (0..14), none since power-up or reset.
    std::optional<LedRecord> LastLed(int nr) const;
    const std::vector<uint8_t>& Eeprom() const { return FEeprom; }
    // The device clock now.
    protocol::TAdrISRec_RTC_DT Rtc() const;
    bool TrybEI() const { return FTrybEI; }
    unsigned RestartCount() const { return FRestarts; }
    unsigned BootloaderRequests() const { return FBootloaderRequests; }
    bool InBootloader() const { return FInBootloader; }
    // Restarts the module into its bootloader now (as after an interrupted update).
    void EnterBootloader();
    Klv05Bootloader& Bootloader() { return FBootloader; }
    const Klv05Bootloader& Bootloader() const { return FBootloader; }

    bool Listens(uint8_t busAddress) const override;
    LineRequest TakeLineRequest() override;

protected:
    bool Ignores(const protocol::TPaczka& request) override;
    Reply Execute(const protocol::TPaczka& request, protocol::TPaczka& answer) override;
    void AfterAnswer() override;

private:
    Reply ProgInfo(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply Led(const protocol::TPaczka& request);
    Reply EepromPages(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply EepromBytes(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply RtcCommand(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply UserDataCommand(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply MyDataCommand(const protocol::TPaczka& request, protocol::TPaczka& answer);
    Reply Guarded(const protocol::TPaczka& request);
    void Restart();

    Klv05Config FConfig;
    std::array<std::optional<LedRecord>, kLedCount> FLeds;
    std::vector<uint8_t> FEeprom;
    // The clock runs from the time last set, on the steady clock.
    framework::TDateTime FRtcSet = 0;
    std::chrono::steady_clock::time_point FRtcSetAt;
    bool FTrybEI = false;
    bool FRestartPending = false;
    unsigned FRestarts = 0;
    unsigned FBootloaderRequests = 0;
    Klv05Bootloader FBootloader;
    bool FInBootloader = false;
    bool FEnterBootloaderPending = false;
};

} // namespace klv05::sim

#endif
