#ifndef KLV05_FIRMWARE_QVFIRMWAREFLASH_H
#define KLV05_FIRMWARE_QVFIRMWAREFLASH_H

// TQVFirmwareFlash: writes the data sets of a firmware package into a device's flash
// through its bootloader. A programming thread (TFlashThread) finds the device, in its
// bootloader or running its program (which it switches into the bootloader by the start
// request, closing and reopening the port meanwhile), checks that the package is meant for
// it, optionally raises the line speed, erases, writes page by page with the session's
// scramble byte and tells the bootloader to finish. Every exchange is a waiting send on
// the link (AdrIS); nothing else may send on that link while a sequence runs (detach the
// bus master first).
//
// Threads. Execute, CheckInfo, Przerwij, Running and the properties: any thread; set the
// properties and handlers while no sequence runs (a sequence reads them when it starts).
// The sequence runs in its own thread. With EventSynchronize every handler runs on the
// main thread while the sequence waits for it (ForceMainThread), otherwise in the
// sequence's thread. Waiting for a sequence (Execute(true), CheckInfo, destruction) on the
// main thread keeps serving its event loop meanwhile, so synchronised handlers still run.
//
// Destruction stops a running sequence and waits for its thread to end (at its next check,
// at most one exchange later): the sequence uses this component's package and link.

#include "firmware/pf_Firmware.h"
#include "protocol/records.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace klv05::link {
class TQVAdrIS;
}

namespace klv05::firmware {
Q_NAMESPACE

// What answered the search.
enum TProgSts { psBrak = 0, psProgram = 1, psBootloader = 2 };
Q_ENUM_NS(TProgSts)
// Phases of a sequence.
enum TFlashStatus { fsWaitConn = 0, fsWaitGetInfoBL = 1, fsBaudFast = 2, fsSendFlash = 3, fsErase = 4 };
Q_ENUM_NS(TFlashStatus)
// How a sequence ended.
enum TFlashEndStatus { feOK = 0, fePrzerwano = 1, feZleID = 2, feTimeOut = 3, feDevError = 4 };
Q_ENUM_NS(TFlashEndStatus)

using TOnFlashStatusBegin = std::function<void(QObject* Sender, TFlashStatus Status)>;
using TOnFlashStatusEnd = std::function<void(QObject* Sender, TFlashStatus Status, bool OK)>;
// ProgressProc: round(written / total * 100), 0..100.
using TOnFlashWork_FlashWrite = std::function<void(QObject* Sender, int ProgressProc)>;
// DevError: command code * 256 + the bootloader's error code for feDevError, else 0.
using TOnFlashEnd = std::function<void(QObject* Sender, TFlashEndStatus Status, uint16_t DevError)>;
// The port's owner changes the port's speed here (not called in slave mode).
using TOnChangeBaudRate = std::function<void(QObject* Sender, int NewBaudRate)>;

class TFlashThread;

class TQVFirmwareFlash : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint8 Adres READ Adres WRITE SetAdres)
    Q_PROPERTY(bool EventSynchronize READ EventSynchronize WRITE SetEventSynchronize)
    Q_PROPERTY(quint32 WaitInfoTimeOut READ WaitInfoTimeOut WRITE SetWaitInfoTimeOut)
    Q_PROPERTY(quint32 WaitEraseTimeOut READ WaitEraseTimeOut WRITE SetWaitEraseTimeOut)
    Q_PROPERTY(quint32 Prog_BaudRate READ Prog_BaudRate WRITE SetProg_BaudRate)
    Q_PROPERTY(quint8 BL_Adres READ BL_Adres WRITE SetBL_Adres)
    Q_PROPERTY(QString BL_BaudRates READ BL_BaudRates WRITE SetBL_BaudRates)
    Q_PROPERTY(quint32 BL_BaudFast READ BL_BaudFast WRITE SetBL_BaudFast)
    Q_PROPERTY(bool NajpierwProg READ NajpierwProg WRITE SetNajpierwProg)
    Q_PROPERTY(quint16 AdrIS_TimeOut_Long READ AdrIS_TimeOut_Long WRITE SetAdrIS_TimeOut_Long)
    Q_PROPERTY(bool Slave_On READ Slave_On WRITE SetSlave_On)
    Q_PROPERTY(quint8 Slave_Adres READ Slave_Adres WRITE SetSlave_Adres)
    Q_PROPERTY(quint8 Slave_Grupa READ Slave_Grupa WRITE SetSlave_Grupa)
    Q_PROPERTY(bool Slave_BlTrMaster READ Slave_BlTrMaster WRITE SetSlave_BlTrMaster)

