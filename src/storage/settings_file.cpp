#include "storage/settings_file.h"

#include "framework/system_package.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace klv05::storage {

QString SettingsFilePathFor(const QString& programFile, const QString& configHome)
{
    const QFileInfo program(programFile);
    QString name = program.fileName();
    if (!program.suffix().isEmpty())
        name.chop(program.suffix().size() + 1);
    // access() asks the kernel, so read-only mounts and foreign owners count as not writable.
    const QByteArray folder = QFile::encodeName(program.absolutePath());
    // A packaged program's folder belongs to the package manager even where root may write it.
    if (::access(folder.constData(), W_OK) == 0 && framework::SystemPackageOf(programFile).isEmpty())
        return program.absolutePath() + u'/' + name + QStringLiteral(".xml");
    QString home = configHome;
    if (home.isEmpty())
        home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return home + u'/' + name + u'/' + name + QStringLiteral(".xml");
}

QString DefaultSettingsFilePath()
{
    return SettingsFilePathFor(QCoreApplication::applicationFilePath(),
                               qEnvironmentVariable("XDG_CONFIG_HOME"));
}

} // namespace klv05::storage
