#ifndef KLV05_BUSMASTER_DEVICE_BASE_H
#define KLV05_BUSMASTER_DEVICE_BASE_H

// TQVZentUrz: one device of the maker's family on the bus, bound to one master
// (AdrISServer) and one address (Adres). It makes the master watch the address, decides
// from the identity records whether the device there is the expected one, keeps a copy of
// those records, reports connection, loss, error and reset, runs a periodic worker while
// the device is connected, offers the family's common commands and reads the settings area
// of the device EEPROM. Concrete device classes supply GetProgID (and GetID when the device
// is known by its type identifier) and the periodic work (AutoTransKrok).
//
// Threads. The master calls the status and notification procedures on the main thread with
// its EventSynchronize (default), otherwise in its reporting threads; group handlers run
// where the client's answers arrive (main thread with AdrEvSynch, the default).
// OnUrzStsChange, and the handlers marked "main thread" below, always run on the main
// thread (threads::ForceMainThread). AutoTransKrok runs in the worker unless AutoTransSynch.
// Events: public std::function members, empty at creation; set them before the device is
// attached (SetAdrISServer / SetAdres), they are not guarded while it runs.
//
// Decisions that the design leaves to us:
//   - A move into usBadID runs UrzPodlaczone(false): OnUrzConn(false) is raised and, with
//     smBadID in ShowMessages, the unsupported-device warning is shown (naming the program
//     identifier the device reported). Otherwise that warning could never appear.
//   - The destructor detaches from the master (procedures, bound object, polling, the
//     address's record) without status events, and unregisters the client before any of
//     its own parts go; the master never calls a destroyed device. Changing the master
//     detaches from the old one first.
//   - Settings read: a valid header with DataSize 0 ends with ussOK and no bytes; a
//     DataSize beyond what the EEPROM pages after page 0 can hold ends with ussError.
//   - Windows: the warning boxes, the two data dialogs and the device information window
//     are reached through the layer's window hooks (busmaster/window_hooks.h: Ostrzezenie,
//     UserDataEditor, MyDataEditor, DeviceInfoWindow). Where a hook is empty no box is shown,
//     the edit operations return false and UrzInfo_Pokaz does nothing.

#include "busmaster/QVCustomAdrISClient.h"

#include "framework/datetime.h"

#include <QByteArray>
#include <QFlags>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace klv05::busmaster {

using protocol::TAdrISRec_RTC_DT;

// Status of the device as the device object sees it.
enum class TUrzSts : uint8_t {
    usBrak = 0,         // no device
    usOK = 1,           // the expected device is connected
    usBadID = 2,        // a device with another identity answers
    usReadSettings = 3, // connected, settings being read
};

enum TShowMessage : uint8_t { smBadID = 1 << 0, smOldProgVer = 1 << 1 };
Q_DECLARE_FLAGS(TShowMessagesSet, TShowMessage)

struct TUrzInfo
{
    bool InfoOK = false;
    TAdrISRec_Info Info;
};

struct TUrzProgInfo
{
    bool InfoOK = false;
    TAdrISRec_ProgInfo Info;
    TAdrISRec_DevInfo InfoDev;
    bool UserDataOK = false;
    TAdrISRec_UserData UserData;
    TAdrISRec_APIInfo APIInfo;
    bool MyDataOK = false;
    TAdrISRec_AdrIS_MyData MyData;
    bool BtldrInfoOK = false;
    TAdrISRec_ProgInfo BtldrInfo;
};

struct TProgID
{
    uint8_t ID_Odbiorca = 0;
    uint16_t ID_Projekt = 0;
    uint8_t ID_Program = 0;
};

enum class TUrzSettings_Status : uint8_t { ussNotRead = 0, ussError = 1, ussEmpty = 2, ussOK = 3 };

// Header of the settings area: 3 bytes at the start of EEPROM page 0.
struct TInfoPage
{
    static constexpr uint8_t kMagic = 0xA3;
    uint8_t MagicByte = kMagic; // marks a valid area
    uint16_t DataSize = 0;      // settings bytes, from EEPROM page 1 on
};

// The settings read from the device EEPROM.
struct TUrzSettings
{
    uint16_t FreeSizeBytes = 0;
    bool Busy = false;
    TUrzSettings_Status Status = TUrzSettings_Status::ussNotRead;
    TInfoPage InfoPage;
    QByteArray DataRAW;
    bool AutoRead = false; // read on connection and after a device reset
    bool LastDataWrite_OK = false;

    // Not read, not busy, no bytes, free size 0, header cleared (AutoRead stays).
    void Clear();
};

