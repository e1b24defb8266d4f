/*
 * Finds out why a serial port cannot be used and words the answer, in Polish, for the user.
 * CheckNode sorts a trial open into an access class, and the finding builders turn such a class
 * into a cause with advice. For a port in use, FindHolders searches the process table, and
 * UsbIdsOf supplies the identifiers that HolderFinding puts into a udev rule. The device, sysfs
 * and proc directories are mostly parameters, so these lookups can run on a made-up tree. No state
 * is kept between calls, so each result describes only the moment it was taken.
 */
#include "diagnostics/port_checks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klv05::diagnostics {
namespace {

// A ttyS node stands for a UART only when the kernel detected a chip (type not 0).
bool HasUart(const QString& sysDir, const QString& name)
{
    QFile type(QStringLiteral("%1/%2/type").arg(sysDir, name));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const int value = type.readAll().trimmed().toInt(&ok, 10);
    // A missing type file, or text that is not a number, also means no UART, so such a ttyS node
    // is left out of the list.
    return ok && value != 0;
}

int NodeNumber(const QString& name)
{
    static const QRegularExpression digits(QStringLiteral("(\\d+)$"));
    // Gives 10 for ttyUSB10, and 0 when the name has no trailing digits, since an empty capture
    // converts to 0.
    return digits.match(name).captured(1).toInt();
}

QString GroupName(gid_t gid)
{
    // The entry lies in storage that a later lookup may overwrite, so the name is copied out at
    // once. An id without an entry is shown as its number.
    if (const group* g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

QString UserName(uid_t uid)
{
    if (const passwd* p = ::getpwuid(uid))
        return QString::fromLocal8Bit(p->pw_name);
    return QString::number(uid);
}

// An unreadable file and an empty one both give an empty string; callers treat them alike.
QString ReadTrimmed(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

// The pty index of a master end open on fd of pid ("tty-index" in its fdinfo); -1 if none.
int PtyMasterIndex(const QString& procDir, const QString& pid, const QString& fd)
{
    const QString info = ReadTrimmed(QStringLiteral("%1/%2/fdinfo/%3").arg(procDir, pid, fd));
    // Multiline matching is needed because tty-index is one line among several in fdinfo, and ^
    // would otherwise match only at the start of the text.
    static const QRegularExpression index(QStringLiteral("^tty-index:\\s*(\\d+)"),
                                          QRegularExpression::MultilineOption);
    const auto m = index.match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

QStringList SerialDevicesPresent(const QString& devDir, const QString& sysDir)
{
    static const QRegularExpression nodeName(QStringLiteral("^tty(USB|ACM|S)\\d+$"));
    QStringList nodes;
    // QDir::System is what lets device nodes through; they are not regular files, so Files alone
    // would miss them.
    const QStringList names =
        QDir(devDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!nodeName.match(name).hasMatch())
            continue;
        if (name.startsWith(QLatin1String("ttyS")) && !HasUart(sysDir, name))
            continue;
        nodes << name;
    }
    // Descending prefix order puts ttyUSB before ttyS and ttyACM. Within a prefix the numbers are
    // compared as numbers, so ttyUSB2 comes before ttyUSB10, which plain text order would reverse.
    std::sort(nodes.begin(), nodes.end(), [](const QString& a, const QString& b) {
        const QString ka = a.left(a.indexOf(QRegularExpression(QStringLiteral("\\d"))));
        const QString kb = b.left(b.indexOf(QRegularExpression(QStringLiteral("\\d"))));
        return ka != kb ? ka > kb : NodeNumber(a) < NodeNumber(b); // USB, S, ACM
    });
    QStringList present;
    for (const QString& name : nodes)
        present << QStringLiteral("%1/%2").arg(devDir, name);
    const QDir byId(devDir + QStringLiteral("/serial/by-id"));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot,
                                                    QDir::Name)) {
        // The canonical path is empty for a link whose target is gone, so stale links are skipped.
        // A live adapter can appear twice, as its node and as its stable name.
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty())
            present << QStringLiteral("%1 -> %2").arg(link.absoluteFilePath(), target);
    }
    return present;
}

NodeCheck CheckNode(const QString& device)
{
    const QByteArray name = QFile::encodeName(device);
    // O_NONBLOCK keeps the open from waiting for a carrier signal, O_NOCTTY keeps the port from
    // becoming the controlling terminal, and O_CLOEXEC keeps it out of child processes. Reading
    // and writing are both requested, so a node with only one of the rights counts as denied.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, before another call can change errno.
        const int err = errno;
        switch (err) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return {NodeAccess::Missing, err};
        case EACCES:
        case EPERM:
            return {NodeAccess::Denied, err};
        case EBUSY:
            return {NodeAccess::Exclusive, err};
        default:
            return {NodeAccess::Failed, err};
        }
    }
    // Keeps its default value when both tests below pass.
    NodeCheck check;
    if (!::isatty(fd)) {
        check = {NodeAccess::NotSerial, ENOTTY};
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The lock is advisory: this notices only programs that also use flock. A program that
        // merely has the port open is found by FindHolders instead.
        check = {NodeAccess::Locked, errno};
    }
    // Closing drops the lock taken here, if any; nothing was written or set.
    ::close(fd);
    return check;
}

