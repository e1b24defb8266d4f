// klv05ctl fw, run as the built program: a package from Intel HEX, shown, enciphered and
// deciphered.

#include "firmware/Diamond.h"
#include "firmware/pf_Firmware.h"
#include "xml/qvXML.h"

#include "tool_run.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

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

// Whatever a command did not foresee ends as one error line and exit status 1, never as an
// abort: here a device file read as a HEX file until the memory (held at 384 MB of address
// space) runs out. Address-space limits and AddressSanitizer's shadow memory do not mix.
TEST_F(Klv05ctlFw, AnyFailureIsOneErrorLine)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space limit under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "address space limit under AddressSanitizer";
#endif
#endif
    QProcess p;
    p.setChildProcessModifier([] {
        rlimit limit{384u << 20, 384u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
    });
    p.start(QStringLiteral(KLV05_BINARY_DIR "/apps/klv05ctl/klv05ctl"),
            {"fw", "hex2fw", "/dev/zero", Path("x.fw")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(err, "klv05ctl: fw: out of memory\n");
    EXPECT_FALSE(QFile::exists(Path("x.fw")));
}

} // namespace
} // namespace klv05::firmware