// Group kinds (the group's Data2) that AdrISGrupaKoniec dispatches on.
enum TRodzajGrupy : int32_t {
    rgZwykla = 0,
    rgEEPROMRead = 1,
    rgEEPROMWrite = 2,
    rgEEPROMExRead = 3,
    rgEEPROMExWrite = 4,
    rgSettingsRead = 5,
    rgSettingsWrite = 6,
    rgTrybEI = 7,
    rgUserData = 8,
    rgMyData = 9,
    rgRTCGet = 10,
    rgRTCSet = 11,
};

class TQVZentUrz : public TQVCustomAdrISClient
{
    Q_OBJECT
    Q_PROPERTY(quint8 Adres READ Adres WRITE SetAdres)
    Q_PROPERTY(quint16 MinWersja READ MinWersja WRITE SetMinWersja)
    Q_PROPERTY(bool AdrEvSynch READ AdrEvSynch WRITE SetAdrEvSynch)
    Q_PROPERTY(QString NazwaUrzDebug5 READ NazwaUrzDebug5 WRITE SetNazwaUrzDebug5)

public:
    using TNotifyEvent = std::function<void(TQVZentUrz* Sender)>;
    using TQVZentUrzOnUrzConn = std::function<void(TQVZentUrz* Sender, bool IDOK)>;
    using TNotifyEventOK = std::function<void(TQVZentUrz* Sender, bool OK)>;
    using TOnUrzStsChange = std::function<void(TQVZentUrz* Sender, TUrzSts Sts)>;
    using TOnUrzGetSettings = std::function<void(TQVZentUrz* Sender, TUrzSettings_Status Status)>;
    using TOnUrzNotify = std::function<void(TQVZentUrz* Sender, TUrzNotifyType NotifyType)>;
    using TOnUrzRTCGet = std::function<void(TQVZentUrz* Sender, bool OK, const TAdrISRec_RTC_DT& RTC)>;

    // The window hooks' types (busmaster/window_hooks.h). Called on the main thread.
    using TWarningBoxHook = std::function<void(const QString& Tekst)>;
    using TUserDataEditor = std::function<bool(TAdrISRec_UserData& Rec)>;
    using TMyDataEditor = std::function<bool(TAdrISRec_AdrIS_MyData& Rec)>;
    using TDeviceInfoWindowHook = std::function<void(TQVAdrISServer& Serwer, uint8_t Adres)>;

    explicit TQVZentUrz(QObject* AOwner = nullptr);
    ~TQVZentUrz() override;

    // Component loading: between BeginLoading and Loaded, setting Adres attaches the new
    // address without detaching the old one; Loaded sets Adres again, normally.
    void BeginLoading();
    virtual void Loaded();

    void SetAdrISServer(TQVAdrISServer* Value) override;
    uint8_t Adres() const { return FAdres.load(); }
    virtual void SetAdres(uint8_t Value);
    uint16_t ID() { return GetID(); }
    TProgID ProgID() { return GetProgID(); }
    uint16_t MinWersja() const { return FMinWersja.load(); }
    void SetMinWersja(uint16_t v) { FMinWersja = v; }
    TShowMessagesSet ShowMessages() const { return TShowMessagesSet(FShowMessages.load()); }
    void SetShowMessages(TShowMessagesSet v) { FShowMessages = v.toInt(); }
    bool AutoTrans() const { return FAutoTrans.load(); }
    virtual void SetAutoTrans(bool Value);
    uint32_t AutoTransInt() const { return FAutoTransInt.load(); }
    void SetAutoTransInt(uint32_t ms) { FAutoTransInt = ms; }
    bool AutoTransSynch() const { return FAutoTransSynch.load(); }
    void SetAutoTransSynch(bool v) { FAutoTransSynch = v; }

    TUrzSts UrzSts() const;
    TUrzInfo UrzInfo() const;
    TUrzProgInfo UrzProgInfo() const;
    virtual bool UrzOK() const { return UrzSts() == TUrzSts::usOK; }
    // The master's assembly-time record of the address (zeroed when not valid).
    TAdrISRec_Info2 UrzInfo2(bool& Info2OK) const;
    TAdrISRec_Info2 UrzInfo2() const;
    TUrzSettings UrzSettings() const;
    void SetSettingsAutoRead(bool on);
    bool SetTrybEI_OK() const { return FOnSetTrybEI_OK.load(); }

    // Sets the status; the move into usOK from another status runs UrzPodlaczone. Then
    // OnUrzStsChange on the main thread.
    void UstawStatus(TUrzSts s);

