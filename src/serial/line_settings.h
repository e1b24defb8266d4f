#ifndef KLV05_SERIAL_LINE_SETTINGS_H
#define KLV05_SERIAL_LINE_SETTINGS_H

// The port's line settings as a record: copied from and to a port, and as the one-line
// text PortData|BaudRate|DataBits|StopBits|Parity|FlowControl|EnableDTR|UserBaudRates.

#include "serial/port_types.h"

#include <QString>

#include <cstdint>

namespace klv05::serial {

class TComPort;

struct Tpf_ComPort_Konfig
{
    uint32_t BaudRate = 115200;
    QString PortData = QStringLiteral("COM;1");
    TParity Parity = prNone;
    TStopBits StopBits = sbOneStopBit;
    TFlowControl FlowControl = fcNone;
    uint8_t DataBits = 8;
    bool EnableDTR = false;
    QString UserBaudRates;

    void Clear();
    // Copies the eight settings from the port.
    void Importuj(const TComPort& port);
    // Writes the settings that `opcje` names into the port (speed and data bits through
    // their setters); UserBaudRates always.
    void Eksportuj(TComPort& port, TDostepneOpcje options) const;
    // The text form; enumerations and Booleans as decimal ordinals.
    QString Eksportuj() const;
    // Only a text of exactly eight fields is taken (true). A number that does not read (or
    // does not fit its field) keeps the current value; EnableDTR is true for any non-zero
    // number.
    bool Importuj(const QString& text);
};

} // namespace klv05::serial

#endif
