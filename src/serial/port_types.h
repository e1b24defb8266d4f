#ifndef KLV05_SERIAL_PORT_TYPES_H
#define KLV05_SERIAL_PORT_TYPES_H

// Types shared by the port component, its settings record and the port settings dialog.

#include <QFlags>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace klv05::serial {
Q_NAMESPACE

class TComPort;

// Kind of port. The ordinals are part of the settings and must not change.
enum TTypPortu { tpCOM = 0, tpUSB = 1, tpNULL = 2 };
Q_ENUM_NS(TTypPortu)

// Options of the settings dialog and of the settings text. Only ever used as members of
// TDostepneOpcje, so each value is the member's bit (bits 0..7).
enum TDostepnaOpcja {
    oPort = 1 << 0,
    oSzybkosc = 1 << 1,
    oBityDanych = 1 << 2,
    oBityStopu = 1 << 3,
    oParzystosc = 1 << 4,
    oKontrolaPrzeplywu = 1 << 5,
    oSterowanieDTR = 1 << 6,
    oPortSearch = 1 << 7,
};
Q_DECLARE_FLAGS(TDostepneOpcje, TDostepnaOpcja)
Q_FLAG_NS(TDostepneOpcje)
inline constexpr TDostepneOpcje::Int kAllOptions = 0xFF;

enum TParity { prNone, prOdd, prEven, prMark, prSpace };
Q_ENUM_NS(TParity)
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
Q_ENUM_NS(TStopBits)
enum TFlowControl { fcNone, fcRtsCts, fcXonXoff };
Q_ENUM_NS(TFlowControl)
enum TCPError { cpNiedostErr, cpUstPortErr, cpZapisErr, cpOdczytErr, cpPortErr };
Q_ENUM_NS(TCPError)

// Which events are delivered in the main thread; only used as a set, so the values are bits.
enum TCPEventSynchronizeItem { esOnPortOpen = 1 << 0, esOnPortClose = 1 << 1, esOnData = 1 << 2 };
Q_DECLARE_FLAGS(TCPEventSynchronize, TCPEventSynchronizeItem)
Q_FLAG_NS(TCPEventSynchronize)

enum TFTDIBitMode {
    fbmNormal,
    fbmAsyncBitBang,
    fbmMPSSE,
    fbmSyncBitBang,
    fbmMCUHost,
    fbmFastSerial,
    fbmCBusBitBang,
    fbmSyncFifo
};
Q_ENUM_NS(TFTDIBitMode)
// The converter's bit-mode value of each mode.
uint8_t FTDIBitModeValue(TFTDIBitMode mode);

enum TCPPortTyp { ptInny, ptSerial, ptUSB, ptBT, ptModem, ptVCOM };
Q_ENUM_NS(TCPPortTyp)
enum TComPortInfoUSB_DeviceType {
    udtBM,
    udtAM,
    udt100AX,
    udtUnknown,
    udt2232C,
    udt232R,
    udt2232H,
    udt4232H,
    udt232H
};
Q_ENUM_NS(TComPortInfoUSB_DeviceType)

// TDostTypyPortu is a set of TTypPortu. TTypPortu keeps its ordinals, so the set gets its own
// member type here: same member names, each member's value its bit (1 << ordinal).
namespace dost_typy {
Q_NAMESPACE
enum Member { tpCOM = 1 << 0, tpUSB = 1 << 1, tpNULL = 1 << 2 };
Q_DECLARE_FLAGS(Set, Member)
Q_FLAG_NS(Set)
} // namespace dost_typy
using TDostTypyPortu = dost_typy::Set;
inline TDostTypyPortu DostTyp(TTypPortu typ) { return dost_typy::Member(1 << int(typ)); }
inline bool Zawiera(TDostTypyPortu set, TTypPortu typ) { return set.testFlag(dost_typy::Member(1 << int(typ))); }

// One entry of a port list (built by the port settings dialog). The head (Numer, Typ) is
// common; the COM fields or the USB fields are meaningful according to Typ.
struct TComPortInfo
{
    uint8_t Numer = 0; // COM number, or index in the converter list
    TTypPortu Typ = tpCOM;
    // COM
    TCPPortTyp ComTyp = ptInny;
    QString ComNazwaReg; // the device node behind the COM number
    // USB
    QString USNazwa;
    QString USSerNr;
    bool USZajety = false;
    TComPortInfoUSB_DeviceType USDevType = udtUnknown;
    bool USDaneDodOK = false;
    QString USMan;
    uint16_t USVID = 0;
    uint16_t USPID = 0;
    uint8_t USPortCOM = 0;
    bool US_MultiConverter = false;
    QString US_MultiNazwa;
    QString US_MultiSerial;
    uint8_t US_MultiNr = 0;
    uint8_t US_MultiIle = 0;
};
using TComPortsInfo = std::vector<TComPortInfo>;

// Events. Handlers in this system do not use Sender.
using TNotifyEvent = std::function<void(TComPort* Sender)>;
using TRxCharEvent = std::function<void(TComPort* Sender, int32_t InQue)>;
using TComPortError =
    std::function<void(TComPort* Sender, TCPError Error, const QString& Tekst, bool& WyswietlMsg)>;
using TOnCTSChange = std::function<void(TComPort* Sender, bool State)>;
using TOnDSRChange = std::function<void(TComPort* Sender, bool State)>;
using TOnPortFilter = std::function<void(TComPort* Sender, const TComPortInfo& PortInfo, bool& ok)>;
using TComPortOnPortSearch =
    std::function<void(TComPort* Sender, const TComPortsInfo& cpiList, TComPortInfo& cpiWybr)>;

// The 17 standard speeds, in the order the dialog lists them.
inline constexpr std::array<uint32_t, 17> kStandardoweSzybkosci = {
    110,   300,   600,   1200,  2400,   4800,   9600,   14400, 19200,
    28800, 38400, 56000, 57600, 115200, 230400, 460800, 921600};
bool IsStandardBaudRate(uint32_t baud);

// Port descriptor (PortData): "COM;<n>", "USB;<serial>;<description>" or "NULL;".
struct TPortDescriptor
{
    TTypPortu Typ = tpCOM;
    int Numer = 0;   // COM
    QString SerNr;   // USB
    QString Nazwa;   // USB description

    static TPortDescriptor Parse(const QString& portData);
    // The canonical descriptor text of this port.
    QString Text() const;
    // "COM1", "USB [Cable]", "NULL"
    QString ComString() const;
};

// "Port %s is unavailable" and the other fixed error texts, with the port's name filled in.
QString FixedErrorText(TCPError error, const QString& comString);

} // namespace klv05::serial

Q_DECLARE_OPERATORS_FOR_FLAGS(klv05::serial::TDostepneOpcje)
Q_DECLARE_OPERATORS_FOR_FLAGS(klv05::serial::TCPEventSynchronize)
Q_DECLARE_OPERATORS_FOR_FLAGS(klv05::serial::TDostTypyPortu)

#endif
