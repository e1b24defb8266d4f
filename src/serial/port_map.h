#ifndef KLV05_SERIAL_PORT_MAP_H
#define KLV05_SERIAL_PORT_MAP_H

// The port map: which device node stands behind each COM number.
//
// By default COMn is /dev/ttyS(n-1). Adapters found on the system (/dev/ttyUSB*,
// /dev/ttyACM*, /dev/rfcomm*) get free numbers, and those assignments can be saved in the
// program settings and loaded again, so an adapter keeps its number. An adapter is assigned
// by its name under /dev/serial/by-id (maker, product and serial number, kept by udev
// whichever ttyUSB number the kernel gives it at plugging in), and by its node where it has
// none. A remembered adapter that is not plugged in keeps its number: nobody else gets it.
// Overrides from the environment variable KLV05_PORTMAP ("7=/dev/pts/3,9=/dev/ttyUSB0") win
// over everything; tests and tools point COM numbers at ptys or symlinks this way.

#include "serial/port_types.h"

#include <QString>

#include <map>
#include <mutex>
#include <vector>

namespace klv05::serial {

class TComPortMap
{
public:
    struct Entry
    {
        int Numer = 0;
        QString Path;
        TCPPortTyp Typ = ptInny;
    };

    // devDir and sysDir are where device nodes and the kernel's tty class live ("/dev",
    // "/sys/class/tty"; the stable names are in devDir/serial/by-id); `overrides` is a text
    // in the KLV05_PORTMAP form.
    explicit TComPortMap(const QString& devDir = QStringLiteral("/dev"),
                         const QString& sysDir = QStringLiteral("/sys/class/tty"),
                         const QString& overrides = {});

    // The process-wide map, with KLV05_PORTMAP applied when it is first used.
    static TComPortMap& Global();

    // The device node of COMn; empty for numbers below 1.
    QString DevicePath(int number) const;
    // The COM number of a device node (as the map spells it, or a name of the same device:
    // /dev/ttyUSB0 for its by-id name); 0 when it has none.
    int NumberOf(const QString& path) const;
    // An override or an assignment (present or not) holds the number, or a real UART.
    bool InUse(int number) const;

    // Overrides, in the KLV05_PORTMAP form; they replace the previous ones. Entries that do
    // not read as number=path are skipped; false when any was skipped.
    bool SetOverrides(const QString& text);
    QString Overrides() const;

    // Assignments that are remembered between runs.
    void Assign(int number, const QString& path);
    void Unassign(int number);
    // "9=/dev/ttyUSB0,10=/dev/ttyACM0"; loading replaces the assignments (false when an
    // entry was skipped).
    QString SaveAssignments() const;
    bool LoadAssignments(const QString& text);

    // Looks for adapters in devDir and gives each one without a number the lowest free
    // number: one that no override or assignment uses and whose /dev/ttyS node is not a
    // real serial port. The assignment names the adapter's by-id link where it has one.
    void Refresh();

    // The COM ports present: real serial ports, the adapters and the overrides, by number.
    std::vector<Entry> Entries() const;

    // Classifies a device node by its name (ttyS: serial, ttyUSB: USB, ttyACM: virtual COM,
    // rfcomm: Bluetooth), a link (a by-id name) by the node it points at.
    static TCPPortTyp TypOf(const QString& path);

private:
    static bool ParseList(const QString& text, std::map<int, QString>& out);
    static QString FormatList(const std::map<int, QString>& list);
    // Parses `text` and, under the lock, makes it the content of `target`.
    bool ReplaceList(const QString& text, std::map<int, QString>& target);
    bool IsRealSerialLocked(int index) const;
    bool NumberInUseLocked(int number) const;

    QString FDevDir;
    QString FSysDir;
    mutable std::mutex FMutex;
    std::map<int, QString> FOverrides;
    std::map<int, QString> FAssigned;
};

} // namespace klv05::serial

#endif
