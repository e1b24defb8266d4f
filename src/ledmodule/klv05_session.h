#ifndef KLV05_LEDMODULE_KLV05_SESSION_H
#define KLV05_LEDMODULE_KLV05_SESSION_H

// Klv05Session: the module's component chain, port -> link -> bus master -> KLV05 device ->
// programmer, owned in one place and set up from one table of settings. The main window,
// the commands of `klv05ctl` that talk to devices, the benchmarks and the store tests build
// the chain (or its lower part, see Klv05SessionParts) only through it; nobody else wires
// these components together.
//
// Teardown is the members' declaration order read backwards: the programmer and the device
// go before the master, the master before the link, the link before the port. Before any
// of them goes, the destructor detaches the event handlers the owner attached to the device
// and the programmer (the waits of the teardown serve the main thread, see
// threads/wait_serving.h, so a late status event could otherwise reach an owner that is
// going away).
//
// Threads: build, use and destroy the session on the main thread; Store runs in a worker.

#include "busmaster/QVAdrISServer.h"
#include "firmware/QVFirmwareFlash.h"
#include "ledmodule/klv05_device.h"
#include "link/adris_link.h"
#include "serial/Comms.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace klv05::ledmodule {

// How much of the chain a session builds. Port and link are always there; the rest only
// where the user needs it: a device object adds its own queries to the bus, and a command
// that only searches or watches an address, or a programmer working alone on the link,
// must not have them.
struct Klv05SessionParts
{
    bool Master = true;     // the bus master on the link
    bool Device = true;     // the KLV05 device object on the master (needs Master)
    bool Programmer = true; // the programmer on the link
};
inline constexpr Klv05SessionParts kWholeChain{};
inline constexpr Klv05SessionParts kPortAndLink{false, false, false};
inline constexpr Klv05SessionParts kUpToMaster{true, false, false};
inline constexpr Klv05SessionParts kLinkAndProgrammer{false, false, true};

// The chain's settings as the configurator sets its components up. Callers change the few
// fields that differ for them (a port given on the command line, a test's pty, the echo of
// a line that does not echo) and leave the rest.
struct Klv05SessionSettings
{
    struct Port
    {
        QString PortData = QStringLiteral("COM;1");
        uint32_t BaudRate = 9600;
        uint8_t DataBits = 8;
        serial::TParity Parity = serial::prNone;
        serial::TStopBits StopBits = serial::sbOneStopBit;
        serial::TFlowControl FlowControl = serial::fcNone;
        bool EnableDTR = false;
        bool ErrMessageOn = false;
        bool AutoReconnect = true;
        int32_t AutoReconnectInt = 2000;
        bool ResetujFTDI = true;
        uint8_t USBLatencyTimer = 1;
        uint32_t USBReadTimeOut = 1;
        uint32_t USBWriteTimeOut = 1000;
        int32_t ReadBufSize = 2048;
        int32_t WriteBufSize = 2048;
        serial::TCPEventSynchronize EventSynchronize{serial::esOnPortOpen | serial::esOnPortClose};
        // What the port dialog shows and offers.
        serial::TDostepneOpcje WidoczneOpcje{serial::oPort};
        serial::TDostepneOpcje DostepneOpcje{serial::oPort | serial::oSzybkosc | serial::oBityDanych |
                                             serial::oBityStopu | serial::oParzystosc |
                                             serial::oKontrolaPrzeplywu | serial::oSterowanieDTR |
                                             serial::oPortSearch};
        serial::TDostTypyPortu DostTypyPortu{serial::dost_typy::tpCOM | serial::dost_typy::tpUSB |
                                             serial::dost_typy::tpNULL};
    } port;

    struct Link
    {
        uint8_t MinAdres = 0;
        uint8_t MaxAdres = 127;
        uint16_t TimeOut = 100;
        uint16_t Retrans = 5;
        uint16_t Przerwa = 0;
        uint16_t PrzerwaPoPBajcie = 0;
        uint8_t Adres = 0;
        bool AdrEvSynch = false;
        protocol::TQVAdrISAdresRcv AdresRcvTyp = protocol::TQVAdrISAdresRcv::arUstNajstarszyBit;
        bool SerwisDziala = true;
        bool PokazujAdresHex = true;
        bool AutoObliczajCRC = true;
        bool OdbierajPaczki2b = true;
        bool DlugiTimeOutDla2b = true;
        bool BajtyTx_Negacja = false;
        bool BajtyRx_Negacja = false;
        bool Echo_Odrzuc = true;
        uint16_t Echo_Timeout = 100;
        // What the link's dialog shows and offers.
        klv05::link::TDostepneOpcje Opcje{klv05::link::odTimeOut | klv05::link::odRetransmisja | klv05::link::odPrzerwa |
                                       klv05::link::odPrzerwaPoPBajcie};
    } link;

