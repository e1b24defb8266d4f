#ifndef KLV05_LEDMODULE_KLV05_DEVICE_H
#define KLV05_LEDMODULE_KLV05_DEVICE_H

// TQVZentUrz_01_047_02_KLV05: the KLV05 LED module on the bus. The master knows it by its
// program identifier 01-047-02; while it is connected its periodic worker asks every
// 250 ms whether its program is sound until the module has told (ProgOKJest). WyslijLED
// sends one output's record for immediate preview. The whole configuration is stored
// through the module's bootloader as a one-block firmware package
// (BuildConfigPackage; module_store.h runs the store).
//
// Threads: as TQVZentUrz. ProgOKJest/ProgOK may be read from any thread.

#include "busmaster/device_base.h"
#include "ledmodule/simple_konfig.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <span>

namespace klv05::firmware {
class Tpf_Firmware;
}

namespace klv05::ledmodule {

class TQVZentUrz_01_047_02_KLV05 : public busmaster::TQVZentUrz
{
    Q_OBJECT

public:
    using TSimple_Konfig = ledmodule::TSimple_Konfig;
    using TLed = ledmodule::TLed;

    // Where the configuration record lives in the module's flash, and the flash geometry
    // it is written with.
    static constexpr uint32_t kFlashAddrPocz = 0x08000000;
    static constexpr uint16_t kFlashPageSize = 256;
    static constexpr uint32_t kConfigAddress = 0x08007C00;
    // The preview command and the tag of the program check's request.
    static constexpr uint8_t kLedCommand = 1;
    static constexpr int32_t kDataProgOK = 1;

    explicit TQVZentUrz_01_047_02_KLV05(QObject* AOwner = nullptr);
    ~TQVZentUrz_01_047_02_KLV05() override;

    // The program check is asked again.
    void Invalidate();
    bool ProgOKJest() const { return FProgOKJest.load(); }
    bool ProgOK() const { return FProgOK.load(); }

    // One output's record (nr 0..14) for preview; false when the master did not queue it
    // (no link, or an equal request is still queued).
    bool WyslijLED(uint8_t nr, const TLed& led);

    // The record as stored in the module: ID 0xA5, 214 bytes.
    static QByteArray RecordForModule(const TSimple_Konfig& konfig);
    // The configuration package: fw cleared, utNorm, the identity the module reported
    // (recipient, project, program, both hardware versions), one data set (flash from
    // 0x08000000, pages of 256) with the record at 0x08007C00, prepared for programming.
    static void BuildConfigPackage(firmware::Tpf_Firmware& fw, std::span<const uint8_t> record,
                                         const protocol::TAdrISRec_ProgInfo& info);

protected:
    uint16_t GetID() override { return 0; }
    busmaster::TProgID GetProgID() override { return {1, 47, 2}; }
    void AdrISEvent(busmaster::TQVAdrISServer* Sender, protocol::TQVAdrISEventSt Event,
                    const protocol::TPaczka& DaneIn, const busmaster::TPaczkaDoWyslania& AData) override;
    void AutoTransKrok() override;
    void UrzPodlaczone(bool IDOK) override;
    void UrzUtracone() override;
    void UrzReset() override;

private:
    std::atomic<bool> FProgOKJest{false};
    std::atomic<bool> FProgOK{false};
};

} // namespace klv05::ledmodule

#endif
