#ifndef KLV05_UPDATE_CHANGE_LOG_H
#define KLV05_UPDATE_CHANGE_LOG_H

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace klv05::update {

// The first line every change log starts with (compared ignoring letter case).
inline constexpr char kChangeLogHeader[] = "QVUpdate - ChangeLog";

// The lines of a change log newer than the installed version. Entries come newest first,
// each opened by a header line that starts with a digit, holds exactly five dots and,
// after a single "-", the version it describes ("2024.03.01-1.0.3.14"); reading stops at
// the first header whose version is not newer than `installedVersion`. Empty lines are
// skipped. Text with a byte-order mark is read in that encoding, other text as the ANSI
// code page. A text without the first line gives nothing.
QStringList ReadChangeLog(QByteArrayView content, const QString& installedVersion);

} // namespace klv05::update

#endif
