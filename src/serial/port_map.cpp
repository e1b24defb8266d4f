/*
 * Two tables under one mutex, overrides and adapter assignments, translate COM numbers to device
 * nodes and back, with the ttyS(n-1) rule as the fallback for numbers in neither. Refresh scans
 * the device directory and adds assignments for adapters not yet known; Entries merges real UARTs,
 * assigned adapters and overrides into one list. Methods ending in Locked take no lock themselves:
 * the caller must already hold the mutex, which is not recursive.
 */
#include "serial/port_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace klv05::serial {
namespace {

// Capture 1 is the kind and capture 2 the kernel's number; Refresh sorts by both. The anchors
// refuse names with anything before or after.
const QRegularExpression& AdapterName()
{
    static const QRegularExpression re(QStringLiteral("^(ttyUSB|ttyACM|rfcomm)(\\d+)$"));
    return re;
}

// The device a path leads to (links followed); empty when there is none.
QString RealPath(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

TCPPortTyp TypOfName(const QString& name)
{
    if (name.startsWith(QLatin1String("ttyS")))
        return ptSerial;
    if (name.startsWith(QLatin1String("ttyUSB")))
        return ptUSB;
    if (name.startsWith(QLatin1String("ttyACM")))
        return ptVCOM;
    if (name.startsWith(QLatin1String("rfcomm")))
        return ptBT;
    // TypOf takes this result as the cue to try the node behind a link.
    return ptInny;
}

} // namespace

TComPortMap::TComPortMap(const QString& devDir, const QString& sysDir, const QString& overrides)
    : FDevDir(devDir), FSysDir(sysDir)
{
    // The result is dropped, so unreadable entries are skipped without notice. No lock is needed:
    // no other thread can have the object yet.
    ParseList(overrides, FOverrides);
}

TComPortMap& TComPortMap::Global()
{
    static TComPortMap map(QStringLiteral("/dev"), QStringLiteral("/sys/class/tty"),
                           qEnvironmentVariable("KLV05_PORTMAP"));
    // Callers arriving during the first scan wait here for its end, so nobody sees the map before
    // its adapters have numbers. Adapters plugged in later need another Refresh.
    static std::once_flag scanned;
    std::call_once(scanned, [] { map.Refresh(); });
    return map;
}

// Blank items are ignored and do not count as skipped. "7=/dev/pts/3, ,x=/dev/a,9=" stores only 7
// and returns false, because "x" is no number and 9 has no path.
bool TComPortMap::ParseList(const QString& text, std::map<int, QString>& out)
{
    out.clear();
    bool allRead = true;
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        bool ok = false;
        const int number = eq > 0 ? item.left(eq).trimmed().toInt(&ok, 10) : 0;
        const QString path = eq > 0 ? item.mid(eq + 1).trimmed() : QString();
        if (!ok || number < 1 || path.isEmpty()) {
            if (!item.trimmed().isEmpty())
                allRead = false;
            continue;
        }
        // A number given twice keeps its last path.
        out[number] = path;
    }
    return allRead;
}

QString TComPortMap::FormatList(const std::map<int, QString>& list)
{
    QStringList items;
    // The map iterates in ascending order, so equal tables give equal text.
    for (const auto& [number, path] : list)
        items << QStringLiteral("%1=%2").arg(number).arg(path);
    return items.join(QLatin1Char(','));
}

QString TComPortMap::DevicePath(int number) const
{
    if (number < 1)
        return {};
    std::lock_guard lock(FMutex);
    // Overrides are searched first, so one hides an assignment of the same number without deleting
    // it.
    if (auto it = FOverrides.find(number); it != FOverrides.end())
        return it->second;
    if (auto it = FAssigned.find(number); it != FAssigned.end())
        return it->second;
    // COM1 becomes ttyS0. The node is not checked for existence.
    return QStringLiteral("%1/ttyS%2").arg(FDevDir).arg(number - 1);
}

int TComPortMap::NumberOf(const QString& path) const
{
    // Spellings are compared first, which needs no file access; links are resolved only when no
    // entry matches literally.
    std::lock_guard lock(FMutex);
    for (const auto* list : {&FOverrides, &FAssigned})
        for (const auto& [number, p] : *list)
            if (p == path)
                return number;
    // Another name of a mapped device: the node behind a by-id link, or a link to it.
    if (const QString real = RealPath(path); !real.isEmpty())
        for (const auto* list : {&FOverrides, &FAssigned})
            for (const auto& [number, p] : *list)
                if (RealPath(p) == real)
                    return number;
    const QString prefix = FDevDir + QStringLiteral("/ttyS");
    if (!path.startsWith(prefix))
        return 0;
    bool ok = false;
    const int index = path.mid(prefix.size()).toInt(&ok, 10);
    const int number = index + 1;
    // A ttyS node loses its default number once a table uses that number: with COM3 overridden to
    // a pty, /dev/ttyS2 gives index 2, number 3, and so 0.
    if (!ok || index < 0 || FOverrides.count(number) != 0 || FAssigned.count(number) != 0)
        return 0;
    return number;
}

bool TComPortMap::ReplaceList(const QString& text, std::map<int, QString>& target)
{
    std::map<int, QString> list;
    const bool allRead = ParseList(text, list);
    std::lock_guard lock(FMutex);
    // Skipped entries do not cancel the replacement: the readable ones take over, and an empty
    // text clears the table.
    target = std::move(list);
    return allRead;
}

bool TComPortMap::SetOverrides(const QString& text)
{
    return ReplaceList(text, FOverrides);
}

QString TComPortMap::Overrides() const
{
    std::lock_guard lock(FMutex);
    return FormatList(FOverrides);
}

