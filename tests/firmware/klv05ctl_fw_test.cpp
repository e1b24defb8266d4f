// klv05ctl fw, run as the built program: a package from Intel HEX, shown, enciphered and
// deciphered.

#include "firmware/Diamond.h"
#include "firmware/bloki.h"
#include "firmware/pf_Firmware.h"
#include "xml/qvXML.h"

#include "address_space_limit.h"
#include "scratch_files.h"
#include "tool_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <thread>

namespace klv05::firmware {
namespace {

test::ToolRun Klv05ctl(const QStringList& args)
{
    return test::RunTool(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), args);
}

class Klv05ctlFw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile hex(Path("prog.hex"));
        ASSERT_TRUE(hex.open(QIODevice::WriteOnly));
        // Two records that join into one block at 0x08007C00, and one far away.
        hex.write(":020000040800F2\r\n"
                  ":047C0000A520006358\r\n"
                  ":047C0400400000003C\r\n"
                  ":02100000BEEF41\r\n"
                  ":00000001FF\r\n");
    }
    QString Path(const char* name) const { return FDir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir FDir;
};

TEST_F(Klv05ctlFw, Hex2FwThenShowEncryptDecrypt)
{
    test::ToolRun r = Klv05ctl({"fw", "hex2fw", Path("prog.hex"), Path("prog.fw"), "--id", "1.47.2",
                                "--hw-main", "3", "--hw-pom", "0x10", "--name", "KLV05",
                                "--update-type", "btldr", "--page-size", "128"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringList{"10 bytes in 2 blocks"});

    Tpf_Firmware plain;
    ASSERT_TRUE(plain.CzytajZPliku(Path("prog.fw")));
    ASSERT_EQ(plain.FlashDatas.Count(), 1);
    const TFlashData& set = plain.FlashDatas[0];
    EXPECT_EQ(set.FlashInfo.AddrPocz, 0x08000000u);
    EXPECT_EQ(set.FlashInfo.PageSize(), 128);
    ASSERT_EQ(set.Bloki.Count(), 2);
    EXPECT_EQ(set.Bloki[0].Adres, 0x08001000u);
    EXPECT_EQ(set.Bloki[1].Adres, 0x08007C00u);
    EXPECT_EQ(set.Bloki[1].Dane, (TListaByte{0xA5, 0x20, 0x00, 0x63, 0x40, 0, 0, 0}));
    EXPECT_EQ(plain.ProgInfo.IDToString(), QStringLiteral("01.0047.02"));
    EXPECT_EQ(plain.ProgInfo.HW_Wersja_POM, 0x10);
    EXPECT_EQ(plain.LoadInfo.UpdateType, utBtldr);

    ASSERT_EQ(Klv05ctl({"fw", "encrypt", Path("prog.fw"), Path("prog.enc"), "--key", "abc"}).exitCode, 0);
    Tpf_Firmware enc;
    enc.SetPackageKey("abc");
    QFile encFile(Path("prog.enc"));
    ASSERT_TRUE(encFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(enc.CzytajZMS_Szyfr(encFile));
    EXPECT_EQ(enc.FlashDatas[0].Bloki[1].Dane, set.Bloki[1].Dane);

    r = Klv05ctl({"fw", "show", Path("prog.enc"), "--key", "abc"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Form: enciphered"));
    EXPECT_TRUE(r.out.contains("ID: 01.0047.02"));
    EXPECT_TRUE(r.out.contains("UpdateType: btldr"));
    EXPECT_TRUE(r.out.contains("FlashData 0: AddrPocz 0x08000000  PageSize 128  bytes 10"));
    EXPECT_EQ(r.out.filter("  blok 0x08007c00  8 bytes  CRC-32 ").size(), 1);

    // The default key does not open it; the right one gives the plain package back.
    r = Klv05ctl({"fw", "show", Path("prog.enc")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("another key")));
    ASSERT_EQ(Klv05ctl({"fw", "decrypt", Path("prog.enc"), Path("back.fw"), "--key", "abc"}).exitCode, 0);
    Tpf_Firmware back;
    ASSERT_TRUE(back.CzytajZPliku(Path("back.fw")));
    EXPECT_EQ(back.FlashDatas[0].Bloki[0].Dane, set.Bloki[0].Dane);
    EXPECT_EQ(back.ProgInfo.Nazwa, QStringLiteral("KLV05"));

    EXPECT_EQ(Klv05ctl({"fw", "decrypt", Path("back.fw"), Path("x")}).exitCode, 1); // already plain
}

TEST_F(Klv05ctlFw, BadInput)
{
    QFile empty(Path("empty.hex"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    struct Case
    {
        const char* name;
        QStringList args;
        int exitCode;
    } cases[] = {
        {"no data", {"fw", "hex2fw", Path("empty.hex"), Path("x.fw")}, 1},
        {"no file", {"fw", "hex2fw", Path("none.hex"), Path("x.fw")}, 1},
        {"not a package", {"fw", "show", Path("prog.hex")}, 1},
        {"bad id", {"fw", "hex2fw", Path("prog.hex"), Path("x.fw"), "--id", "1.47"}, 2},
        {"page size too big", {"fw", "hex2fw", Path("prog.hex"), Path("x.fw"), "--page-size", "65536"}, 2},
        {"unknown", {"fw", "flash", Path("prog.hex")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ToolRun r = Klv05ctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(Path("x.fw")));
}

// Many small blocks that each claim 64 KiB of zeros beyond their byte: 16 fill the
// package's 1 MiB and show; 17 are refused with a line saying why, in both forms.
TEST_F(Klv05ctlFw, PackageClaimingTooManyZerosIsRefused)
{
    const auto write = [this](const char* name, int blocks, bool encipher) {
        Tpf_Firmware fw;
        TFlashData& set = fw.FlashDatas.Add();
        for (int i = 0; i < blocks; ++i)
            set.Bloki.Add(0x08000000 + uint32_t(i) * 0x20000, {0xA5});
        xml::TqvXML doc;
        xml::TqvXMLNode& x = doc.ByName("xFW");
        fw.ZapiszDoXML(x);
        for (const auto& blok : x.NodeByPath("FlashDatas\\Items\\item\\Bloki", false)->Children())
            blok->ByName("Dane").Attr.ByName("ile").SetValueInt(1 + int64_t(kMaxBlokPadding));
        QByteArray data = doc.SaveToBytes();
        if (encipher) {
            data.prepend(QByteArray("\x78\x46\x57\x01", 4));
            EncipherBytes(data, kDefaultPackageKey);
        }
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write("full.fw", 16, false);
    write("over.fw", 17, false);
    write("over.enc", 17, true);

    test::ToolRun r = Klv05ctl({"fw", "show", Path("full.fw")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("FlashData 0: AddrPocz 0x00000000  PageSize 1  bytes 1048592"));
    for (const char* name : {"over.fw", "over.enc"}) {
        r = Klv05ctl({"fw", "show", Path(name)});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_TRUE(r.out.isEmpty()) << name;
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("klv05ctl: ") + Path(name) + QStringLiteral(": Firmware package: ")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("more than 1048576 bytes beyond the data"))) << r.err.toStdString();
    }
}

// Every file a command reads has a cap fitting its kind: a device that never ends, or a
// (sparse) file one byte over the cap, is refused at once with one line naming the file and
// the cap, exit status 1, and nothing is written. The address space is held at 384 MB, so a
// reader without a cap ends as "out of memory" instead. Address-space limits and
// AddressSanitizer's shadow memory do not mix.
TEST_F(Klv05ctlFw, InputsBeyondTheirCapAreRefusedWithOneLine)
{
    KLV05_SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
    const auto sparse = [this](const char* name, qint64 size) { return test::SparseScratchFile(Path(name), size); };
    const QString bigHex = sparse("big.hex", kMaxHexFileBytes + 1);
    const QString bigFw = sparse("big.fw", kMaxPackageFileBytes + 1);
    struct Case
    {
        const char* name;
        QStringList args;
        QString file;
        qint64 cap;
    } cases[] = {
        {"hex from a device", {"fw", "hex2fw", "/dev/zero", Path("x.fw")}, "/dev/zero", kMaxHexFileBytes},
        {"hex a byte over", {"fw", "hex2fw", bigHex, Path("x.fw")}, bigHex, kMaxHexFileBytes},
        {"package from a device", {"fw", "show", "/dev/zero"}, "/dev/zero", kMaxPackageFileBytes},
        {"package a byte over", {"fw", "encrypt", bigFw, Path("x.fw")}, bigFw, kMaxPackageFileBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        p.setChildProcessModifier([] {
            rlimit limit{384u << 20, 384u << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        p.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith(QStringLiteral("klv05ctl: "))) << err.toStdString();
        EXPECT_TRUE(err.contains(c.file)) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("larger than %1 bytes").arg(c.cap))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(Path("x.fw")));
    }
}

// Whatever a command did not foresee ends as one error line and exit status 1, never as an
// abort: here a plain package well inside its cap whose 4 million elements need more memory
// than the 384 MB of address space the tool is held to.
TEST_F(Klv05ctlFw, AnyFailureIsOneErrorLine)
{
    KLV05_SKIP_WITHOUT_ADDRESS_SPACE_LIMITS();
    QFile many(Path("many.fw"));
    ASSERT_TRUE(many.open(QIODevice::WriteOnly));
    const QByteArray element = "<a/>";
    const QByteArray chunk = element.repeated(1 << 16);
    many.write("<xFW>");
    for (int i = 0; i < 60; ++i)
        many.write(chunk);
    many.write("</xFW>");
    many.close();
    ASSERT_LT(many.size(), kMaxPackageFileBytes);

    QProcess p;
    p.setChildProcessModifier([] {
        rlimit limit{384u << 20, 384u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    p.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"), {"fw", "encrypt", Path("many.fw"), Path("x.fw")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardError(), "klv05ctl: fw: out of memory\n");
    EXPECT_FALSE(QFile::exists(Path("x.fw")));
}

// The written package goes where the name says; a name that is a device or a FIFO is
// written in place or refused, and never becomes a regular file.
TEST_F(Klv05ctlFw, OutputsThatAreDevicesOrFifosAreNeverReplaced)
{
    const auto typeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : mode_t(0);
    };
    const QString fifo = Path("pipe.fw");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // Nobody reads: refused at once, one line.
    test::ToolRun r = Klv05ctl({"fw", "hex2fw", Path("prog.hex"), fifo});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("nothing reads"))) << r.err.toStdString();
    EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));

    // Someone reads: the package comes out of the FIFO.
    QByteArray got;
    std::thread reader([&] {
        QFile f(fifo);
        if (f.open(QIODevice::ReadOnly))
            got = f.readAll();
    });
    bool written = false;
    for (int i = 0; i < 100 && !written; ++i) {
        r = Klv05ctl({"fw", "hex2fw", Path("prog.hex"), fifo, "--encrypt"});
        written = r.exitCode == 0;
    }
    reader.join();
    EXPECT_TRUE(written) << r.err.toStdString();
    EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
    Tpf_Firmware fw;
    EXPECT_TRUE(fw.ReadFromBytes_Enciphered(got));
    EXPECT_EQ(fw.FlashDatas.Count(), 1);

    if (::geteuid() != 0)
        GTEST_SKIP() << "device nodes of our own need root";
    // Our own /dev/null and /dev/full in the test's folder, never the system's.
    const QString null = Path("null");
    const QString full = Path("full");
    ASSERT_EQ(::mknod(QFile::encodeName(null).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(QFile::encodeName(full).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
    r = Klv05ctl({"fw", "hex2fw", Path("prog.hex"), null});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(Klv05ctl({"fw", "hex2fw", Path("prog.hex"), Path("prog.fw")}).exitCode, 0);
    ASSERT_EQ(Klv05ctl({"fw", "encrypt", Path("prog.fw"), Path("prog.enc")}).exitCode, 0);
    for (const QStringList& command : {QStringList{"fw", "encrypt", Path("prog.fw")},
                                       QStringList{"fw", "decrypt", Path("prog.enc")}}) {
        SCOPED_TRACE(command[1].toStdString());
        EXPECT_EQ(Klv05ctl(command + QStringList{null}).exitCode, 0);
        r = Klv05ctl(command + QStringList{full});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(full)) << r.err.toStdString();
    }
    r = Klv05ctl({"fw", "hex2fw", Path("prog.hex"), full});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
    EXPECT_EQ(typeOf(null), mode_t(S_IFCHR));
    EXPECT_EQ(typeOf(full), mode_t(S_IFCHR));
}

// A page and its address must fit one bootloader request.
TEST_F(Klv05ctlFw, PageSizesOutsideOneToTheRequestLimitAreUsageErrors)
{
    for (const char* size : {"0", "65532", "65535"}) {
        SCOPED_TRACE(size);
        const test::ToolRun r = Klv05ctl({"fw", "hex2fw", Path("prog.hex"), Path("x.fw"), "--page-size", size});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.count(u'\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("1 to 65531"))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(Path("x.fw")));
    }
    const test::ToolRun r = Klv05ctl({"fw", "hex2fw", Path("prog.hex"), Path("x.fw"), "--page-size", "65531"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    Tpf_Firmware fw;
    ASSERT_TRUE(fw.CzytajZPliku(Path("x.fw")));
    EXPECT_EQ(fw.FlashDatas[0].FlashInfo.PageSize(), 65531);
}

// Names that are not UTF-8 (an old Latin-2 folder, a name from a Windows share) reach the
// files as the shell gave them: the HEX file is found and the package written as named.
TEST_F(Klv05ctlFw, FileNamesThatAreNotUtf8AreFoundAndWrittenAsGiven)
{
    const QByteArray dir = QFile::encodeName(FDir.path());
    const QByteArray hexName = dir + "/pr\xf3g.hex"; // "próg" in Latin-2
    const QByteArray fwName = dir + "/pak\xb1.fw";
    QFile hex(Path("prog.hex"));
    ASSERT_TRUE(hex.open(QIODevice::ReadOnly));
    const QByteArray text = hex.readAll();
    const int fd = ::open(hexName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
    ::close(fd);

    // Through the shell, so that the arguments are the very bytes.
    QProcess p;
    p.start(QStringLiteral("/bin/bash"),
            {"-c", QStringLiteral("exec \"$0\" fw hex2fw $'%1/pr\\xf3g.hex' $'%1/pak\\xb1.fw'")
                       .arg(FDir.path()),
             QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    struct stat st {};
    EXPECT_EQ(::stat(fwName.constData(), &st), 0) << "written under the name given";
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Into a folder of such a name: written there, and no other folder is made.
    const QByteArray folder = dir + "/stary\xb3";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const int entries = int(QDir(FDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    p.start(QStringLiteral("/bin/bash"),
            {"-c", QStringLiteral("exec \"$0\" fw hex2fw $'%1/pr\\xf3g.hex' $'%1/stary\\xb3/p.fw'").arg(FDir.path()),
             QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(::stat((folder + "/p.fw").constData(), &st), 0);
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), entries);

    ::unlink((folder + "/p.fw").constData()); // names QTemporaryDir cannot remove
    ::rmdir(folder.constData());
    ::unlink(hexName.constData());
    ::unlink(fwName.constData());
}

} // namespace
} // namespace klv05::firmware
