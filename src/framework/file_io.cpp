/*
 * Converts file names from bytes to QString and back, reads files up to a cap and replaces files
 * by way of a temporary neighbour. Names reach the system calls as the bytes from FileNameBytes
 * and the messages through PrintableFileName. An OutputFile goes through Open, writes to Device
 * and then Commit. Open chooses between writing in place and a temporary file, and FInPlace and
 * FTempPath carry that choice to Commit and Discard. A temporary file that was not committed is
 * removed by the destructor, so a caller may simply return on an error.
 */
#include "framework/file_io.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klv05::framework {
namespace {

constexpr char16_t kEscapedByteBase = 0xDC00;

// Bytes below 0x80 are valid UTF-8 on their own and are never escaped, which leaves U+DC80 to
// U+DCFF.
bool IsEscapedByte(char16_t unit)
{
    return unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF;
}

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when there is none.
int Utf8SequenceAt(const uchar* p, qsizetype n, char32_t& code)
{
    // The lead byte gives the length, the first payload bits and the smallest code that needs this
    // length. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9, which is at least 0x80 and passes; C0 80
    // gives 0 and fails as overlong. n must be at least 1, and code may hold a partial value when
    // 0 is returned.
    const uchar b = p[0];
    int length = 0;
    char32_t min = 0;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, code = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, code = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, code = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

QString SystemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The caller owns the descriptor; after a result of -1 errno holds the reason.
int OpenRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

QString FileNameFromBytes(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t code = 0;
        const int length = Utf8SequenceAt(p + i, bytes.size() - i, code);
        // Only one byte is escaped before decoding starts again, so a valid sequence right after a
        // stray byte is still found: 61 FF 62 becomes a, U+DCFF, b.
        if (length == 0) {
            name += QChar(char16_t(kEscapedByteBase + p[i]));
            ++i;
            continue;
        }
        const char32_t one[] = {code};
        name += QString::fromUcs4(one, 1);
        i += length;
    }
    return name;
}

QByteArray FileNameBytes(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    const qsizetype n = name.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = name[i].unicode();
        if (IsEscapedByte(unit)) {
            bytes += char(unit - kEscapedByteBase);
            continue;
        }
        qsizetype length = 1;
        // A surrogate pair is converted and skipped as one. Its low half can lie in the escape
        // range (U+10080 is D800 DC80) and would turn into the single byte 80 if it were looked at
        // alone.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(name[i + 1].unicode()))
            length = 2;
        bytes += QStringView(name).mid(i, length).toUtf8();
        i += length - 1;
    }
    return bytes;
}

QString PrintableFileName(const QString& name)
{
    QString shown;
    for (const QChar c : name)
        shown += IsEscapedByte(c.unicode())
                     ? QStringLiteral("\\x%1").arg(int(c.unicode() - kEscapedByteBase), 2, 16, QChar(u'0'))
                     : QString(c);
    return shown;
}

FileReadResult ReadFileAtMost(const QString& path, qint64 maxBytes)
{
    FileReadResult result;
    const int fd = OpenRetrying(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno == ENOENT ? FileReadError::NoSuchFile : FileReadError::CannotOpen;
        result.detail = SystemText(errno);
        return result;
    }
    struct stat st {};
    // The type is taken from the open descriptor, so it belongs to the very file that is read. A
    // directory opens for reading without an error and has to be refused here; errno counts only
    // when fstat itself failed.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        result.error = FileReadError::CannotOpen;
        result.detail = SystemText(S_ISDIR(st.st_mode) ? EISDIR : errno);
    } else if (S_ISREG(st.st_mode) && st.st_size > maxBytes) {
        result.error = FileReadError::TooLarge;
    } else {
        // One byte more than allowed tells a file that is too large from one that is not.
        const qint64 want = maxBytes + 1;
        // A regular file gets a buffer of its size plus one, so the read that finds the end needs
        // no growth: 10 bytes under a cap of 100 give a buffer of 11, a read of 10 and a read of
        // 0. Other sources start with at most 65536 bytes, and a full buffer doubles until it
        // reaches want.
        qint64 have = 0;
        QByteArray& bytes = result.bytes;
        bytes.resize(qsizetype(std::min<qint64>(want, S_ISREG(st.st_mode) ? st.st_size + 1 : 65536)));
        for (;;) {
            if (have == bytes.size()) {
                if (have == want)
                    break;
                bytes.resize(qsizetype(std::min<qint64>(want, have * 2)));
            }
            const ssize_t got = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                result.error = FileReadError::CannotRead;
                result.detail = SystemText(errno);
                break;
            }
            if (got == 0)
                break;
            have += got;
        }
        bytes.resize(qsizetype(have));
        if (!result.error && have > maxBytes)
            result.error = FileReadError::TooLarge;
    }
    ::close(fd);
    // Bytes read before an error are dropped, so part of a file is not taken for the whole.
    if (result.error)
        result.bytes.clear();
    return result;
}

// maxBytes must be the cap that was given to ReadFileAtMost, since the result does not keep it and
// TooLarge has no system text.
QString ReadErrorText(const FileReadResult& result, qint64 maxBytes)
{
    if (!result.error)
        return {};
    switch (*result.error) {
    case FileReadError::TooLarge:
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);
    case FileReadError::NoSuchFile:
    case FileReadError::CannotOpen:
    case FileReadError::CannotRead:
        break;
    }
    return result.detail;
}

OutputFile::OutputFile(const QString& path) : FPath(path) {}