void TComPortMap::Assign(int number, const QString& path)
{
    if (number < 1 || path.isEmpty())
        return;
    std::lock_guard lock(FMutex);
    FAssigned[number] = path;
}

void TComPortMap::Unassign(int number)
{
    std::lock_guard lock(FMutex);
    // An adapter still plugged in counts as unknown afterwards, and the next Refresh may give it a
    // different number.
    FAssigned.erase(number);
}

QString TComPortMap::SaveAssignments() const
{
    std::lock_guard lock(FMutex);
    return FormatList(FAssigned);
}

bool TComPortMap::LoadAssignments(const QString& text)
{
    return ReplaceList(text, FAssigned);
}

bool TComPortMap::IsRealSerialLocked(int index) const
{
    // The kernel creates ttyS nodes for every possible UART; only those with a detected
    // chip have a non-zero type.
    QFile type(QStringLiteral("%1/ttyS%2/type").arg(FSysDir).arg(index));
    // No type file means no such UART, so the number counts as free.
    if (!type.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const int value = type.readAll().trimmed().toInt(&ok, 10);
    return ok && value != 0;
}

bool TComPortMap::InUse(int number) const
{
    std::lock_guard lock(FMutex);
    return NumberInUseLocked(number);
}

bool TComPortMap::NumberInUseLocked(int number) const
{
    return FOverrides.count(number) != 0 || FAssigned.count(number) != 0 ||
           IsRealSerialLocked(number - 1);
}

void TComPortMap::Refresh()
{
    QStringList found;
    // QDir::System is needed because device nodes are not regular files.
    const QStringList names = QDir(FDevDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (AdapterName().match(name).hasMatch())
            found << name;
    // USB adapters first, then modems (ACM), then Bluetooth; by number within each kind.
    const auto rank = [](const QString& kind) {
        return kind == QLatin1String("ttyUSB") ? 0 : kind == QLatin1String("ttyACM") ? 1 : 2;
    };
    std::sort(found.begin(), found.end(), [&](const QString& a, const QString& b) {
        const auto ma = AdapterName().match(a);
        const auto mb = AdapterName().match(b);
        if (ma.captured(1) != mb.captured(1))
            return rank(ma.captured(1)) < rank(mb.captured(1));
        // Compared as numbers, since as text ttyUSB10 would come before ttyUSB2.
        return ma.captured(2).toInt() < mb.captured(2).toInt();
    });

    // The stable names: udev's by-id links, by the node each leads to (the first by name
    // where one node has several).
    std::map<QString, QString> byId;
    const QString byIdDir = FDevDir + QStringLiteral("/serial/by-id");
    const QStringList links =
        QDir(byIdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& link : links) {
        const QString path = byIdDir + QLatin1Char('/') + link;
        // Dangling links resolve to nothing and are left out, so the map has no empty key that a
        // vanished node could match below.
        if (const QString real = RealPath(path); !real.isEmpty())
            byId.emplace(real, path);
    }

    // Locked only after the directory scans. The check for a known adapter and its numbering share
    // one hold, so two concurrent calls cannot number the same adapter twice.
    std::lock_guard lock(FMutex);
    for (const QString& name : found) {
        const QString node = FDevDir + QLatin1Char('/') + name;
        const QString real = RealPath(node);
        const auto link = byId.find(real);
        const QString key = link != byId.end() ? link->second : node;
        // Known by its node, its by-id name or anything else that leads to it.
        const auto known = [&](const std::map<int, QString>& list) {
            return std::any_of(list.begin(), list.end(), [&](const auto& e) {
                return e.second == key || e.second == node ||
                       (!real.isEmpty() && RealPath(e.second) == real);
            });
        };
        if (known(FOverrides) || known(FAssigned))
            continue;
        int number = 1;
        // With a UART on ttyS0 and no entries, ttyUSB0 gets 2 and ttyUSB1 gets 3: each assignment
        // is stored before the next search. Numbers of absent adapters are passed over too.
        while (NumberInUseLocked(number))
            ++number;
        FAssigned[number] = key;
    }
}

std::vector<TComPortMap::Entry> TComPortMap::Entries() const
{
    // Filled from weakest to strongest source, later writes replacing earlier ones: UARTs, then
    // assignments, then overrides. The map also puts the result in number order.
    std::map<int, QString> ports;
    {
        std::lock_guard lock(FMutex);
        const QStringList names = QDir(FSysDir).entryList({QStringLiteral("ttyS*")},
                                                          QDir::AllEntries | QDir::System |
                                                              QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            bool ok = false;
            const int index = name.mid(4).toInt(&ok, 10);
            if (ok && index >= 0 && IsRealSerialLocked(index))
                ports[index + 1] = QStringLiteral("%1/ttyS%2").arg(FDevDir).arg(index);
        }
        // An absent adapter is not listed, though its number stays reserved.
        for (const auto& [number, path] : FAssigned)
            if (QFileInfo::exists(path))
                ports[number] = path;
        // Overrides are listed whether or not their path exists.
        for (const auto& [number, path] : FOverrides)
            ports[number] = path;
    }
    std::vector<Entry> entries;
    for (const auto& [number, path] : ports)
        entries.push_back({number, path, TypOf(path)});
    return entries;
}

TCPPortTyp TComPortMap::TypOf(const QString& path)
{
    const QFileInfo info(path);
    const TCPPortTyp typ = TypOfName(info.fileName());
    // A telling name settles the kind without following links. A by-id name says nothing, so its
    // target's name decides; a dangling link stays ptInny.
    if (typ != ptInny || !info.isSymLink())
        return typ;
    return TypOfName(QFileInfo(info.canonicalFilePath()).fileName());
}

} // namespace klv05::serial
