/*
 * Checks that SystemPackageOf names the package owning a file, using a made-up program tree and a
 * folder of package lists inside a temporary directory. Each case rebuilds that folder with at
 * most one list, then asks about one file; an empty answer means no owner.
 */
#include "framework/system_package.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace klv05::framework {
namespace {

void Write(const QString& path, const QByteArray& content)
{
    // Drops the last path component and creates the folders above the file, as opening a QFile for
    // writing does not.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

TEST(SystemPackage, OursIsFoundByItsListOfFilesComparedByRealPath)
{
    QTemporaryDir dir;
    const QString usrBin = dir.filePath(QStringLiteral("usr/bin"));
    Write(usrBin + QStringLiteral("/KLV05_Konfig"), "program");
    Write(usrBin + QStringLiteral("/klv05ctl"), "tool");
    // A merged /usr: /bin leads to /usr/bin, and the list may name either.
    ASSERT_TRUE(QFile::link(usrBin, dir.filePath(QStringLiteral("bin"))));
    const QString info = dir.filePath(QStringLiteral("info"));
    // The list names the program through bin, while the first case asks for it through usr/bin, so
    // the two match only once the link is resolved.
    const QByteArray listed = "/.\n" + QFile::encodeName(dir.filePath(QStringLiteral("usr"))) + "\n" +
                              QFile::encodeName(dir.filePath(QStringLiteral("bin/KLV05_Konfig"))) + "\n";

    const struct
    {
        const char* list; // the list file written, empty for none
        QString file;
        const char* expected;
    } cases[] = {
        {"klv05-konfig.list", usrBin + QStringLiteral("/KLV05_Konfig"), "klv05-konfig"},
        {"klv05-konfig:amd64.list", dir.filePath(QStringLiteral("bin/KLV05_Konfig")), "klv05-konfig"},
        {"klv05-konfig.list", usrBin + QStringLiteral("/klv05ctl"), ""},  // not in the list
        {"klv05-konfig-extra.list", usrBin + QStringLiteral("/KLV05_Konfig"), ""}, // another package
        {"klv05-konfig.list", usrBin + QStringLiteral("/missing"), ""},
        {"", usrBin + QStringLiteral("/KLV05_Konfig"), ""}, // no package database at all
    };
    for (const auto& c : cases) {
        // Clears the previous case's list, which could otherwise answer for this one. With an
        // empty list name the folder is not created again.
        QDir(info).removeRecursively();
        if (*c.list)
            Write(info + u'/' + QString::fromLatin1(c.list), listed);
        EXPECT_EQ(SystemPackageOf(c.file, info), QString::fromLatin1(c.expected)) << c.list << " " << c.file.toStdString();
    }
}

} // namespace
} // namespace klv05::framework
