/*
 * Turns version texts into four integer slots and compares two versions from the leftmost slot on,
 * the first unequal slot deciding.
 */
#include "update/version_compare.h"

#include <QStringList>

namespace klv05::update {

std::array<int64_t, 4> VersionSlots(const QString& version)
{
    std::array<int64_t, 4> slots{0, 0, 0, 0};
    if (version.isEmpty())
        return slots;
    QStringList pieces = version.split(u'.'); // empty pieces are kept
    if (pieces.size() > 4)
        pieces = pieces.mid(0, 4);
    const size_t first = 4 - size_t(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        bool ok = false;
        const int v = pieces[i].trimmed().toInt(&ok);
        slots[first + size_t(i)] = ok ? v : 0;
    }
    return slots;
}

bool IsNewerVersion(const QString& a, const QString& b)
{
    const auto sa = VersionSlots(a);
    const auto sb = VersionSlots(b);
    for (size_t i = 0; i < 4; ++i) {
        if (sa[i] < 0 || sb[i] < 0)
            return true;
        if (sa[i] > sb[i])
            return true;
        if (sa[i] < sb[i])
            return false;
    }
    return false;
}

} // namespace klv05::update