    struct Master
    {
        bool Szukanie_PokazForme = true;
    } master;

    struct Device
    {
        uint8_t Adres = 1;
        uint16_t MinWersja = 0;
        busmaster::TShowMessagesSet ShowMessages{busmaster::smOldProgVer};
        QString NazwaUrzDebug5 = QStringLiteral("KLV05");
        bool AdrEvSynch = true;
    } device;

    struct Programmer
    {
        uint8_t Adres = 1;
        bool EventSynchronize = true;
        uint32_t WaitInfoTimeOut = 10000;
        uint32_t WaitEraseTimeOut = 10000;
        uint32_t Prog_BaudRate = 9600;
        uint8_t BL_Adres = 127;
        uint32_t BL_BaudFast = 0;
        bool NajpierwProg = true;
        uint16_t AdrIS_TimeOut_Long = 10000;
        bool Slave_On = false;
        uint8_t Slave_Adres = 0;
        uint8_t Slave_Grupa = 0;
        bool Slave_BlTrMaster = false;
    } programmer;
};

class Klv05Session
{
public:
    // Builds and connects the chain; the port stays closed until Open (the window opens it
    // once its settings are read, a command at once). With an owner the components are its
    // children under their names ("cp", "QVAdrIS1", "QVAdrISServer1", "KLV05", "QVFF"), so
    // the owner's settings store finds the port as "cp"; the session still deletes them,
    // before the owner's children go.
    // `parts` leaves out what the user does not need; asking for a part not built (or a
    // device without a master) is a programming error (std::logic_error).
    explicit Klv05Session(const Klv05SessionSettings& settings = {}, QObject* owner = nullptr,
                          Klv05SessionParts parts = kWholeChain);
    ~Klv05Session();
    Klv05Session(const Klv05Session&) = delete;
    Klv05Session& operator=(const Klv05Session&) = delete;

    // Opens the port; false (the reason in Port().LastErrTekst()) when it cannot.
    bool Open();

    serial::TComPort& Port() { return *FPort; }
    const serial::TComPort& Port() const { return *FPort; }
    klv05::link::TQVAdrIS& Link() { return *FLink; }
    busmaster::TQVAdrISServer& Master() { return Built(FMaster); }
    TQVZentUrz_01_047_02_KLV05& Device() { return Built(FDevice); }
    const TQVZentUrz_01_047_02_KLV05& Device() const { return Built(FDevice); }
    firmware::TQVFirmwareFlash& Programmer() { return Built(FProgrammer); }

    // Stores the configuration record in the module identified by `info` through its
    // bootloader (WriteSettingsToModule on this chain), in the calling thread, which is
    // never the main thread. The outcome comes through Programmer().OnFlashEnd. Needs the
    // master and the programmer.
    void Store(const QByteArray& rawRecord, const protocol::TAdrISRec_ProgInfo& info);

    // One part's settings onto a component of its own (the programmer's tests drive a port,
    // a link and a programmer without the master and the device).
    static void Apply(const Klv05SessionSettings::Port& settings, serial::TComPort& port);
    static void Apply(const Klv05SessionSettings::Link& settings, klv05::link::TQVAdrIS& link);
    static void Apply(const Klv05SessionSettings::Programmer& settings, firmware::TQVFirmwareFlash& flash);

private:
    template <class T>
    static T& Built(const std::unique_ptr<T>& part)
    {
        if (!part)
            throw std::logic_error("Klv05Session: a part this session was built without");
        return *part;
    }

    // Declaration order is teardown order backwards: keep it port, link, master, device,
    // programmer.
    std::unique_ptr<serial::TComPort> FPort;
    std::unique_ptr<klv05::link::TQVAdrIS> FLink;
    std::unique_ptr<busmaster::TQVAdrISServer> FMaster;
    std::unique_ptr<TQVZentUrz_01_047_02_KLV05> FDevice;
    std::unique_ptr<firmware::TQVFirmwareFlash> FProgrammer;
};

} // namespace klv05::ledmodule

#endif
