#ifndef KLV05_UI_PORT_LIST_H
#define KLV05_UI_PORT_LIST_H

// The rules of the port settings dialog as plain functions: which ports the list offers,
// how its rows are coded, named and drawn, and the list of speeds.

#include "serial/port_types.h"
#include "serial/port_list.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace klv05::ui {

// ---- ports ----

// The list in its order: the null port, the COM ports (numbers 1 to 255), the converters;
// each only when its kind is in `kinds`. COM entries end up sorted by number (the others
// keep their places); a converter's Numer is its place among the converters, and channels
// of one converter are marked.
serial::TComPortsInfo BuildPortList(serial::TDostTypyPortu kinds, const std::vector<serial::PortEntry>& ports);
// The same from the system (serial::ListPorts).
serial::TComPortsInfo BuildPortList(serial::TDostTypyPortu kinds);
// Channels of one multi-channel converter: serial number ending in A..Z and description
// ending in a space and the same letter.
void MarkMultiChannel(serial::TComPortsInfo& list);

// The entry of the port a descriptor names (COM by number, USB by serial number, NULL by
// kind); -1 when it is not in the list.
int FindPort(const serial::TComPortsInfo& list, const serial::TPortDescriptor& port);
// The descriptor of an entry.
QString PortDataOf(const serial::TComPortInfo& info);

// Row codes: ";i" for the port being edited, ":i" for the others, and ";<ComString>" as an
// extra first row when the port being edited is not in the list.
QStringList PortRows(const serial::TComPortsInfo& list, const serial::TPortDescriptor& edited);
// The entry index of a row; -1 for the extra row.
int RowEntry(const QString& row);
inline bool RowBold(const QString& row) { return row.startsWith(u';'); }

// "COM3 [/dev/ttyUSB0]", "USB (Cable) [A1B2]", "NULL" (the brackets when `names`).
QString PortName(const serial::TComPortInfo& info, bool names);

// Icons of the dialog's image list.
enum PortIcon {
    iconNone = -1,
    iconBluetooth = 0,
    iconModem = 1,
    iconNotInList = 2,
    iconNull = 3,
    iconSerial = 4,
    iconUsb = 5,
    iconUsbBusy = 6,
};
PortIcon PortIconOf(const serial::TComPortInfo& info);

// OK is refused for a converter opened elsewhere unless it is the port being edited.
bool PortSelectable(const serial::TComPortInfo& info, const serial::TPortDescriptor& edited);

// "%d.%2d.%2d" of the three low bytes, spaces as "0".
QString FormatVersion(uint32_t version);

// ---- speeds ----

struct TBaudRatePoz
{
    uint32_t wart = 0;
    bool std = false;
    bool wybr = false;
};
using TBaudRateItems = std::vector<TBaudRatePoz>; // ascending, no duplicates

// Inserts in order; a speed already there is not added again (it only takes the `wybr`
// flag). The index of the speed.
int AddBaudRate(TBaudRateItems& items, const TBaudRatePoz& poz);
int FindBaudRate(const TBaudRateItems& items, uint32_t wart);
// "9600 bps"; a non-standard speed as "<250000 bps>" when highlighted.
QString SpeedText(const TBaudRatePoz& poz, bool wyrozniaj);
// The non-standard speeds, ascending, separated by ",".
QString UserSpeedsText(const TBaudRateItems& items);

} // namespace klv05::ui

#endif
