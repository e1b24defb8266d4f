/*
 * Moves the line settings between a record, a port and a one-line text. Both Importuj overloads
 * overwrite the record, while both Eksportuj overloads leave it as it is. The text writer and the
 * text reader agree only through field order, so a field added or moved in one needs the same
 * change in the other and in the count of eight.
 */
#include "serial/line_settings.h"

#include "serial/Comms.h"

#include <QStringList>

namespace klv05::serial {
namespace {

// A decimal number from lo to hi, or `current` when the text is not one.
template <class T>
T Number(const QString& text, T current, qint64 lo, qint64 hi)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    // The range is checked before the cast, so "300" for the 8-bit DataBits keeps the current
    // value instead of wrapping to 44.
    return ok && value >= lo && value <= hi ? static_cast<T>(value) : current;
}

} // namespace

void Tpf_ComPort_Konfig::Clear()
{
    *this = Tpf_ComPort_Konfig{};
}

void Tpf_ComPort_Konfig::Importuj(const TComPort& port)
{
    BaudRate = port.BaudRate();
    PortData = port.PortData();
    Parity = port.Parity();
    StopBits = port.StopBits();
    FlowControl = port.FlowControl();
    DataBits = port.DataBits();
    EnableDTR = port.EnableDTR();
    UserBaudRates = port.UserBaudRates();
}

void Tpf_ComPort_Konfig::Eksportuj(TComPort& port, TDostepneOpcje options) const
{
    if (options.testFlag(oPort))
        port.SetPortData(PortData);
    if (options.testFlag(oSzybkosc))
        port.SetBaudRate(BaudRate);
    if (options.testFlag(oBityDanych))
        port.SetDataBits(DataBits);
    if (options.testFlag(oBityStopu))
        port.SetStopBits(StopBits);
    if (options.testFlag(oParzystosc))
        port.SetParity(Parity);
    if (options.testFlag(oKontrolaPrzeplywu))
        port.SetFlowControl(FlowControl);
    if (options.testFlag(oSterowanieDTR))
        port.SetEnableDTR(EnableDTR);
    port.SetUserBaudRates(UserBaudRates);
}

QString Tpf_ComPort_Konfig::Eksportuj() const
{
    return QStringList{PortData,
                       QString::number(BaudRate),
                       QString::number(DataBits),
                       QString::number(int(StopBits)),
                       QString::number(int(Parity)),
                       QString::number(int(FlowControl)),
                       QString::number(EnableDTR ? 1 : 0),
                       UserBaudRates}
        .join(QLatin1Char('|'));
}

bool Tpf_ComPort_Konfig::Importuj(const QString& text)
{
    // Empty parts are kept by split, so a text that ends in '|' because UserBaudRates is empty
    // still yields eight fields.
    const QStringList f = text.split(QLatin1Char('|'));
    // Checked before the first assignment: a rejected text leaves the whole record untouched.
    if (f.size() != 8)
        return false;
    PortData = f[0];
    BaudRate = Number<uint32_t>(f[1], BaudRate, 0, UINT32_MAX);
    DataBits = Number<uint8_t>(f[2], DataBits, 0, UINT8_MAX);
    StopBits = Number<TStopBits>(f[3], StopBits, sbOneStopBit, sbTwoStopBits);
    Parity = Number<TParity>(f[4], Parity, prNone, prSpace);
    FlowControl = Number<TFlowControl>(f[5], FlowControl, fcNone, fcXonXoff);
    // Read as a wide number, so "2" and "-1" both give true.
    EnableDTR = Number<qint64>(f[6], EnableDTR ? 1 : 0, INT64_MIN, INT64_MAX) != 0;
    UserBaudRates = f[7];
    return true;
}

} // namespace klv05::serial
