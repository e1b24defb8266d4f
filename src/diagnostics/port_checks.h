#ifndef KLV05_DIAGNOSTICS_PORT_CHECKS_H
#define KLV05_DIAGNOSTICS_PORT_CHECKS_H

// The port doctor's checks of a device node before anything is sent: is it there, may this
// user open it, who else holds it. Each gives its finding's words apart from the system
// calls, so the wording is tested without a machine set up for each fault.

#include "diagnostics/port_doctor.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

namespace klv05::diagnostics {

// The serial devices present: ttyUSB*, ttyACM* and the ttyS* with a UART behind them, then
// the stable names under devDir/serial/by-id as "NAME -> NODE".
QStringList SerialDevicesPresent(const QString& devDir = QStringLiteral("/dev"),
                                 const QString& sysDir = QStringLiteral("/sys/class/tty"));

// What an open of the node for reading and writing says.
enum class NodeAccess {
    Opens,     // it opens and is not locked
    Missing,   // no such node (or a link to nothing)
    Denied,    // EACCES / EPERM
    Exclusive, // EBUSY: opened for exclusive use elsewhere
    Locked,    // opens, but another program holds its lock (our programs lock the tty)
    NotSerial, // not a terminal device
    Failed,    // another error
};
struct NodeCheck
{
    NodeAccess access = NodeAccess::Opens;
    int sysError = 0;
};
NodeCheck CheckNode(const QString& device);

// An empty device: no port was found at all.
Finding MissingFinding(const QString& device, const QStringList& present);
// The group that owns the node and the user this program runs as, by name; whether the
// group may read and write the node (when not, joining it does not help).
Finding PermissionFinding(const QString& device, const QString& group, const QString& user,
                          bool groupMayOpen);
// The same for the node's real owner group and this process's user.
Finding PermissionFindingFor(const QString& device);

// A process that holds the device open.
struct Holder
{
    pid_t pid = 0;
    QString name; // its command name (/proc/PID/comm)
};
// The processes other than this one with an open descriptor on the device (its links
// followed). For a pty the process holding its master end is the line's far end, not a
// holder. Processes whose descriptors this user may not read are not seen.
std::vector<Holder> FindHolders(const QString& device, const QString& procDir = QStringLiteral("/proc"));
// `busy`, naming the process; for ModemManager how to make it leave the adapter alone.
// `usbIds` is "VVVV:PPPP" of the adapter when known.
Finding HolderFinding(const Holder& holder, const QString& device, const QString& usbIds = {});
// "VVVV:PPPP" of the USB device behind a tty node, empty when it is not one.
QString UsbIdsOf(const QString& device, const QString& sysDir = QStringLiteral("/sys/class/tty"));

} // namespace klv05::diagnostics

#endif
