/*
 * Works on path strings and looks at the disk only to see what exists and where links lead.
 * RealPathOf builds on ExistingFolderOf; the other functions stand alone.
 */
#include "update/update_paths.h"

#include <QDir>
#include <QFileInfo>

namespace klv05::update {

QString ChangeFileExt(const QString& path, const QString& ext)
{
    // With no dot in the file name, ext is appended: "/a.b/c" has its last dot before the last
    // slash, so ".x" gives "/a.b/c.x".
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString stem = dot > slash ? path.left(dot) : path;
    return stem + ext;
}

QString FreeName(const QString& dir, const QString& stem, const QString& ext)
{
    for (int n = 0;; ++n) {
        const QString name = QStringLiteral("%1/%2%3%4").arg(dir, stem).arg(n).arg(ext);
        if (!QFileInfo::exists(name))
            return name;
    }
}

QString ExistingFolderOf(const QString& path)
{
    QDir dir = QFileInfo(path).dir();
    while (!dir.exists() && !dir.isRoot())
        dir.setPath(QFileInfo(dir.absolutePath()).absolutePath());
    return dir.absolutePath();
}

QString RealPathOf(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString existing = QDir::cleanPath(ExistingFolderOf(clean));
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        real = existing;
    const QString rest = clean.mid(existing.size());
    // When existing is "/", rest has no leading slash and is simply joined; a folder linked to "/"
    // leaves rest as "/x", and joining would give "//x".
    return real == QLatin1String("/") && rest.startsWith(u'/') ? rest : real + rest;
}

bool IsInsideFolder(const QString& path, const QString& folder)
{
    // Without the slash, "/opt/app2/x" would count as inside "/opt/app".
    const QString f = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(f);
}

} // namespace klv05::update
