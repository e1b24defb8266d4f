#ifndef KLV05_TESTS_SUPPORT_SCRATCH_FILES_H
#define KLV05_TESTS_SUPPORT_SCRATCH_FILES_H

// Files a test makes for a tool or a window to read: with given bytes, or sparse (a size
// the file system holds no data for, so a file over a reader's cap costs nothing).

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace klv05::test {

inline QString WriteScratchFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
    return path;
}

inline QString SparseScratchFile(const QString& path, qint64 size)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_TRUE(f.resize(size)) << path.toStdString();
    return path;
}

} // namespace klv05::test

#endif
