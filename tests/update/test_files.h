#ifndef KLV05_TESTS_UPDATE_TEST_FILES_H
#define KLV05_TESTS_UPDATE_TEST_FILES_H

// Small file helpers of the updater tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace klv05::test {

inline void WriteFile(const QString& path, const QByteArray& content,
                      QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(content);
    f.close();
    f.setPermissions(perms);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline constexpr QFileDevice::Permissions kExecutable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// A stand-in program: a shell script that writes its tag and then its arguments, one a
// line, into `record` (through a temporary name, so a reader sees all or nothing).
inline QByteArray StandInProgram(const QString& tag, const QString& record)
{
    return QStringLiteral("#!/bin/sh\n{ echo %1; for a in \"$@\"; do echo \"$a\"; done; } > \"%2.tmp\"\n"
                          "mv \"%2.tmp\" \"%2\"\n")
        .arg(tag, record)
        .toUtf8();
}

} // namespace klv05::test

#endif
