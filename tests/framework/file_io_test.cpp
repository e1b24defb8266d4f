// Readers with a size cap, writers that leave device nodes and FIFOs in place, and file
// names that keep bytes which are not UTF-8.

#include "framework/file_io.h"

#include "file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <thread>

namespace klv05::framework {
namespace {

// The POSIX calls below take their paths in this form, so a name that is not UTF-8 reaches the
// kernel with its bytes unchanged.
QByteArray Bytes(const QString& path)
{
    return FileNameBytes(path);
}

// Plain POSIX calls set up the files, so a fixture does not depend on the writer under test. A
// short write counts as a failure.
bool WriteRaw(const QByteArray& path, QByteArrayView content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.data(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

QByteArray ReadRaw(const QByteArray& path)
{
    // The QFile takes over the descriptor and closes it when it goes out of scope. An empty result
    // can mean an empty file or one that did not open, so compare against content that is not
    // empty.
    QFile f;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0 || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    return f.readAll();
}

mode_t TypeOf(const QString& path)
{
    struct stat st {};
    // stat follows links, so a link gives its target's type. 0 stands for a path that cannot be
    // examined and equals none of the S_IF types compared here.
    return ::stat(Bytes(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A FIFO's reader in a thread of its own: opens it (waiting for the writer), reads to the end.
class FifoReader
{
public:
    // The path is converted in the capture, before the thread starts, so the thread owns its copy.
    // It also holds this, so the object must stay in place until Got() has joined.
    explicit FifoReader(const QString& path)
        : FThread([this, p = Bytes(path)] {
              const int fd = ::open(p.constData(), O_RDONLY);
              char buf[4096];
              // If the open failed, the test of fd stops the loop before n is ever read. Otherwise
              // read returns 0 once the last writer has closed its end, and that ends the loop.
              for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
                  FGot.append(buf, qsizetype(n));
              if (fd >= 0)
                  ::close(fd);
          })
    {
    }
    // Once the writer has closed the FIFO.
    QByteArray Got()
    {
        // The join makes it sound to read FGot without a lock. Call this once: a thread already
        // joined cannot be joined again.
        FThread.join();
        return FGot;
    }

private:
    QByteArray FGot;
    // Must stay declared after FGot: members are initialised in this order, and the thread appends
    // to FGot as soon as it runs.
    std::thread FThread;
};

TEST(FileNames, BytesThatAreNotUtf8SurviveTheRoundTrip)
{
    // Among the malformed names: a lead byte without its continuation (c3 before a bracket), an
    // encoded surrogate (ed a0 80 is U+D800), a value past U+10FFFF (f4 90 80 80 is U+110000) and
    // an overlong slash (c0 af).
    const QByteArray cases[] = {
        "plain.klv", "zażółć.klv", "caf\xe9.hex", "\xff\xfe", "a\xc3(b", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        const QString name = FileNameFromBytes(bytes);
        EXPECT_EQ(FileNameBytes(name), bytes);
        // Picks out the valid names: a malformed byte decodes to U+FFFD, which encodes back as ef
        // bf bd, so the round trip no longer matches.
        if (QString::fromUtf8(bytes).toUtf8() == bytes && !QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter)) {
            EXPECT_EQ(name, QString::fromUtf8(bytes)) << "valid UTF-8 reads as Qt reads it";
        }
    }
    EXPECT_EQ(PrintableFileName(FileNameFromBytes("caf\xe9.hex")), QStringLiteral("caf\\xe9.hex"));
}

TEST(ReadFileAtMost, RefusesWhatIsLargerThanTheCapWithoutReadingIt)
{
    QTemporaryDir dir;
    const QString exact = dir.filePath("exact");
    const QString over = dir.filePath("over");
    const QString huge = dir.filePath("huge");
    ASSERT_TRUE(WriteRaw(Bytes(exact), QByteArray(100, 'x')));
    ASSERT_TRUE(WriteRaw(Bytes(over), QByteArray(101, 'x')));
    ASSERT_TRUE(WriteRaw(Bytes(huge), {}));
    // The cast comes before the shift because 8 << 30 is 8589934592, too large for a 32-bit int.
    ASSERT_EQ(::truncate(Bytes(huge).constData(), off_t(8) << 30), 0); // sparse, 8 GiB
    const QString odd = dir.filePath(FileNameFromBytes("\xe9t\xe9"));
    ASSERT_TRUE(WriteRaw(Bytes(odd), "abc"));

    // An empty error means the read must succeed with that many bytes. Devices report no useful
    // size, so /dev/zero can be refused only by counting what is read, while /dev/null must still
    // pass as an empty file.
    struct Case
    {
        const char* name;
        QString path;
        std::optional<FileReadError> error;
        qsizetype size;
    } cases[] = {
        {"at the cap", exact, std::nullopt, 100},
        {"one byte over", over, FileReadError::TooLarge, 0},
        {"sparse 8 GiB", huge, FileReadError::TooLarge, 0},
        {"endless device", QStringLiteral("/dev/zero"), FileReadError::TooLarge, 0},
        {"empty device", QStringLiteral("/dev/null"), std::nullopt, 0},
        {"name not UTF-8", odd, std::nullopt, 3},
        {"missing", dir.filePath("none"), FileReadError::NoSuchFile, 0},
        {"folder", dir.path(), FileReadError::CannotOpen, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileReadResult r = ReadFileAtMost(c.path, 100);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.bytes.size(), c.size);
        EXPECT_EQ(bool(r), !c.error.has_value());
    }
    EXPECT_EQ(ReadErrorText(ReadFileAtMost(over, 100), 100), QStringLiteral("larger than 100 bytes"));
    ::unlink(Bytes(odd).constData()); // a name QTemporaryDir cannot remove
}

// Each test gets a fresh fixture and so an empty folder, which is why the tests can count its
// entries exactly.
class OutputFileTest : public ::testing::Test
{
protected:
    QString Path(const char* name) const { return FDir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir FDir;
};

TEST_F(OutputFileTest, ARegularFileIsReplacedWholeAndKeepsItsModeAndLinks)
{
    const QString target = Path("a.fw");
    ASSERT_TRUE(WriteRaw(Bytes(target), "old"));
    // chmod ignores the umask, so the mode to be kept is known exactly.
    ASSERT_EQ(::chmod(Bytes(target).constData(), 0640), 0);
    const QString link = Path("link.fw");
    // The link's target is relative, so it resolves from the link's own folder, not from the
    // working directory.
    ASSERT_EQ(::symlink("a.fw", Bytes(link).constData()), 0);

    QString why;
    ASSERT_TRUE(WriteWholeFile(link, "new", &why)) << why.toStdString();
    EXPECT_EQ(ReadRaw(Bytes(target)), "new");
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
    struct stat st {};
    ASSERT_EQ(::stat(Bytes(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The two entries are a.fw and link.fw. Hidden and System are included so that a leftover
    // temporary file with a leading dot, or a broken link, would be counted too.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2) << "nothing left beside";

    const QString raw = FDir.filePath(FileNameFromBytes("\xff-nowy.fw"));
    ASSERT_TRUE(WriteWholeFile(raw, "x", &why)) << why.toStdString();
    // The path is put together from bytes here, without FileNameBytes, so an error in the name
    // conversion cannot cancel itself out.
    EXPECT_EQ(ReadRaw(FDir.path().toUtf8() + "/\xff-nowy.fw"), "x") << "written under the name as given";
    ::unlink(Bytes(raw).constData());
}

TEST_F(OutputFileTest, AFailedWriteLeavesTheOldFileWhole)
{
    const QString target = Path("a.fw");
    ASSERT_TRUE(WriteRaw(Bytes(target), "old"));
    QString why;
    {
        // The inner scope confines the limit to this one write of 5000 bytes against 1000; the
        // checks after it run without the limit.
        const test::ScopedFileSizeLimit limit(1000);
        EXPECT_FALSE(WriteWholeFile(target, QByteArray(5000, 'x'), &why));
    }
    EXPECT_TRUE(why.contains(target)) << why.toStdString();
    EXPECT_EQ(ReadRaw(Bytes(target)), "old");
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "nothing left beside";
}

TEST_F(OutputFileTest, AFifoIsWrittenInPlaceAndOneNobodyReadsIsRefusedAtOnce)
{
    const QString fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(Bytes(fifo).constData(), 0600), 0);
    QString why;
    // With no reader, a blocking open for writing would hang the test here, so the call has to
    // return with a reason instead.
    EXPECT_FALSE(WriteWholeFile(fifo, "nobody", &why));
    EXPECT_TRUE(why.contains(QStringLiteral("nothing reads"))) << why.toStdString();

    FifoReader reader(fifo);
    // The writer may come first: opening waits for no one, so try until the reader is there.
    bool written = false;
    // Up to 500 tries with 10 ms between them, about 5 s of waiting in all.
    for (int i = 0; i < 500 && !written; ++i) {
        written = WriteWholeFile(fifo, "flash", &why);
        if (!written)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(written) << why.toStdString();
    // Returns only when the writer's end is closed, so this also needs WriteWholeFile to have
    // closed the FIFO.
    EXPECT_EQ(reader.Got(), "flash");
    // A writer that renamed a new file over the path would leave S_IFREG here.
    EXPECT_EQ(TypeOf(fifo), mode_t(S_IFIFO)) << "still a FIFO";
}

// Device nodes of our own in the test's folder (as root), never the system's.
TEST_F(OutputFileTest, ACharacterDeviceIsWrittenInPlaceNeverReplaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making device nodes needs root";
    const QString null = Path("null");
    const QString full = Path("full");
    // On Linux, device 1,3 discards what is written and 1,7 fails each write with "no space left",
    // giving one success and one failure on character devices.
    ASSERT_EQ(::mknod(Bytes(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(Bytes(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);

    QString why;
    EXPECT_TRUE(WriteWholeFile(null, "anything", &why)) << why.toStdString();
    EXPECT_FALSE(WriteWholeFile(full, QByteArray(100000, 'x'), &why));
    EXPECT_TRUE(why.contains(full)) << why.toStdString();
    EXPECT_EQ(TypeOf(null), mode_t(S_IFCHR));
    EXPECT_EQ(TypeOf(full), mode_t(S_IFCHR));
    // QDir lists device nodes only with the System filter; the two entries are the nodes
    // themselves.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2) << "nothing left beside";
}

TEST_F(OutputFileTest, AFolderIsRefused)
{
    QString why;
    EXPECT_FALSE(WriteWholeFile(FDir.path(), "x", &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(QFileInfo(FDir.path()).isDir());
}

} // namespace
} // namespace klv05::framework