public:
    explicit TQVFirmwareFlash(QObject* AOwner = nullptr);
    ~TQVFirmwareFlash() override;

    // Starts a programming sequence unless one runs. WaitFor: returns once it ended (the
    // result came through OnFlashEnd); otherwise the thread ends and frees itself alone.
    void Execute(bool WaitFor);
    // Only the search (no events but OnChangeBaudRate), waited for: true when the program
    // or the bootloader answered; ProgSts and AdrISRec_ProgInfo then tell which and what.
    // False at once while a sequence runs.
    bool CheckInfo();
    // Asks the running sequence to stop; it ends with fePrzerwano at its next check.
    void Przerwij();
    bool Running() const;
    void ClearInfo();

    // The package to program (owned).
    Tpf_Firmware& FW() { return *FFW; }
    const Tpf_Firmware& FW() const { return *FFW; }
    TProgSts ProgSts() const;
    protocol::TAdrISRec_ProgInfo AdrISRec_ProgInfo() const;
    bool AdrISRec_ProgInfoOK() const;

    // What the line did wrong while the last programming run wrote, from the identity
    // command to the last page (the search before it waits for the device by design, and
    // the finish after it restarts the device): transmissions that got no answer in time or
    // a damaged one, each repeated by the link. Zero at the start of every run; read it once
    // OnFlashEnd has come. The bootloader takes a page whose damage keeps the frame's 8-bit
    // sum, so a run that met damage may have written something else than it sent.
    struct LineTroubles
    {
        uint32_t timedOut = 0;
        uint32_t damaged = 0;
        uint32_t Frames() const { return timedOut + damaged; }
    };
    LineTroubles LastLineTroubles() const;

    // ---- Published properties ----
    uint8_t Adres() const { return FAdres; }
    void SetAdres(uint8_t v) { FAdres = v; }
    klv05::link::TQVAdrIS* AdrIS() const { return FAdrIS; }
    void SetAdrIS(klv05::link::TQVAdrIS* v) { FAdrIS = v; }
    bool EventSynchronize() const { return FEventSynchronize; }
    void SetEventSynchronize(bool v) { FEventSynchronize = v; }
    // 0: look for the device without limit.
    uint32_t WaitInfoTimeOut() const { return FWaitInfoTimeOut; }
    void SetWaitInfoTimeOut(uint32_t v) { FWaitInfoTimeOut = v; }
    uint32_t WaitEraseTimeOut() const { return FWaitEraseTimeOut; }
    void SetWaitEraseTimeOut(uint32_t v) { FWaitEraseTimeOut = v; }
    uint32_t Prog_BaudRate() const { return FProg_BaudRate; }
    void SetProg_BaudRate(uint32_t v) { FProg_BaudRate = v; }
    uint8_t BL_Adres() const { return FBL_Adres; }
    void SetBL_Adres(uint8_t v) { FBL_Adres = v; }
    // Further speeds to look for the bootloader at, "57600,19200"; parts that are not
    // numbers are skipped.
    QString BL_BaudRates() const { return FBL_BaudRates; }
    void SetBL_BaudRates(const QString& v) { FBL_BaudRates = v; }
    // 0: no fast speed.
    uint32_t BL_BaudFast() const { return FBL_BaudFast; }
    void SetBL_BaudFast(uint32_t v) { FBL_BaudFast = v; }
    bool NajpierwProg() const { return FNajpierwProg; }
    void SetNajpierwProg(bool v) { FNajpierwProg = v; }
    uint16_t AdrIS_TimeOut_Long() const { return FAdrIS_TimeOut_Long; }
    void SetAdrIS_TimeOut_Long(uint16_t v) { FAdrIS_TimeOut_Long = v; }
    bool Slave_On() const { return FSlave_On; }
    void SetSlave_On(bool v) { FSlave_On = v; }
    uint8_t Slave_Adres() const { return FSlave_Adres; }
    void SetSlave_Adres(uint8_t v) { FSlave_Adres = v; }
    uint8_t Slave_Grupa() const { return FSlave_Grupa; }
    void SetSlave_Grupa(uint8_t v) { FSlave_Grupa = v; }
    // Kept for the package's settings; the sequence does not use it.
    bool Slave_BlTrMaster() const { return FSlave_BlTrMaster; }
    void SetSlave_BlTrMaster(bool v) { FSlave_BlTrMaster = v; }

    // ---- Events (set while no sequence runs) ----
    TOnFlashStatusBegin OnFlashStatusBegin;
    TOnFlashStatusEnd OnFlashStatusEnd;
    TOnFlashWork_FlashWrite OnFlashWork_FlashWrite;
    TOnFlashEnd OnFlashEnd;
    TOnChangeBaudRate OnChangeBaudRate;

private:
    friend class TFlashThread;

    // Starts a thread unless one runs; false when one did.
    bool Start(bool checkInfoMode, bool waitFor);
    void SetInfo(TProgSts sts, const protocol::TAdrISRec_ProgInfo& rec, bool ok);
    void SetLineTroubles(LineTroubles troubles);

    std::unique_ptr<Tpf_Firmware> FFW;

    uint8_t FAdres = 0;
    klv05::link::TQVAdrIS* FAdrIS = nullptr;
    bool FEventSynchronize = true;
    uint32_t FWaitInfoTimeOut = 10000;
    uint32_t FWaitEraseTimeOut = 10000;
    uint32_t FProg_BaudRate = 115200;
    uint8_t FBL_Adres = 127;
    QString FBL_BaudRates;
    uint32_t FBL_BaudFast = 0;
    bool FNajpierwProg = false;
    uint16_t FAdrIS_TimeOut_Long = 10000;
    bool FSlave_On = false;
    uint8_t FSlave_Adres = 0;
    uint8_t FSlave_Grupa = 0;
    bool FSlave_BlTrMaster = false;

    mutable std::mutex FLock; // the thread slot and the search result
    // The running thread, or one that ended by itself (joined at the next start).
    std::unique_ptr<TFlashThread> FThread;
    TProgSts FProgSts = psBrak;
    protocol::TAdrISRec_ProgInfo FProgInfo;
    bool FProgInfoOK = false;
    LineTroubles FLineTroubles;
};

} // namespace klv05::firmware

#endif