    // ---- Commands (each a one-packet group ending at the first error) ----
    void SetTrybEI();
    void Wyslij_UserData();
    void Wyslij_MyData();
    void Wyslij_MyData(const TAdrISRec_AdrIS_MyData& NewMyData);
    void Wyslij_RTCGet();
    void Wyslij_RTCSet(const TAdrISRec_RTC_DT& rtc);
    void Wyslij_RTCSet(framework::TDateTime dt);
    // The Reset request as a single packet; its answer is not evaluated.
    void Wyslij_Reset();
    // Starts reading the settings area (when not busy).
    void CzytajNastawy();

    void UrzInfo_Pokaz();
    // Shows the data dialog on UrzProgInfo's record (only with a master and a valid
    // record); on OK the record takes the dialog's values and, with AutoWyslij, is sent.
    bool UserData_Edytuj(bool AutoWyslij);
    bool MyData_Edytuj(bool AutoWyslij);

    TNotifyEvent OnUrzStsError;
    TNotifyEvent OnUrzStsReset;
    TQVZentUrzOnUrzConn OnUrzConn;
    TNotifyEvent OnUrzLost;
    TOnUrzStsChange OnUrzStsChange;
    TOnUrzGetSettings OnUrzGetSettings;
    TNotifyEventOK OnUrzSetSettings;
    TNotifyEventOK OnUrzSetTrybEI;
    TOnUrzNotify OnUrzNotify;
    TOnUrzRTCGet OnUrzRTCGet;
    TNotifyEventOK OnUrzRTCSet;

protected:
    // The type identifier expected in Info.ID; 0: known by the program identifier.
    virtual uint16_t GetID() { return 0; }
    virtual TProgID GetProgID() = 0;
    virtual bool ProgIDZgodny(const TAdrISRec_ProgInfo& pi);
    virtual void UrzPodlaczone(bool IDOK);
    virtual void UrzUtracone();
    virtual void UrzBlad();
    virtual void UrzReset();
    virtual void UrzPodlacz();
    virtual void UrzOdlacz();
    virtual void AutoTransStart();
    virtual void AutoTransStop();
    // One tick of the periodic worker. Never call AutoTransStop from here.
    virtual void AutoTransKrok() {}
    virtual void EEPROMOdczytany(const QByteArray& Bytes, bool OK, int32_t Data);
    virtual void EEPROMZapisany(int32_t Data, bool OK);
    virtual void EEPROMExOdczytany(const QByteArray& Bytes, bool OK, int32_t Data);
    virtual void EEPROMExZapisany(int32_t Data, bool OK);
    virtual void NastawyOdczytane() {}
    virtual void NastawyZapisane(bool OK) { (void)OK; }

    void AdrISGrupaKoniec(TGrupaPaczek& Grupa) override;
    // Stops the periodic worker, unregisters and detaches from the master, waiting for
    // calls into this device on other threads. The base's destructor does it; a concrete
    // class whose overrides may be called from other threads (the master's EventSynchronize
    // off, AutoTransSynch off) calls it first in its own destructor, before its own part
    // goes. Calling it again does nothing.
    void DetachBeforeDeletion();
    // Sends one request as a group of the given kind (Data 0 unless given).
    void SendAsGroup(const TPaczka& request, TRodzajGrupy kind, int32_t data = 0);

private:
    class AutoTransThread;

    void StatusProc(TQVAdrISServer::TUrzStsSet S);
    void NotifyProc(TUrzNotifyType T);
    // Starts the automatic settings read when due; true when it started.
    bool AutoReadSettings();
    void SettingsReadStep(int32_t step, const TGrupaPaczek& Grupa, bool ok);
    void EndSettingsRead(TUrzSettings_Status status, const QByteArray& bytes);
    void WarningBox(const QString& text);
    // Detaches from the master without status events (destructor, master change).
    void DetachFromServer(TQVAdrISServer* server, uint8_t busAddress);

    mutable std::mutex FLock; // the status, the records and the settings
    TUrzSts FUrzSts = TUrzSts::usBrak;
    TUrzInfo FUrzInfo;
    TUrzProgInfo FUrzProgInfo;
    std::atomic<uint16_t> FMinWersja{0};
    std::atomic<int> FShowMessages{0};
    std::atomic<bool> FAutoTrans{false};
    std::atomic<uint32_t> FAutoTransInt{100};
    std::atomic<bool> FAutoTransSynch{false};
    std::mutex FAutoTransLock;
    std::unique_ptr<AutoTransThread> FAutoTransThread;
    std::atomic<uint8_t> FAdres{0};
    TUrzSettings FUrzSettings;
    std::atomic<bool> FOnSetTrybEI_OK{false};
    bool FLoading = false;
    bool FAttached = false; // our procedures are set on the master's address
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TShowMessagesSet)

} // namespace klv05::busmaster

#endif
