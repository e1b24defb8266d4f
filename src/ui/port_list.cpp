/*
 * Turns found ports into the entries, rows, names and icons of a port list. BuildPortList gathers
 * the wanted kinds, sorts the COM entries and lets MarkMultiChannel tie together the channels of
 * one USB converter. PortRows then encodes the list as short strings with one mark for the edited
 * port, and RowEntry turns such a row back into an index. The remaining functions format versions
 * and keep a list of speeds sorted by value.
 */
#include "ui/port_list.h"

#include <algorithm>
#include <map>
#include <utility>

namespace klv05::ui {

using namespace serial;

serial::TComPortsInfo BuildPortList(TDostTypyPortu kinds, const std::vector<PortEntry>& ports)
{
    TComPortsInfo list;
    if (Zawiera(kinds, tpNULL)) {
        TComPortInfo info;
        info.Typ = tpNULL;
        list.push_back(info);
    }
    if (Zawiera(kinds, tpCOM)) {
        for (const PortEntry& e : ports) {
            // The number is stored in a uint8_t, so values below 1 or above 255 are left out
            // instead of wrapping.
            if (e.Typ != tpCOM || e.Numer <= 0 || e.Numer > 255)
                continue;
            TComPortInfo info;
            info.Typ = tpCOM;
            info.Numer = uint8_t(e.Numer);
            info.ComTyp = e.ComTyp;
            info.ComNazwaReg = e.Path;
            list.push_back(info);
        }
    }
    if (Zawiera(kinds, tpUSB)) {
        int index = 0;
        for (const PortEntry& e : ports) {
            if (e.Typ != tpUSB)
                continue;
            // The index has to fit a uint8_t as well: 0 to 255 are given out, and a 257th USB port
            // ends the loop.
            if (index > 255)
                break;
            TComPortInfo info;
            info.Typ = tpUSB;
            info.Numer = uint8_t(index++);
            info.USNazwa = e.Description.left(64);
            info.USSerNr = e.SerialNumber.left(16);
            info.USZajety = e.Busy;
            info.USDevType = e.DeviceType < 9 ? TComPortInfoUSB_DeviceType(e.DeviceType) : udtUnknown;
            list.push_back(info);
        }
    }
    // COM entries by number, in the places COM entries hold.
    std::vector<size_t> places;
    std::vector<TComPortInfo> coms;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].Typ == tpCOM) {
            places.push_back(i);
            coms.push_back(list[i]);
        }
    }
    // Stable, so entries with the same number keep the order they were found in.
    std::stable_sort(coms.begin(), coms.end(),
                     [](const TComPortInfo& a, const TComPortInfo& b) { return a.Numer < b.Numer; });
    for (size_t k = 0; k < places.size(); ++k)
        list[places[k]] = coms[k];
    MarkMultiChannel(list);
    return list;
}

serial::TComPortsInfo BuildPortList(TDostTypyPortu kinds)
{
    return BuildPortList(kinds, ListPorts(kinds));
}

void MarkMultiChannel(serial::TComPortsInfo& list)
{
    std::map<std::pair<QString, QString>, int> groups;
    for (TComPortInfo& info : list) {
        if (info.Typ != tpUSB)
            continue;
        // Old marks are wiped first, so the function can be run again on a list it has marked.
        info.US_MultiConverter = false;
        info.US_MultiIle = 0;
        info.US_MultiNr = 0;
        info.US_MultiNazwa.clear();
        info.US_MultiSerial.clear();
        const QString& sn = info.USSerNr;
        const QString& name = info.USNazwa;
        if (sn.isEmpty() || name.size() < 2)
            continue;
        const QChar letter = sn.back();
        // A channel shows by the same capital letter at the end of both texts, with a space before
        // it in the name. "Dual B" with serial "X12B" gives channel 1, name "Dual" and serial
        // "X12".
        if (letter < u'A' || letter > u'Z' || name.back() != letter || name[name.size() - 2] != u' ')
            continue;
        info.US_MultiNr = uint8_t(letter.unicode() - u'A');
        info.US_MultiNazwa = name.left(name.size() - 2);
        info.US_MultiSerial = sn.left(sn.size() - 1);
        ++groups[{info.US_MultiNazwa, info.US_MultiSerial}];
    }
    for (TComPortInfo& info : list) {
        if (info.Typ != tpUSB || info.US_MultiSerial.isEmpty())
            continue;
        const int n = groups[{info.US_MultiNazwa, info.US_MultiSerial}];
        // A lone channel letter is no multi-channel converter.
        if (n < 2) {
            info.US_MultiNr = 0;
            info.US_MultiNazwa.clear();
            info.US_MultiSerial.clear();
            continue;
        }
        info.US_MultiConverter = true;
        info.US_MultiIle = uint8_t(std::min(n, 255));
    }
}