Finding MissingFinding(const QString& device, const QStringList& present)
{
    const QString there = present.isEmpty()
                              ? QStringLiteral("w systemie nie ma żadnego portu szeregowego: "
                                               "podłącz adapter i sprawdź kabel USB")
                              : QStringLiteral("dostępne porty: %1").arg(present.join(QStringLiteral(", ")));
    if (device.isEmpty())
        return {Cause::Missing, there};
    return {Cause::Missing, QStringLiteral("nie ma urządzenia %1; %2").arg(device, there)};
}

Finding PermissionFinding(const QString& device, const QString& group, const QString& user,
                          bool groupMayOpen)
{
    // Joining the group would not help when the group itself lacks the rights, so the advice
    // starts with a udev rule and only then adds the user.
    if (!groupMayOpen)
        return {Cause::Permission,
                QStringLiteral("użytkownik %1 nie ma prawa otworzyć %2, a jego grupa %3 też nie; "
                               "niech administrator nada grupie dialout dostęp regułą udev "
                               "(GROUP=\"dialout\", MODE=\"0660\"), potem: sudo usermod -aG dialout %1 "
                               "i nowe logowanie (wyloguj się i zaloguj ponownie)")
                    .arg(user, device, group)};
    // The three values go in with one arg call, so a percent sign inside a path or name is not
    // taken for a placeholder.
    return {Cause::Permission,
            QStringLiteral("użytkownik %1 nie ma prawa otworzyć %2 (grupa %3); dodaj go do grupy: "
                           "sudo usermod -aG %3 %1, potem wyloguj się i zaloguj ponownie "
                           "(grupa działa od nowego logowania)")
                .arg(user, device, group)};
}

Finding PermissionFindingFor(const QString& device)
{
    struct stat st{};
    const QByteArray name = QFile::encodeName(device);
    // Without the node's data its group is unknown; dialout, the usual group of serial ports on
    // many Linux systems, is assumed, with access.
    if (::stat(name.constData(), &st) != 0)
        return PermissionFinding(device, QStringLiteral("dialout"), UserName(::geteuid()), true);
    // Both group bits are required because the port is opened for reading and writing: mode 0660
    // passes, 0640 does not. The effective user is named because the kernel checks that one on
    // open.
    return PermissionFinding(device, GroupName(st.st_gid), UserName(::geteuid()),
                             (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP));
}

