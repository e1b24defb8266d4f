#include "framework/system_package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace klv05::framework {

QString SystemPackageInfoDir()
{
    const QString dir = qEnvironmentVariable("KLV05_DPKG_INFO_DIR");
    return dir.isEmpty() ? QStringLiteral("/var/lib/dpkg/info") : dir;
}

QString SystemPackageOf(const QString& file, const QString& infoDir)
{
    const QString real = QFileInfo(file).canonicalFilePath();
    if (real.isEmpty())
        return {};
    const QString name = QString::fromLatin1(kSystemPackageName);
    // A multi-arch installation names its list after the architecture too.
    const QStringList lists = QDir(infoDir).entryList({name + QStringLiteral(".list"), name + QStringLiteral(":*.list")},
                                                      QDir::Files);
    for (const QString& list : lists) {
        QFile f(QDir(infoDir).filePath(list));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        while (!f.atEnd()) {
            const QString listed = QFile::decodeName(f.readLine().trimmed());
            // The list names paths as the package holds them (/usr/bin/...); the file may be
            // reached through a link (/bin on a merged /usr), so both sides are compared real.
            if (!listed.isEmpty() && QFileInfo(listed).fileName() == QFileInfo(real).fileName() &&
                QFileInfo(listed).canonicalFilePath() == real)
                return name;
        }
    }
    return {};
}

} // namespace klv05::framework