OutputFile::~OutputFile()
{
    if (!FCommitted)
        Discard();
}

// Returns false so that a caller can report and leave in one statement. The error code is a
// parameter because errno may have changed by the time this runs.
bool OutputFile::Fail(const QString& what, int err)
{
    FError = QStringLiteral("cannot %1 %2: %3").arg(what, PrintableFileName(FPath), SystemText(err));
    return false;
}

// Closes the file before removing its name. Clearing FTempPath keeps a later call, such as the
// destructor's, from unlinking again.
void OutputFile::Discard()
{
    FFile.reset();
    if (!FTempPath.isEmpty())
        ::unlink(FTempPath.constData());
    FTempPath.clear();
}

bool OutputFile::Open()
{
    // A repeated Open first drops what an earlier one left uncommitted.
    Discard();
    FCommitted = false;
    FInPlace = false;
    FTarget = FileNameBytes(FPath);
    if (FTarget.isEmpty())
        return Fail(QStringLiteral("create"), ENOENT);
    mode_t mode = 0666; // the umask applies to a new file
    bool existing = false;
    struct stat st {};
    // stat follows symbolic links, so type and mode are those of the file behind the link.
    if (::stat(FTarget.constData(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            // Without O_NONBLOCK, opening a FIFO waits for a reader for ever; with it, a
            // FIFO nobody reads fails at once (ENXIO), and the writes afterwards block again.
            const int fd = OpenRetrying(FTarget.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENXIO) {
                    FError = QStringLiteral("cannot write %1: nothing reads from this FIFO").arg(PrintableFileName(FPath));
                    return false;
                }
                return Fail(QStringLiteral("open"), errno);
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            auto file = std::make_unique<QFile>();
            file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
            FFile = std::move(file);
            FInPlace = true;
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            if (S_ISDIR(st.st_mode))
                return Fail(QStringLiteral("write"), EISDIR);
            FError = QStringLiteral("cannot write %1: it is neither a regular file nor a character device or FIFO")
                         .arg(PrintableFileName(FPath));
            return false;
        }
        // A symbolic link stays and the file it points to is replaced.
        if (char* real = ::realpath(FTarget.constData(), nullptr)) {
            // The temporary name is built from the resolved path and so lies in the target's own
            // folder; rename does not work across file systems.
            FTarget = real;
            std::free(real);
        }
        mode = st.st_mode & 07777;
        existing = true;
    } else if (errno != ENOENT) {
        return Fail(QStringLiteral("create"), errno);
    }

    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    int fd = -1;
    // O_EXCL refuses a name that is already there, and only that case draws another one, up to 100
    // times; a different error ends the search.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        QByteArray temp = FTarget + ".new-";
        for (int k = 0; k < 6; ++k)
            temp += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        fd = OpenRetrying(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            FTempPath = temp;
        else if (errno != EEXIST)
            return Fail(QStringLiteral("create"), errno);
    }
    if (fd < 0)
        return Fail(QStringLiteral("create"), EEXIST);
    // open() takes the umask off the mode: an old 0666 under umask 022 would come out as 0644, so
    // the mode is set once more.
    if (existing) {
        // The file keeps its permissions (and, as far as allowed, its owner).
        ::fchmod(fd, mode);
        [[maybe_unused]] const int owned = ::fchown(fd, st.st_uid, st.st_gid);
    }
    auto file = std::make_unique<QFile>();
    // From here on the QFile owns the descriptor and closes it.
    file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    FFile = std::move(file);
    return true;
}

QIODevice& OutputFile::Device()
{
    return *FFile;
}

bool OutputFile::Commit()
{
    if (!FFile)
        return false;
    // The cast holds because Open stores nothing but a QFile in FFile.
    auto* file = static_cast<QFile*>(FFile.get());
    // flush() also catches a short write of the buffered tail (a full disk, /dev/full).
    if (!file->flush() || file->error() != QFileDevice::NoError) {
        // The text has to be fetched before Discard destroys the file object.
        FError = QStringLiteral("cannot write %1: %2").arg(PrintableFileName(FPath), file->errorString());
        Discard();
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. In-place targets are left out, since fsync fails on a FIFO.
    if (!FInPlace && ::fsync(file->handle()) != 0) {
        // Discard makes system calls that may overwrite errno.
        const int err = errno;
        Discard();
        return Fail(QStringLiteral("write"), err);
    }
    FFile.reset();
    if (!FInPlace) {
        if (::rename(FTempPath.constData(), FTarget.constData()) != 0) {
            const int err = errno;
            Discard();
            return Fail(QStringLiteral("replace"), err);
        }
        // The temporary name no longer exists after the rename, so Discard must not try to remove
        // it.
        FTempPath.clear();
    }
    FCommitted = true;
    return true;
}

bool WriteWholeFile(const QString& path, QByteArrayView bytes, QString* why)
{
    OutputFile file(path);
    if (!file.Open()) {
        if (why != nullptr)
            *why = file.ErrorString();
        return false;
    }
    // A full count may only mean that QFile has buffered the bytes; a late failure shows up in
    // Commit.
    if (file.Device().write(bytes.data(), bytes.size()) != bytes.size()) {
        if (why != nullptr)
            *why = QStringLiteral("cannot write %1: %2").arg(PrintableFileName(path), file.Device().errorString());
        return false;
    }
    if (!file.Commit()) {
        if (why != nullptr)
            *why = file.ErrorString();
        return false;
    }
    return true;
}

} // namespace klv05::framework
