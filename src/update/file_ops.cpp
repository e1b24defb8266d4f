/*
 * Deletes, places and creates files by direct system calls, and makes and recognises the
 * finaliser's folder. A move is tried as a rename first; a copy, or a move between file systems,
 * fills a temporary file in the target folder and renames it over the target. Descriptors belong
 * to Fd objects, so early returns close them.
 */
#include "update/file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace klv05::update {

namespace {

// Sole owner of a descriptor. It cannot be copied, since two owners would close the same number
// twice.
class Fd
{
public:
    explicit Fd(int fd) : FFd(fd) {}
    ~Fd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return FFd; }
    bool Close()
    {
        // Forgotten before closing, so the destructor does not close a number that may by then
        // belong to another file.
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

bool WriteAll(int fd, const char* data, size_t size)
{
    // write() may take less than asked: of 65536 bytes it may take 40000, and the next round
    // offers the other 25536.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool CopyContent(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(to, buffer.data(), size_t(n)))
            return false;
    }
}

// Copy through "<dest>.XXXXXX" in dest's folder, synced, then renamed over dest.
bool CopyIntoPlace(const QByteArray& src, const QByteArray& dest)
{
    Fd in(::open(src.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return false;
    // mkostemp writes the final name into this array. Staying in dest's folder keeps the rename on
    // one file system.
    QByteArray tmp = dest + ".XXXXXX";
    Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (out.get() < 0)
        return false;
    // The order matters: content and mode are synced before the rename, so the new name cannot
    // reach the disk ahead of them. mkostemp creates the file with mode 0600, hence fchmod.
    const bool ok = CopyContent(in.get(), out.get()) && ::fchmod(out.get(), st.st_mode & 07777) == 0 &&
                    ::fsync(out.get()) == 0 && out.Close() &&
                    ::rename(tmp.constData(), dest.constData()) == 0;
    if (!ok) {
        ::unlink(tmp.constData());
        return false;
    }
    // The new name must reach the disk too.
    const QByteArray dir = QFileInfo(QString::fromLocal8Bit(dest)).absolutePath().toLocal8Bit();
    // Failure here is not reported, as dest is already in place.
    Fd d(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0)
        ::fsync(d.get());
    return true;
}

} // namespace

bool WriteNewFile(const QString& path, const QByteArray& content, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    Fd out(::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out.get() < 0)
        return false;
    const bool ok = WriteAll(out.get(), content.constData(), size_t(content.size())) &&
                    ::fchmod(out.get(), mode) == 0 && out.Close();
    if (!ok) {
        // unlink may change errno, which the caller is promised.
        const int err = errno;
        ::unlink(p.constData());
        errno = err;
    }
    return ok;
}

bool DeleteFileIfExists(const QString& path)
{
    if (path.isEmpty())
        return true;
    const QByteArray p = path.toLocal8Bit();
    struct stat st {};
    // lstat looks at a link itself, so a dangling link is found and removed too.
    if (::lstat(p.constData(), &st) != 0)
        return true;
    return ::unlink(p.constData()) == 0;
}

bool PlaceFile(const QString& src, const QString& dest, bool move)
{
    const QByteArray s = src.toLocal8Bit();
    const QByteArray d = dest.toLocal8Bit();
    if (move) {
        if (::rename(s.constData(), d.constData()) == 0)
            return true;
        // Only a move between file systems is worth a copy; other errors end here.
        if (errno != EXDEV)
            return false;
    }
    if (!CopyIntoPlace(s, d))
        return false;
    // The source goes last, once dest is complete.
    if (move)
        ::unlink(s.constData());
    return true;
}

QString MakeFinaliserFolder()
{
    QByteArray templ = (QDir::tempPath() + u'/' + QLatin1String(kFinaliserFolderPrefix) + QStringLiteral("XXXXXX")).toLocal8Bit();
    if (::mkdtemp(templ.data()) == nullptr)
        return {};
    return QString::fromLocal8Bit(templ);
}

bool IsFinaliserFolder(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    // sizeof counts the closing zero byte, hence the minus one: 20 characters of prefix and six
    // more make a name of 26.
    const qsizetype prefix = qsizetype(sizeof kFinaliserFolderPrefix - 1);
    if (!name.startsWith(QLatin1String(kFinaliserFolderPrefix)) || name.size() != prefix + 6)
        return false;
    struct stat st {};
    return ::lstat(folder.toLocal8Bit().constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

} // namespace klv05::update