std::vector<Holder> FindHolders(const QString& device, const QString& procDir)
{
    std::vector<Holder> holders;
    // The links under /proc name the real node, so a by-id link has to be resolved first or
    // nothing would match.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return holders;
    static const QRegularExpression ptsName(QStringLiteral("^/dev/pts/(\\d+)$"));
    const auto pts = ptsName.match(target);
    const int ptyIndex = pts.hasMatch() ? pts.captured(1).toInt() : -1;
    const QString self = QString::number(::getpid());

    const QStringList pids = QDir(procDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        const int pidNumber = pid.toInt(&numeric);
        // Entries such as "meminfo" or "self" are not processes, and this program's own open port
        // is no obstacle to report.
        if (!numeric || pid == self)
            continue;
        const QString fdDir = QStringLiteral("%1/%2/fd").arg(procDir, pid);
        bool holds = false;
        bool farEnd = false;
        // A process whose fd directory may not be read lists as empty, so without sufficient
        // rights other users' holders do not show up.
        for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString link = QFile::symLinkTarget(QStringLiteral("%1/%2").arg(fdDir, fd));
            if (link == target)
                holds = true;
            else if (ptyIndex >= 0 && link.endsWith(QLatin1String("ptmx")) &&
                     PtyMasterIndex(procDir, pid, fd) == ptyIndex)
                farEnd = true;
        }
        // A process with the master end of the same pty open provides the port rather than
        // occupying it. For /dev/pts/3 that is one with a ptmx descriptor whose tty-index is 3; it
        // is left out even if it also has the slave end open.
        if (holds && !farEnd)
            holders.push_back({static_cast<pid_t>(pidNumber),
                               ReadTrimmed(QStringLiteral("%1/%2/comm").arg(procDir, pid))});
    }
    return holders;
}

Finding HolderFinding(const Holder& holder, const QString& device, const QString& usbIds)
{
    QString text = QStringLiteral("port %1 trzyma otwarty proces %2 (pid %3); zamknij ten program")
                       .arg(device, holder.name)
                       .arg(holder.pid);
    if (holder.name == QLatin1String("ModemManager")) {
        const QStringList ids = usbIds.split(u':');
        // Two parts, as in "1a2b:3c4d", give a rule for that adapter model whatever its port
        // number. Anything else, including no identifiers at all, falls back to the node's name.
        const QString match = ids.size() == 2
                                  ? QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"")
                                        .arg(ids[0], ids[1])
                                  : QStringLiteral("KERNEL==\"%1\"").arg(QFileInfo(device).fileName());
        text = QStringLiteral("port %1 trzyma otwarty ModemManager (pid %2), który bierze adapter za "
                              "modem; niech go zostawi: reguła udev w "
                              "/etc/udev/rules.d/99-klv05.rules: %3, ENV{ID_MM_DEVICE_IGNORE}=\"1\" "
                              "(potem sudo udevadm control --reload i podłącz adapter ponownie) "
                              "albo zatrzymaj usługę: sudo systemctl stop ModemManager")
                   .arg(device)
                   .arg(holder.pid)
                   .arg(match);
    }
    return {Cause::Busy, text};
}

QString UsbIdsOf(const QString& device, const QString& sysDir)
{
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    if (name.isEmpty())
        return {};
    // The tty's device is a USB interface (or a port below one); the USB device with its
    // identifiers is an ancestor.
    QString dir = QFileInfo(QStringLiteral("%1/%2/device").arg(sysDir, name)).canonicalFilePath();
    // For a ttyUSB port the climb typically goes from the port to the interface and then to the
    // USB device, where both files exist. The nearest match wins, so a hub further up is not taken
    // for the adapter. The path was made canonical first because the parent of a link is not the
    // parent of its target. Four levels without a match, as for a built-in UART, give an empty
    // result.
    for (int up = 0; up < 4 && !dir.isEmpty() && dir != QLatin1String("/"); ++up) {
        const QString vendor = ReadTrimmed(dir + QStringLiteral("/idVendor"));
        const QString product = ReadTrimmed(dir + QStringLiteral("/idProduct"));
        if (!vendor.isEmpty() && !product.isEmpty())
            return vendor + u':' + product;
        dir = QFileInfo(dir).path();
    }
    return {};
}

} // namespace klv05::diagnostics
