#ifndef KLV05_STORAGE_SETTINGS_FILE_H
#define KLV05_STORAGE_SETTINGS_FILE_H

// Where the program's settings file lies, and how its bytes reach the disk.

#include <QByteArray>
#include <QString>

namespace klv05::storage {

// Beside the program, named like it with ".xml", when the program's folder is writable and
// the program was not installed by the system's package manager (framework/system_package.h);
// otherwise <configHome>/<program name>/<program name>.xml (configHome: $XDG_CONFIG_HOME or
// ~/.config when empty).
QString SettingsFilePathFor(const QString& programFile, const QString& configHome = {});
// The path for the running program.
QString DefaultSettingsFilePath();

} // namespace klv05::storage

#endif
