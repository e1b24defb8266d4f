/*
 * Checks where SettingsFilePathFor puts the settings file for a given program path and user config
 * folder. A writable program folder gets the file beside the program; a folder that refuses
 * writing, or a program listed as belonging to a package, sends it to a subfolder of the config
 * folder. The tests build these situations with temporary folders and an environment variable.
 */
#include "storage/settings_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace klv05::storage {
namespace {

TEST(SettingsFile, LiesBesideTheProgramWhenItsFolderIsWritable)
{
    QTemporaryDir dir;
    EXPECT_EQ(SettingsFilePathFor(dir.filePath(QStringLiteral("KLV05_Konfig")), QStringLiteral("/cfg")),
              dir.filePath(QStringLiteral("KLV05_Konfig.xml")));
    // An extension is replaced.
    EXPECT_EQ(SettingsFilePathFor(dir.filePath(QStringLiteral("Prog.bin")), QStringLiteral("/cfg")),
              dir.filePath(QStringLiteral("Prog.xml")));
}

TEST(SettingsFile, GoesToTheUsersConfigFolderOtherwise)
{
    // A process's own /proc folder refuses new files even to root.
    if (::access("/proc/self", W_OK) == 0)
        GTEST_SKIP() << "no folder here refuses writing";
    // The program's base name serves twice, as the subfolder and as the file name.
    EXPECT_EQ(SettingsFilePathFor(QStringLiteral("/proc/self/KLV05_Konfig"), QStringLiteral("/home/u/.config")),
              QStringLiteral("/home/u/.config/KLV05_Konfig/KLV05_Konfig.xml"));
}

TEST(SettingsFile, APackagedProgramKeepsItsSettingsInTheUsersConfigFolder)
{
    // Root may write /usr/bin, but the package manager owns it: nothing of ours goes there.
    QTemporaryDir dir;
    // This folder is writable, so the package list alone can send the settings elsewhere.
    const QString program = dir.filePath(QStringLiteral("bin/KLV05_Konfig"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("bin"))) && QDir().mkpath(dir.filePath(QStringLiteral("dpkg"))));
    QFile exe(program), list(dir.filePath(QStringLiteral("dpkg/klv05-konfig.list")));
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly) && list.open(QIODevice::WriteOnly));
    list.write("/.\n" + QFile::encodeName(program) + "\n");
    list.close();
    qputenv("KLV05_DPKG_INFO_DIR", QFile::encodeName(dir.filePath(QStringLiteral("dpkg"))));
    const QString path = SettingsFilePathFor(program, QStringLiteral("/home/u/.config"));
    // Unset before the check, as the environment is shared with later tests in this process.
    qunsetenv("KLV05_DPKG_INFO_DIR");
    EXPECT_EQ(path, QStringLiteral("/home/u/.config/KLV05_Konfig/KLV05_Konfig.xml"));
}

} // namespace
} // namespace klv05::storage
