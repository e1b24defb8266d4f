#ifndef KLV05_FRAMEWORK_SYSTEM_PACKAGE_H
#define KLV05_FRAMEWORK_SYSTEM_PACKAGE_H

// Whether a file was put in place by the system's package manager (dpkg). A packaged program
// lives in folders that only the package manager should write, even when the user may write
// them (root): its settings go to the user's configuration folder, and its updates come with
// the package manager, never from the update server.

#include <QString>

namespace klv05::framework {

// The name of our Debian package (the build's CPACK_PACKAGE_NAME says the same).
inline constexpr const char* kSystemPackageName = "klv05-konfig";

// The folder where dpkg lists the files of each installed package ("<name>.list" or
// "<name>:<arch>.list"): /var/lib/dpkg/info, or $KLV05_DPKG_INFO_DIR when set (tests).
QString SystemPackageInfoDir();

// The package (ours only is looked for) that installed `file`, compared by real path; empty
// when none did or the package database cannot be read.
QString SystemPackageOf(const QString& file, const QString& infoDir = SystemPackageInfoDir());

} // namespace klv05::framework

#endif