int FindPort(const serial::TComPortsInfo& list, const serial::TPortDescriptor& port)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const TComPortInfo& info = list[i];
        if (info.Typ != port.Typ)
            continue;
        // COM ports match by number, USB ports by serial number, and the NULL port by kind alone.
        if ((port.Typ == tpCOM && info.Numer == port.Numer) || (port.Typ == tpUSB && info.USSerNr == port.SerNr)
            || port.Typ == tpNULL)
            return int(i);
    }
    return -1;
}

QString PortDataOf(const serial::TComPortInfo& info)
{
    TPortDescriptor d;
    d.Typ = info.Typ;
    d.Numer = info.Numer;
    d.SerNr = info.USSerNr;
    d.Nazwa = info.USNazwa;
    return d.Text();
}

QStringList PortRows(const serial::TComPortsInfo& list, const serial::TPortDescriptor& edited)
{
    QStringList rows;
    const int current = FindPort(list, edited);
    // An edited port that is not in the list gets a first row of its own, with its text in place
    // of an index. With three ports and the second edited the rows are ":0", ";1", ":2".
    if (current < 0)
        rows << u';' + edited.ComString();
    for (int i = 0; i < int(list.size()); ++i)
        rows << (i == current ? u';' : u':') + QString::number(i);
    return rows;
}

int RowEntry(const QString& row)
{
    bool ok = false;
    const int i = row.mid(1).toInt(&ok);
    // ";1" gives 1. A row whose text is no number gives -1, which tells the extra row of PortRows
    // apart.
    return ok && i >= 0 ? i : -1;
}

QString PortName(const serial::TComPortInfo& info, bool names)
{
    switch (info.Typ) {
    case tpCOM: {
        QString s = QStringLiteral("COM%1").arg(info.Numer);
        if (names)
            s += QStringLiteral(" [%1]").arg(info.ComNazwaReg);
        return s;
    }
    case tpUSB: {
        QString s = QStringLiteral("USB (%1)").arg(info.USNazwa);
        if (names)
            s += QStringLiteral(" [%1]").arg(info.USSerNr);
        return s;
    }
    case tpNULL: break;
    }
    return QStringLiteral("NULL");
}

PortIcon PortIconOf(const serial::TComPortInfo& info)
{
    switch (info.Typ) {
    case tpNULL: return iconNull;
    case tpUSB: return info.USZajety ? iconUsbBusy : iconUsb;
    case tpCOM: break;
    }
    switch (info.ComTyp) {
    case ptBT: return iconBluetooth;
    case ptModem: return iconModem;
    case ptSerial: return iconSerial;
    case ptUSB:
    case ptVCOM: return iconUsb;
    case ptInny: break;
    }
    return iconNone;
}

bool PortSelectable(const serial::TComPortInfo& info, const serial::TPortDescriptor& edited)
{
    // A busy USB port is refused unless it is the one being edited, so the current choice stays
    // selectable.
    return !(info.Typ == tpUSB && info.USZajety && !(edited.Typ == tpUSB && edited.SerNr == info.USSerNr));
}

QString FormatVersion(uint32_t version)
{
    // Two digit fields are padded with spaces and the spaces turned into zeros: 0x00010A03 gives
    // "1.10. 3" and then "1.10.03". The top byte is ignored.
    return QString::asprintf("%d.%2d.%2d", int((version >> 16) & 0xFF), int((version >> 8) & 0xFF),
                             int(version & 0xFF))
        .replace(u' ', u'0');
}

int FindBaudRate(const TBaudRateItems& items, uint32_t wart)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].wart == wart)
            return int(i);
    return -1;
}

int AddBaudRate(TBaudRateItems& items, const TBaudRatePoz& poz)
{
    // Needs items sorted by wart and keeps them so.
    const auto it = std::lower_bound(items.begin(), items.end(), poz.wart,
                                     [](const TBaudRatePoz& p, uint32_t v) { return p.wart < v; });
    if (it != items.end() && it->wart == poz.wart) {
        // A known speed is not added twice; it keeps its std flag, and its wybr is set if either
        // of the two was.
        it->wybr = it->wybr || poz.wybr;
        return int(it - items.begin());
    }
    const auto index = it - items.begin();
    items.insert(it, poz);
    return int(index);
}

QString SpeedText(const TBaudRatePoz& poz, bool wyrozniaj)
{
    const QString s = QStringLiteral("%1 bps").arg(poz.wart);
    // A speed of 12345 without std comes out as "<12345 bps>" when wyrozniaj is set.
    return !poz.std && wyrozniaj ? u'<' + s + u'>' : s;
}

QString UserSpeedsText(const TBaudRateItems& items)
{
    QStringList parts;
    for (const TBaudRatePoz& p : items)
        if (!p.std)
            parts << QString::number(p.wart);
    return parts.join(u',');
}

} // namespace klv05::ui
